/*
 * Gives tests a data folder deleted along with its object, another whose path() throws, and
 * helpers that read or write a whole file.
 */
#pragma once

#include "platform/app_data_folder.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

namespace tessaril::test {

// A fresh application data folder for one test.
class TempDataFolder final : public AppDataFolder
{
public:
    QString path() const override { return _dir.path(); }
    QString file(const QString& name) const { return _dir.filePath(name); }

private:
    QTemporaryDir _dir;
};

// An application data folder that cannot be used.
class BrokenDataFolder final : public AppDataFolder
{
public:
    QString path() const override
    {
        throw std::runtime_error("cannot create the folder /proc/tessaril");
    }
};

// A file that cannot be opened reads as empty, just like one with no content.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Replaces earlier content. The parent folder must exist: a failed open writes nothing and is not
// reported.
inline void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

} // namespace tessaril::test
