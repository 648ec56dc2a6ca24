// The upload's file operations with Linux's own calls (see file_sink.h).

#include "services/file_sink.h"
#include "services/receive_target.h"

#include <QByteArray>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaril {

ReceiveTarget::Variant ReceiveTarget::variant()
{
    return Variant::linuxCalls;
}

namespace {

// Where /proc is mounted, a descriptor's file can be linked under a name without privileges;
// linking the descriptor itself (AT_EMPTY_PATH) needs CAP_DAC_READ_SEARCH on older kernels.
bool canLinkThroughProc()
{
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

} // namespace

int filesink::createUnnamed(int folderFd)
{
    const int fd = ::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    // EOPNOTSUPP: the file system cannot make unnamed files (FAT, FUSE, NFS); EISDIR: the
    // kernel cannot.
    if (fd < 0 && errno == EISDIR)
        errno = EOPNOTSUPP;
    return fd;
}

int filesink::nameUnnamed(int fd, int folderFd, const char* name)
{
    if (!canLinkThroughProc())
        return ::linkat(fd, "", folderFd, name, AT_EMPTY_PATH);
    const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, procPath.constData(), folderFd, name, AT_SYMLINK_FOLLOW);
}

int filesink::renameExclusive(int folderFd, const char* from, const char* to)
{
    return ::renameat2(folderFd, from, folderFd, to, RENAME_NOREPLACE);
}

int filesink::syncToDisk(int fd, bool dataOnly)
{
    return dataOnly ? ::fdatasync(fd) : ::fsync(fd);
}

bool filesink::canWriteBehind()
{
    return true;
}

void filesink::startWritingBack(int fd, qint64 from, qint64 length)
{
    ::sync_file_range(fd, from, length, SYNC_FILE_RANGE_WRITE);
}

} // namespace tessaril
