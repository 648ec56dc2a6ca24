/*
 * Picks the given folder or the platform's standard one, and creates it on each request for the
 * path.
 */
#include "platform/app_data_folder.h"

#include <QDir>
#include <QStandardPaths>
#include <stdexcept>

namespace tessaril {

StandardAppDataFolder::StandardAppDataFolder(QString fixedPath)
    : _fixedPath(std::move(fixedPath))
{
}

QString StandardAppDataFolder::path() const
{
    const QString folder = _fixedPath.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        : _fixedPath;
    if (folder.isEmpty())
        throw std::runtime_error("no application data folder is known on this system");
    // mkpath also creates missing parents and succeeds when the folder already exists, so repeated
    // calls are harmless.
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create the folder " + folder.toStdString());
    return QDir(folder).absolutePath();
}

} // namespace tessaril
