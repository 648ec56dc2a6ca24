#include "platform/state_file.h"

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

} // namespace tessaril
