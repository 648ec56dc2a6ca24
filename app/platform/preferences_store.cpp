#include "platform/preferences_store.h"

#include <QSettings>
#include <stdexcept>

namespace tessaril {

namespace {

std::string describe(QSettings::Status status, const QString& file)
{
    switch (status) {
    case QSettings::AccessError:
        return "cannot access the settings file " + file.toStdString();
    case QSettings::FormatError:
        return "the settings file " + file.toStdString() + " is damaged";
    case QSettings::NoError:
        break;
    }
    return {};
}

} // namespace

SettingsPreferencesStore::SettingsPreferencesStore(QString iniPath)
    : _iniPath(std::move(iniPath))
{
}

SettingsPreferencesStore::~SettingsPreferencesStore() = default;

void SettingsPreferencesStore::open()
{
    _settings = _iniPath.isEmpty()
        ? std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                      QStringLiteral("tessaril"), QStringLiteral("tessaril"))
        : std::make_unique<QSettings>(_iniPath, QSettings::IniFormat);
    if (_settings->status() != QSettings::NoError)
        throw std::runtime_error(describe(_settings->status(), _settings->fileName()));
}

QSettings& SettingsPreferencesStore::_opened() const
{
    if (!_settings)
        throw std::logic_error("the preferences store is used before it was opened");
    return *_settings;
}

std::optional<QString> SettingsPreferencesStore::string(const QString& key) const
{
    const QVariant value = _opened().value(key);
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

std::optional<qint64> SettingsPreferencesStore::integer(const QString& key) const
{
    const QVariant value = _opened().value(key);
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    const qint64 number = value.toString().trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

void SettingsPreferencesStore::setString(const QString& key, const QString& value)
{
    _opened().setValue(key, value);
    _persist();
}

void SettingsPreferencesStore::setInteger(const QString& key, qint64 value)
{
    _opened().setValue(key, value);
    _persist();
}

void SettingsPreferencesStore::remove(const QString& key)
{
    _opened().remove(key);
    _persist();
}

void SettingsPreferencesStore::_persist()
{
    _settings->sync();
    if (_settings->status() == QSettings::AccessError)
        throw std::runtime_error(describe(_settings->status(), _settings->fileName()));
}

QString SettingsPreferencesStore::fileName() const
{
    return _opened().fileName();
}

} // namespace tessaril
