/*
 * Replaces state files whole and sets damaged ones aside under a timestamped name. A write goes
 * through QSaveFile, so the old file stays in place until commit() succeeds, and every failure
 * ends in an exception. keepDamagedCopy() takes its target from damagedCopyName() and leaves the
 * original where it is.
 */
#include "platform/state_file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <stdexcept>

namespace tessaril {

void writeStateFile(const QString& path, const QByteArray& content,
                    QFileDevice::Permissions permissions)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(file.errorString().toStdString());
    if (!file.setPermissions(permissions)) {
        file.cancelWriting();
        throw std::runtime_error("cannot set the permissions of " + path.toStdString());
    }
    if (file.write(content) != content.size()) {
        // Taken before cancelWriting(), which sets an error text of its own.
        const auto reason = file.errorString().toStdString();
        file.cancelWriting();
        throw std::runtime_error(reason);
    }
    if (!file.commit())
        throw std::runtime_error(file.errorString().toStdString());
}

QString damagedCopyName(const QString& path)
{
    const QString stem = path + QStringLiteral(".damaged-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // Two damaged files kept within one second get numbered names; more is no accident.
    QString name = stem;
    // Numbering stops at "-100" even if that name is taken as well; the copy in keepDamagedCopy()
    // then fails and throws.
    for (int attempt = 2; QFileInfo::exists(name) && attempt <= 100; ++attempt)
        name = stem + QLatin1Char('-') + QString::number(attempt);
    return name;
}

QString keepDamagedCopy(const QString& path)
{
    QString copy = damagedCopyName(path);
    QFile original(path);
    // QFile::copy never overwrites an existing file.
    if (!original.copy(copy))
        throw std::runtime_error("cannot copy " + path.toStdString() + " to " + copy.toStdString()
                                 + ": " + original.errorString().toStdString());
    return copy;
}

} // namespace tessaril
