#pragma once

#include <QString>

namespace tessaril {

// The application's own data folder, where the certificate, the history and the log live.
class AppDataFolder
{
public:
    virtual ~AppDataFolder() = default;
    // The folder's absolute path, created when missing. Throws std::runtime_error when there is
    // no such folder and it cannot be created.
    virtual QString path() const = 0;
};

// A folder at a fixed place: the platform's standard location when constructed without a path.
class StandardAppDataFolder final : public AppDataFolder
{
public:
    explicit StandardAppDataFolder(QString fixedPath = {});
    QString path() const override;

private:
    QString _fixedPath;
};

} // namespace tessaril
