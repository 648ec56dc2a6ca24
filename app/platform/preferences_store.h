#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

class QSettings;

namespace tessaril {

// Raised when the settings file can be read or written only in part or not at all (a folder in
// its place, no permission, a read-only file system): the store then writes nothing, so the file
// is never replaced. The text names the file and says what is wrong with it.
class SettingsUnavailable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A settings file that could not be parsed, and where it was kept.
struct DamagedSettings
{
    QString file;
    QString keptAs;
};

// The key-value preferences store: texts and whole numbers, loaded once and then answered from
// memory; writes take effect in memory at once and are persisted by the store.
class PreferencesStore
{
public:
    virtual ~PreferencesStore() = default;
    // Loads every value. A file that cannot be parsed is moved aside, never deleted, and the store
    // starts empty: the result says where the file went. Throws SettingsUnavailable when the file
    // cannot be read or written; reads then answer what could be read, and writes throw the same.
    virtual std::optional<DamagedSettings> open() = 0;
    virtual std::optional<QString> string(const QString& key) const = 0;
    // Nothing when the key is absent or its value does not read as a whole number.
    virtual std::optional<qint64> integer(const QString& key) const = 0;
    // Writers throw std::runtime_error when the store reports that it could not persist.
    virtual void setString(const QString& key, const QString& value) = 0;
    virtual void setInteger(const QString& key, qint64 value) = 0;
    virtual void remove(const QString& key) = 0;
    // For values that change with nearly every request and are worth little after a crash (a
    // phone's last-seen time): in memory at once, persisted with the next write or within a
    // second, so that requests do not each wait for the disk. Persisting failures are logged.
    virtual void setStringSoon(const QString& key, const QString& value) = 0;
};

// QSettings in the platform's native format (an INI file under the user's configuration folder
// on Linux), or in INI format at `iniPath` when one is given.
class SettingsPreferencesStore final : public PreferencesStore
{
public:
    explicit SettingsPreferencesStore(QString iniPath = {});
    ~SettingsPreferencesStore() override;

    std::optional<DamagedSettings> open() override;
    std::optional<QString> string(const QString& key) const override;
    std::optional<qint64> integer(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;
    void setInteger(const QString& key, qint64 value) override;
    void remove(const QString& key) override;
    void setStringSoon(const QString& key, const QString& value) override;

    QString fileName() const;

private:
    class Deferral;

    std::unique_ptr<QSettings> _newSettings() const;
    void _persist();
    QSettings& _opened() const;
    // The opened settings, when they may be written.
    QSettings& _writable() const;

    QString _iniPath;
    std::unique_ptr<QSettings> _settings;
    std::unique_ptr<Deferral> _deferral;
    // Why nothing may be written, when that is so.
    std::optional<QString> _refusal;
};

} // namespace tessaril
