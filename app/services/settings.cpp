#include "services/settings.h"

#include <QStandardPaths>

namespace tessaril {

Settings::Settings(PreferencesStore& store)
    : _store(store)
{
}

bool Settings::open()
{
    _unavailable.reset();
    try {
        _damaged = _store.open();
    } catch (const SettingsUnavailable& problem) {
        // Nothing may be written; what could be read stays readable.
        _unavailable = QString::fromUtf8(problem.what());
        return false;
    }
    return true;
}

QString Settings::value(const SettingKey<QString>& key) const
{
    return _store.string(key.name).value_or(key.fallback);
}

qint64 Settings::value(const SettingKey<qint64>& key) const
{
    return _store.integer(key.name).value_or(key.fallback);
}

std::optional<QString> Settings::find(const SettingKey<QString>& key) const
{
    return _store.string(key.name);
}

void Settings::setValue(const SettingKey<QString>& key, const QString& value)
{
    _store.setString(key.name, value);
}

void Settings::setValue(const SettingKey<qint64>& key, qint64 value)
{
    _store.setInteger(key.name, value);
}

void Settings::setValueSoon(const SettingKey<QString>& key, const QString& value)
{
    _store.setStringSoon(key.name, value);
}

void Settings::remove(const SettingKey<QString>& key)
{
    _store.remove(key.name);
}

QString Settings::deviceId() const
{
    return value(settingKeys::deviceId);
}

QString Settings::deviceName() const
{
    return value(settingKeys::deviceName);
}

int Settings::port() const
{
    return static_cast<int>(value(settingKeys::port));
}

QString Settings::downloadPath() const
{
    return value(settingKeys::downloadPath);
}

qint64 Settings::maxFileSizeMB() const
{
    return value(settingKeys::maxFileSizeMB);
}

void Settings::setDeviceName(const QString& name)
{
    setValue(settingKeys::deviceName, name);
}

void Settings::setPort(int port)
{
    setValue(settingKeys::port, port);
}

void Settings::setDownloadPath(const QString& path)
{
    setValue(settingKeys::downloadPath, path);
}

bool Settings::copyReceivedTexts() const
{
    return value(settingKeys::copyReceivedTexts) != 0;
}

void Settings::setCopyReceivedTexts(bool copy)
{
    setValue(settingKeys::copyReceivedTexts, copy ? 1 : 0);
}

void Settings::setMaxFileSizeMB(qint64 megabytes)
{
    setValue(settingKeys::maxFileSizeMB, megabytes);
}

QString Settings::downloadFolder() const
{
    const QString configured = downloadPath();
    return configured.isEmpty() ? defaultDownloadFolder() : configured;
}

QString Settings::defaultDownloadFolder() const
{
    if (!_defaultDownloadFolder)
        _defaultDownloadFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return *_defaultDownloadFolder;
}

} // namespace tessaril
