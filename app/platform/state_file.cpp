#include "platform/state_file.h"

#include <QDateTime>
#include <QFile>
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
        const auto reason = file.errorString().toStdString();
        file.cancelWriting();
        throw std::runtime_error(reason);
    }
    if (!file.commit())
        throw std::runtime_error(file.errorString().toStdString());
}

QString keepDamagedCopy(const QString& path)
{
    const QString stem = path + QStringLiteral(".damaged-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QFile original(path);
    for (int attempt = 1; attempt < 100; ++attempt) {
        const QString copy
            = attempt == 1 ? stem : stem + QLatin1Char('-') + QString::number(attempt);
        // QFile::copy never overwrites: a taken name makes it fail, and the next one is tried.
        if (QFile::exists(copy))
            continue;
        if (original.copy(copy))
            return copy;
        if (!QFile::exists(copy))
            throw std::runtime_error("cannot copy " + path.toStdString() + " to "
                                     + copy.toStdString() + ": "
                                     + original.errorString().toStdString());
    }
    throw std::runtime_error("no free name for a copy of " + path.toStdString());
}

} // namespace tessaril
