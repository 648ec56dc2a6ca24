// The upload's file operations with POSIX calls alone, for macOS and every other system (see
// file_sink.h). Nothing here makes unnamed files, so every upload is written under its hidden
// temporary name, which the next start removes where a crash left it.

#include "services/file_sink.h"
#include "services/receive_target.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaril {

ReceiveTarget::Variant ReceiveTarget::variant()
{
    return Variant::portable;
}

int filesink::createUnnamed(int)
{
    errno = EOPNOTSUPP;
    return -1;
}

// Never called, as createUnnamed() makes no file to name.
int filesink::nameUnnamed(int, int, const char*)
{
    errno = EOPNOTSUPP;
    return -1;
}

#ifdef __APPLE__
int filesink::renameExclusive(int folderFd, const char* from, const char* to)
{
    return ::renameatx_np(folderFd, from, folderFd, to, RENAME_EXCL);
}
#else
// POSIX knows no rename that refuses to replace: the caller links the new name instead, which
// fails on an existing entry just as such a rename would.
int filesink::renameExclusive(int, const char*, const char*)
{
    errno = ENOSYS;
    return -1;
}
#endif

#ifdef F_FULLFSYNC
// On macOS fsync hands the bytes to the drive, which may still hold them in its cache when the
// power goes; F_FULLFSYNC returns once the drive has written them. File systems that do not know
// it (network and FAT ones among them) get fsync.
int filesink::syncToDisk(int fd, bool)
{
    if (::fcntl(fd, F_FULLFSYNC) == 0)
        return 0;
    return isUnsupported(errno) ? ::fsync(fd) : -1;
}
#else
// POSIX's fdatasync is optional, and macOS does not declare it: the whole file is synced.
int filesink::syncToDisk(int fd, bool)
{
    return ::fsync(fd);
}
#endif

bool filesink::canWriteBehind()
{
    return false;
}

// Never called, as canWriteBehind() says: the whole file goes to the disk at its sync.
void filesink::startWritingBack(int, qint64, qint64) { }

} // namespace tessaril
