// fault_fs: a FUSE file system of the tests' own that passes a source folder through to a mount
// point, the way a network or removable disk behaves where the tests need one:
// - it cannot make unnamed files (O_TMPFILE), as FAT, NFS and most FUSE file systems cannot;
// - it knows no RENAME_NOREPLACE, as many FUSE file systems do not;
// - --journal FILE: each sync, folder sync, rename and link is written to FILE as it arrives;
// - --hold-file-sync FILE, --hold-folder-sync FILE: a sync of a file, or of a folder, waits
//   while FILE exists (at most 60 s), as on a slow disk;
// - --fail-close-while FILE: closing a file fails with "Disk quota exceeded" while FILE exists,
//   as NFS reports a quota that was reached after the writes;
// - --name-max BYTES: names longer than BYTES are refused with "File name too long", and the
//   file system says so when asked for its limit, as eCryptfs does with 143 bytes.
//
// Usage: fault_fs SOURCE MOUNTPOINT [options]. Runs until it is sent SIGTERM, then unmounts.

#define FUSE_USE_VERSION 31

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Settings
{
    int source = -1;
    std::string journal;
    std::string holdFileSync;
    std::string holdFolderSync;
    std::string failCloseWhile;
    // 0: the source folder's own limit.
    std::size_t nameMax = 0;
};

Settings settings;
std::mutex journalLock;

// The path below the source folder: "." for the root.
std::string relative(const char* path)
{
    return path[1] == '\0' ? std::string(".") : std::string(path + 1);
}

