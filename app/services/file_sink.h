#pragma once

#include <QtGlobal>
#include <cerrno>

// The calls of the system that an upload's file needs and that differ from one system to
// another. ReceiveTarget holds everything they share; the build compiles one of the two files
// that implement them (the CMake option TESSARIL_PORTABLE_FILE_SINK chooses):
// - file_sink_linux.cpp, Linux's own calls: unnamed files (O_TMPFILE), a rename that refuses to
//   replace (renameat2), fdatasync, and a large file written to the disk as it arrives;
// - file_sink_posix.cpp, POSIX calls alone, as macOS and every other system need: no unnamed
//   files, so the file is always written under its hidden temporary name.
// Each returns what a system call returns: -1 with errno set for a failure.
namespace tessaril::filesink {

// Whether `error` says that the system, or the folder's file system, knows no such call or flag.
inline bool isUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// Creates a file without a name in the open folder, for writing, and returns its descriptor.
// Fails with EOPNOTSUPP where the system or the folder's file system makes no unnamed files.
int createUnnamed(int folderFd);

// Gives the unnamed file `fd` the name `name` in the open folder. Fails with EEXIST on anything
// that is there under that name, a link or a folder included, which is neither followed nor
// replaced.
int nameUnnamed(int fd, int folderFd, const char* name);

// Renames `from` to `to` inside the open folder. Fails with EEXIST where `to` exists, and with
// an error that isUnsupported() where the system or the file system cannot refuse to replace.
int renameExclusive(int folderFd, const char* from, const char* to);

// Waits until the file's bytes, and unless `dataOnly` its metadata too, are on stable storage.
int syncToDisk(int fd, bool dataOnly);

// Whether startWritingBack() does anything on this system.
bool canWriteBehind();

// Starts the disk writing that range of the file and waits for nothing (it may wait for room in
// the disk's queue); an error of that writing is reported by the next syncToDisk().
void startWritingBack(int fd, qint64 from, qint64 length);

} // namespace tessaril::filesink
