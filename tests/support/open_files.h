#pragma once

#include "services/receive_target.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaril::test {

// The sizes of the regular files that process `pid` has open for writing in `folder`, named or
// not: how a test sees an upload being written before its file has a name. An unnamed file
// shows in /proc as "{folder}/#{inode} (deleted)".
inline QList<qint64> filesBeingWritten(const QString& folder,
                                       qint64 pid = QCoreApplication::applicationPid())
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    const QByteArray inside = QFile::encodeName(folder) + '/';
    QList<qint64> sizes;
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System)) {
        const QByteArray link = QFile::encodeName(fds + QLatin1Char('/') + fd);
        char target[4096];
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        if (length <= 0 || !QByteArray(target, length).startsWith(inside))
            continue;
        QFile fdinfo(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
        if (!fdinfo.open(QIODevice::ReadOnly))
            continue;
        bool writing = false;
        for (const QByteArray& line : fdinfo.readAll().split('\n')) {
            if (line.startsWith("flags:"))
                writing = (line.mid(6).trimmed().toInt(nullptr, 8) & O_ACCMODE) != O_RDONLY;
        }
        struct stat status = {};
        if (writing && ::stat(link.constData(), &status) == 0 && S_ISREG(status.st_mode))
            sizes << status.st_size;
    }
    return sizes;
}

// Whether `pid` is writing a file in `folder` that holds at least `bytes` bytes.
inline bool isWritingInto(const QString& folder, qint64 bytes,
                          qint64 pid = QCoreApplication::applicationPid())
{
    for (const qint64 size : filesBeingWritten(folder, pid)) {
        if (size >= bytes)
            return true;
    }
    return false;
}

// Whether this build writes every upload under its hidden temporary name, as the portable file
// operations do, also where the file system could make the file without a name.
inline bool writesUnderHiddenNames()
{
    return ReceiveTarget::variant() == ReceiveTarget::Variant::portable;
}

} // namespace tessaril::test