bool exists(const std::string& path)
{
    return !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

void note(const std::string& line)
{
    if (settings.journal.empty())
        return;
    const std::lock_guard lock(journalLock);
    if (std::FILE* file = std::fopen(settings.journal.c_str(), "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

void holdWhile(const std::string& path)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (exists(path) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int result(int returned)
{
    return returned < 0 ? -errno : returned;
}

// Whether the last component of a path that is to be created is longer than the limit.
bool tooLong(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return settings.nameMax > 0 && std::strlen(slash ? slash + 1 : path) > settings.nameMax;
}

// The operations, named as libfuse names them.
namespace op {

void* init(fuse_conn_info*, fuse_config* config)
{
    // The tests change the source folder behind the mount's back: nothing may be cached.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->kernel_cache = 0;
    config->direct_io = 0;
    // A file removed while open is really removed, not renamed to a hidden name.
    config->hard_remove = 1;
    return nullptr;
}

int getattr(const char* path, struct stat* status, fuse_file_info* file)
{
    if (file)
        return result(::fstat(static_cast<int>(file->fh), status));
    return result(::fstatat(settings.source, relative(path).c_str(), status, AT_SYMLINK_NOFOLLOW));
}

int readlink(const char* path, char* buffer, size_t size)
{
    const ssize_t length = ::readlinkat(settings.source, relative(path).c_str(), buffer, size - 1);
    if (length < 0)
        return -errno;
    buffer[length] = '\0';
    return 0;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags)
{
    const int fd = ::openat(settings.source, relative(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return -errno;
    DIR* entries = ::fdopendir(fd);
    if (!entries) {
        ::close(fd);
        return -errno;
    }
    while (const dirent* entry = ::readdir(entries)) {
        struct stat status = {};
        status.st_ino = entry->d_ino;
        status.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &status, 0, static_cast<fuse_fill_dir_flags>(0)))
            break;
    }
    ::closedir(entries);
    return 0;
}

int mkdir(const char* path, mode_t mode)
{
    if (tooLong(path))
        return -ENAMETOOLONG;
    return result(::mkdirat(settings.source, relative(path).c_str(), mode));
}

int unlink(const char* path)
{
    return result(::unlinkat(settings.source, relative(path).c_str(), 0));
}

int rmdir(const char* path)
{
    return result(::unlinkat(settings.source, relative(path).c_str(), AT_REMOVEDIR));
}

int rename(const char* from, const char* to, unsigned int flags)
{
    if (flags != 0)
        return -EINVAL;
    if (tooLong(to))
        return -ENAMETOOLONG;
    note("rename " + std::string(from) + " " + to);
    return result(
        ::renameat(settings.source, relative(from).c_str(), settings.source, relative(to).c_str()));
}

int link(const char* from, const char* to)
{
    if (tooLong(to))
        return -ENAMETOOLONG;
    note("link " + std::string(from) + " " + to);
    return result(::linkat(settings.source, relative(from).c_str(), settings.source,
                           relative(to).c_str(), 0));
}

int truncate(const char* path, off_t size, fuse_file_info* file)
{
    if (file)
        return result(::ftruncate(static_cast<int>(file->fh), size));
    const int fd = ::openat(settings.source, relative(path).c_str(), O_WRONLY);
    if (fd < 0)
        return -errno;
    const int done = result(::ftruncate(fd, size));
    ::close(fd);
    return done;
}

int open(const char* path, fuse_file_info* file)
{
    const int fd = ::openat(settings.source, relative(path).c_str(), file->flags);
    if (fd < 0)
        return -errno;
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int create(const char* path, mode_t mode, fuse_file_info* file)
{
    if (tooLong(path))
        return -ENAMETOOLONG;
    const int fd = ::openat(settings.source, relative(path).c_str(), file->flags, mode);
    if (fd < 0)
        return -errno;
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file)
{
    return static_cast<int>(
        result(static_cast<int>(::pread(static_cast<int>(file->fh), buffer, size, offset))));
}

int write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* file)
{
    return static_cast<int>(
        result(static_cast<int>(::pwrite(static_cast<int>(file->fh), buffer, size, offset))));
}

int statfs(const char*, struct statvfs* status)
{
    const int done = result(::fstatvfs(settings.source, status));
    if (done == 0 && settings.nameMax > 0)
        status->f_namemax = settings.nameMax;
    return done;
}

// Called for every close of a descriptor of the file.
int flush(const char* path, fuse_file_info*)
{
    if (exists(settings.failCloseWhile)) {
        note("failed close " + std::string(path ? path : "?"));
        return -EDQUOT;
    }
    return 0;
}

int release(const char*, fuse_file_info* file)
{
    ::close(static_cast<int>(file->fh));
    return 0;
}

int fsync(const char* path, int dataOnly, fuse_file_info* file)
{
    note(std::string(dataOnly ? "fdatasync " : "fsync ") + (path ? path : "?"));
    holdWhile(settings.holdFileSync);
    const int fd = static_cast<int>(file->fh);
    return result(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

int fsyncdir(const char* path, int, fuse_file_info*)
{
    note("fsyncdir " + std::string(path ? path : "?"));
    holdWhile(settings.holdFolderSync);
    const int fd
        = ::openat(settings.source, relative(path ? path : "/").c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return -errno;
    const int done = result(::fsync(fd));
    ::close(fd);
    return done;
}

int utimens(const char* path, const timespec times[2], fuse_file_info* file)
{
    if (file)
        return result(::futimens(static_cast<int>(file->fh), times));
    return result(::utimensat(settings.source, relative(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int chmod(const char* path, mode_t mode, fuse_file_info* file)
{
    if (file)
        return result(::fchmod(static_cast<int>(file->fh), mode));
    return result(::fchmodat(settings.source, relative(path).c_str(), mode, 0));
}

} // namespace op

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s SOURCE MOUNTPOINT [--journal FILE] [--hold-file-sync FILE] "
                     "[--hold-folder-sync FILE] [--fail-close-while FILE] [--name-max BYTES]\n",
                     argv[0]);
        return 2;
    }
    settings.source = ::open(argv[1], O_RDONLY | O_DIRECTORY);
    if (settings.source < 0) {
        std::fprintf(stderr, "fault_fs: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--name-max") {
            settings.nameMax = std::strtoul(argv[i + 1], nullptr, 10);
            continue;
        }
        std::string* target = option == "--journal" ? &settings.journal
            : option == "--hold-file-sync"          ? &settings.holdFileSync
            : option == "--hold-folder-sync"        ? &settings.holdFolderSync
            : option == "--fail-close-while"        ? &settings.failCloseWhile
                                                    : nullptr;
        if (!target) {
            std::fprintf(stderr, "fault_fs: unknown option %s\n", argv[i]);
            return 2;
        }
        *target = argv[i + 1];
    }

    fuse_operations operations = {};
    operations.init = op::init;
    operations.getattr = op::getattr;
    operations.readlink = op::readlink;
    operations.readdir = op::readdir;
    operations.mkdir = op::mkdir;
    operations.unlink = op::unlink;
    operations.rmdir = op::rmdir;
    operations.rename = op::rename;
    operations.link = op::link;
    operations.truncate = op::truncate;
    operations.open = op::open;
    operations.create = op::create;
    operations.read = op::read;
    operations.write = op::write;
    operations.statfs = op::statfs;
    operations.flush = op::flush;
    operations.release = op::release;
    operations.fsync = op::fsync;
    operations.fsyncdir = op::fsyncdir;
    operations.utimens = op::utimens;
    operations.chmod = op::chmod;

    std::vector<char*> arguments {argv[0], argv[2], const_cast<char*>("-f"),
                                  const_cast<char*>("-o"),
                                  const_cast<char*>("fsname=fault_fs,subtype=fault_fs")};
    return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &operations, nullptr);
}
