#pragma once

#include <QString>
#include <memory>
#include <optional>

class QSettings;

namespace tessaril {

// The key-value preferences store: texts and whole numbers, loaded once and then answered from
// memory; writes take effect in memory at once and are persisted by the store.
class PreferencesStore
{
public:
    virtual ~PreferencesStore() = default;
    // Loads every value. Throws std::runtime_error when the store cannot be opened or read.
    virtual void open() = 0;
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

    void open() override;
    std::optional<QString> string(const QString& key) const override;
    std::optional<qint64> integer(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;
    void setInteger(const QString& key, qint64 value) override;
    void remove(const QString& key) override;
    void setStringSoon(const QString& key, const QString& value) override;

    QString fileName() const;

private:
    class Deferral;

    void _persist();
    QSettings& _opened() const;

    QString _iniPath;
    std::unique_ptr<QSettings> _settings;
    std::unique_ptr<Deferral> _deferral;
};

} // namespace tessaril
