#include "services/sort_folder.h"

#include "services/file_name.h"
#include "services/receive_target.h"

#include <QFile>
#include <QStringList>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tessaril {

namespace {

const QString noneText = QStringLiteral("none");
const QString phoneText = QStringLiteral("phone");
const QString phoneMonthText = QStringLiteral("phone_month");

// `reported` is the error the window makes a problem of the download folder from; 0 where the
// error was the sub-folder's own, which the download folder must not be blamed for.
[[noreturn]] void failOn(const QString& path, int error, int reported)
{
    const std::string cause = std::generic_category().message(error);
    throw ReceiveFileError(QStringLiteral("cannot create %1: ").arg(path).toStdString() + cause,
                           "cannot create the download folder: " + cause, cause, reported);
}

// The folder `name` inside the open folder `parentFd`, made when missing and opened without
// following a link: its descriptor, or -1 with errno set.
int openSubFolder(int parentFd, const QString& name)
{
    const QByteArray encoded = QFile::encodeName(name);
    const bool made = ::mkdirat(parentFd, encoded.constData(), 0755) == 0;
    if (!made && errno != EEXIST)
        return -1;
    const int fd
        = ::openat(parentFd, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The new entry is on the disk before a file inside it is said to be saved. Rare enough (a
    // phone's first file, or its first of a month) to wait for here.
    if (fd >= 0 && made && ::fsync(parentFd) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

SortIntoFolders sortIntoFoldersFrom(const QString& stored)
{
    if (stored == phoneText)
        return SortIntoFolders::byPhone;
    if (stored == phoneMonthText)
        return SortIntoFolders::byPhoneAndMonth;
    return SortIntoFolders::none;
}

QString sortIntoFoldersText(SortIntoFolders sorting)
{
    switch (sorting) {
    case SortIntoFolders::byPhone:
        return phoneText;
    case SortIntoFolders::byPhoneAndMonth:
        return phoneMonthText;
    case SortIntoFolders::none:
        break;
    }
    return noneText;
}

SortedFolder sortFolder(const QString& downloadFolder, SortIntoFolders sorting,
                        const QString& phoneName, const LocalDateTime& arrival)
{
    if (sorting == SortIntoFolders::none)
        return {downloadFolder};
    int fd
        = ::open(QFile::encodeName(downloadFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        failOn(downloadFolder, errno, errno);
    const long limit = ::fpathconf(fd, _PC_NAME_MAX);
    QStringList parts {folderNameFor(phoneName, limit > 0 ? qsizetype(limit) : NAME_MAX)};
    if (sorting == SortIntoFolders::byPhoneAndMonth)
        parts << arrival.dateTime().toString(QStringLiteral("yyyy-MM"));
    QString path = downloadFolder;
    for (const QString& part : parts) {
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += part;
        const int inner = openSubFolder(fd, part);
        const int error = errno;
        ::close(fd);
        if (inner < 0)
            // A link, or something else than a folder, in the sub-folder's place.
            failOn(path, error, error == ELOOP || error == ENOTDIR ? 0 : error);
        fd = inner;
    }
    return {path, fd};
}

} // namespace tessaril
