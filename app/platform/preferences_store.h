#pragma once

#include "services/lifetime.h"

#include <QCoroTask>
#include <QHash>
#include <QMap>
#include <QString>
#include <QVariant>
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
    // Ends once every change made before the call is on the disk: for a change that someone is
    // told is kept (a phone's pairing). Changes that many callers make at once share one write.
    // Throws std::runtime_error when that write failed. A store that writes each change at once
    // has nothing left to wait for.
    virtual QCoro::Task<void> written();
};

// QSettings in the platform's native format (an INI file under the user's configuration folder
// on Linux), or in INI format at `iniPath` when one is given.
//
// The values are read once, at open(), and answered from memory from then on. Every write goes
// through a QSettings object of its own, one write at a time: the writes that callers wait for
// (setString(), setInteger(), remove()) on the caller's thread, the others (setStringSoon(), and
// those that written() awaits) on a worker thread of Qt's pool, so that the event loop never
// waits for the disk for them. QSettings rewrites the whole file each time (a lock file, the file
// escaped anew, two fdatasync calls): tens of milliseconds on a busy disk.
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
    QCoro::Task<void> written() override;

    QString fileName() const;

private:
    class Writes;
    struct Write;
    // Each key changed since the last write, with its new value, or nothing when it was removed.
    using Changes = QMap<QString, std::optional<QVariant>>;

    // One write of `changes` to the file; what failed, or nothing. Runs on any thread.
    static std::optional<QString> _write(const QString& iniPath, const Changes& changes);

    void _load();
    void _opened() const;
    // Takes the change in memory, for the next write; throws when nothing may be written.
    void _change(const QString& key, const std::optional<QVariant>& value);
    // Writes every change not written yet, on this thread, once the write under way has ended.
    void _persist();
    // _persist() on the way out, when the store closes or opens again: a failure is lost.
    void _persistLeaving();
    std::shared_ptr<Write> _nextWrite();
    void _startNextWrite();
    QCoro::Task<void> _whenWritten(std::shared_ptr<Write> write);
    void _waitForWriteUnderWay();
    void _finish(const std::shared_ptr<Write>& write, const std::optional<QString>& error);

    QString _iniPath;
    QString _fileName;
    // Loads the file, and keeps what QSettings read of it for the writes; never touched after
    // open(), since a write on a worker thread shares that with it.
    std::unique_ptr<QSettings> _settings;
    QHash<QString, QVariant> _values;
    Changes _unwritten;
    // The write on a worker thread, and the one that starts when it has ended (or at the end of
    // this turn of the event loop, when none is under way).
    std::shared_ptr<Write> _underWay;
    std::shared_ptr<Write> _next;
    std::unique_ptr<Writes> _writes;
    // Why nothing may be written, when that is so.
    std::optional<QString> _refusal;
    Lifetime _lifetime;
};

} // namespace tessaril
