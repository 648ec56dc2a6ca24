#pragma once

#include "platform/preferences_store.h"

#include <QString>
#include <optional>

namespace tessaril {

// One stored setting: its key in the preferences store and what it reads as while unset.
template<typename T>
struct SettingKey
{
    QString name;
    T fallback;
};

// This desktop's stored settings: the preferences store opened once, then read and written
// through the typed keys above. Knows nothing of what the values mean beyond their defaults,
// except where received files go.
class Settings
{
public:
    static constexpr int defaultPort = 7777;
    static constexpr qint64 defaultMaxFileSizeMB = 1024;
    static inline const QString defaultDeviceName = QStringLiteral("Tessaril Device");

    explicit Settings(PreferencesStore& store);

    // Opens the store. A file that could not be parsed was moved aside (damagedSettings() says
    // where); one that can be neither read nor written leaves settingsUnavailable() set, and
    // nothing may be written then. True when the settings may be written.
    bool open();
    const std::optional<QString>& settingsUnavailable() const { return _unavailable; }
    const std::optional<DamagedSettings>& damagedSettings() const { return _damaged; }

    QString value(const SettingKey<QString>& key) const;
    qint64 value(const SettingKey<qint64>& key) const;
    // What the key holds, when it holds anything at all.
    std::optional<QString> find(const SettingKey<QString>& key) const;
    // Each stores exactly what it is given; throws when the store cannot persist it.
    void setValue(const SettingKey<QString>& key, const QString& value);
    void setValue(const SettingKey<qint64>& key, qint64 value);
    // In memory at once, persisted within a second: for values that change with many requests.
    void setValueSoon(const SettingKey<QString>& key, const QString& value);
    // Ends once every change made so far is on the disk; throws when it could not be written.
    QCoro::Task<void> written() { return _store.written(); }
    void remove(const SettingKey<QString>& key);

    QString deviceId() const;
    QString deviceName() const;
    int port() const;
    QString downloadPath() const;
    qint64 maxFileSizeMB() const;
    void setDeviceName(const QString& name);
    void setPort(int port);
    void setDownloadPath(const QString& path);
    void setMaxFileSizeMB(qint64 megabytes);
    // Whether every received text goes to the clipboard without asking; off unless chosen.
    bool copyReceivedTexts() const;
    void setCopyReceivedTexts(bool copy);

    // Where received files go: the configured folder, or the default while none is set.
    QString downloadFolder() const;
    // The folder the desktop names for downloads (XDG's user-dirs.dirs on Linux, which a
    // French desktop names ~/Téléchargements), else ~/Downloads. Read once, at the first call.
    QString defaultDownloadFolder() const;

private:
    PreferencesStore& _store;
    std::optional<QString> _unavailable;
    std::optional<DamagedSettings> _damaged;
    // Every upload asks for it; the desktop's list of folders is read only once.
    mutable std::optional<QString> _defaultDownloadFolder;
};

// The table of every key this desktop keeps in the preferences store, with its default.
namespace settingKeys {
inline const SettingKey<QString> deviceId {QStringLiteral("device_id"), {}};
inline const SettingKey<QString> deviceName {QStringLiteral("device_name"), {}};
inline const SettingKey<qint64> port {QStringLiteral("server_port"), Settings::defaultPort};
// Empty: the desktop's own download folder.
inline const SettingKey<QString> downloadPath {QStringLiteral("download_path"), {}};
inline const SettingKey<qint64> maxFileSizeMB {QStringLiteral("max_file_size_mb"),
                                               Settings::defaultMaxFileSizeMB};
// Whether received files go into folders by phone, and by month (services/sort_folder.h).
inline const SettingKey<QString> sortIntoFolders {QStringLiteral("sort_into_folders"),
                                                  QStringLiteral("none")};
// 1: received texts are copied to the clipboard as they arrive.
inline const SettingKey<qint64> copyReceivedTexts {QStringLiteral("copy_received_texts"), 0};
// The paired phones, as one JSON text (see PairedDeviceRegistry).
inline const SettingKey<QString> pairedDevices {QStringLiteral("paired_devices"), {}};
// Where a token was kept before the keyring held it; moved into the keyring when read.
inline const SettingKey<QString> legacyToken {QStringLiteral("auth_token"), {}};
} // namespace settingKeys

} // namespace tessaril
