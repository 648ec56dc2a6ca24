#pragma once

#include "services/pairing_service.h"
#include "support/coro.h"
#include "support/fakes.h"
#include "support/temp_folder.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

namespace tessaril::test {

// A pairing service as the program builds it: settings in a real INI file of a temporary data
// folder, a fake secure store and fake network interfaces.
struct PairingFixture
{
    TempDataFolder folder;
    FakeSecureStore secure;
    FileSecureStore fallback {folder};
    FakeNetworkInterfaces network;
    std::unique_ptr<SettingsPreferencesStore> preferences;
    std::unique_ptr<PairingService> service;

    QString iniPath() const { return folder.file(QStringLiteral("settings.ini")); }

    // Writes a value into the settings file before the service reads it.
    void preset(const QString& key, const QVariant& value) const
    {
        QSettings settings(iniPath(), QSettings::IniFormat);
        settings.setValue(key, value);
    }

    QVariant stored(const QString& key) const
    {
        return QSettings(iniPath(), QSettings::IniFormat).value(key);
    }

    // What the settings file on the disk holds under `key` at this moment, read from a copy of
    // it: every QSettings of one file in this process shares what Qt last read or wrote of it.
    QVariant onDisk(const QString& key) const { return settingsFileHolds(iniPath(), key); }

    static QVariant settingsFileHolds(const QString& file, const QString& key)
    {
        QTemporaryDir scratch;
        const QString copy = scratch.filePath(QStringLiteral("copy.ini"));
        if (!QFile::copy(file, copy))
            return {};
        return QSettings(copy, QSettings::IniFormat).value(key);
    }

    // A new service over the file, initialised as at a start of the program.
    PairingService& start()
    {
        preferences = std::make_unique<SettingsPreferencesStore>(iniPath());
        service = std::make_unique<PairingService>(*preferences, secure, fallback, network);
        await(service->init());
        return *service;
    }
};

} // namespace tessaril::test
