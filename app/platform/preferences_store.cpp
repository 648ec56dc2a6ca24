#include "platform/preferences_store.h"

#include "platform/state_file.h"

#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QSettings>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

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

// How long a change made with setStringSoon may wait before it is written.
constexpr int deferredWriteMs = 1000;

QString systemError(const QString& path)
{
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// What keeps the settings file at `path` from being read and rewritten, if anything. QSettings
// writes a lock file and a temporary file next to the file, so its folder must be writable too.
// Checked with the system's own calls, which also bind root (a read-only file system does).
std::optional<QString> accessProblem(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return path + QStringLiteral(" is a folder");
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create the folder ") + folder;
    if (info.exists()) {
        const QByteArray native = QFile::encodeName(path);
        const int readable = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
        if (readable < 0)
            return systemError(path);
        ::close(readable);
        if (::access(native.constData(), W_OK) != 0)
            return systemError(path);
    }
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return systemError(folder);
    return std::nullopt;
}

// QSettings in the native format, or in INI format at `iniPath` when one is given. Every
// QSettings of one file in this process shares what Qt has read of it, behind a lock of Qt's.
std::unique_ptr<QSettings> newSettings(const QString& iniPath)
{
    if (iniPath.isEmpty())
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                           QStringLiteral("tessaril"), QStringLiteral("tessaril"));
    return std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
}

} // namespace

// The timer of the changes that may wait a second, and the event-loop side of the writes.
class SettingsPreferencesStore::Writes final : public QObject
{
    Q_OBJECT

public:
    explicit Writes(SettingsPreferencesStore& store)
    {
        _deferred.setSingleShot(true);
        _deferred.setInterval(deferredWriteMs);
        _deferred.callOnTimeout(this, [&store] {
            store._nextWrite();
            store._startNextWrite();
        });
    }

    void defer()
    {
        if (!_deferred.isActive())
            _deferred.start();
    }
    // The changes that were to wait go with a write that starts now.
    void cancelDeferred() { _deferred.stop(); }

private:
    QTimer _deferred;
};

// One write of the file, and whoever waits for it.
struct SettingsPreferencesStore::Write
{
    // What failed, or nothing.
    QPromise<std::optional<QString>> done;
    QFuture<std::optional<QString>> job;
    Changes changes;
    // Whether written() waits for it: a write that nobody waits for logs its own failure.
    bool awaited = false;

    Write() { done.start(); }
    void finish(const std::optional<QString>& error)
    {
        done.addResult(error);
        done.finish();
    }
};

SettingsPreferencesStore::SettingsPreferencesStore(QString iniPath)
    : _iniPath(std::move(iniPath))
{
}

// What is still unwritten goes now, as QSettings wrote what was pending when it went.
SettingsPreferencesStore::~SettingsPreferencesStore()
{
    _persistLeaving();
}

std::optional<DamagedSettings> SettingsPreferencesStore::open()
{
    if (!_writes)
        _writes = std::make_unique<Writes>(*this);
    // Opened again: what is unwritten goes first, and what could not be written is lost, as the
    // file is read afresh.
    _persistLeaving();
    _unwritten.clear();
    _refusal.reset();
    _values.clear();
    _settings = newSettings(_iniPath);
    _fileName = _settings->fileName();
    const QString path = _fileName;

    // Kept for reads: a file on a read-only disk still tells what was set.
    if (auto problem = accessProblem(path)) {
        _refusal = std::move(problem);
        _load();
        throw SettingsUnavailable(_refusal->toStdString());
    }
    // QSettings parses a section only when it is first read, and only then finds a damaged line:
    // all of it is read now.
    _load();
    if (_settings->status() == QSettings::NoError)
        return std::nullopt;
    if (_settings->status() == QSettings::AccessError) {
        _refusal = QString::fromStdString(describe(QSettings::AccessError, path));
        throw SettingsUnavailable(_refusal->toStdString());
    }

    // QSettings would write back only what it could parse and lose the rest for good: the file
    // is kept whole under another name, and the store starts afresh.
    const QString keptAs = damagedCopyName(path);
    QFile damaged(path);
    if (!damaged.rename(keptAs)) {
        _refusal = QStringLiteral("cannot move the damaged settings file ") + path
            + QStringLiteral(" aside: ") + damaged.errorString();
        throw SettingsUnavailable(_refusal->toStdString());
    }
    _settings = newSettings(_iniPath);
    _load();
    return DamagedSettings {path, keptAs};
}

void SettingsPreferencesStore::_load()
{
    _values.clear();
    const QStringList keys = _settings->allKeys();
    for (const QString& key : keys)
        _values.insert(key, _settings->value(key));
}

void SettingsPreferencesStore::_opened() const
{
    if (!_settings)
        throw std::logic_error("the preferences store is used before it was opened");
}

std::optional<QString> SettingsPreferencesStore::string(const QString& key) const
{
    _opened();
    const auto value = _values.constFind(key);
    if (value == _values.cend() || !value->isValid())
        return std::nullopt;
    return value->toString();
}

std::optional<qint64> SettingsPreferencesStore::integer(const QString& key) const
{
    _opened();
    const auto value = _values.constFind(key);
    if (value == _values.cend() || !value->isValid())
        return std::nullopt;
    bool ok = false;
    const qint64 number = value->toString().trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

void SettingsPreferencesStore::_change(const QString& key, const std::optional<QVariant>& value)
{
    _opened();
    if (_refusal)
        throw SettingsUnavailable(_refusal->toStdString());
    if (value) {
        _values.insert(key, *value);
    } else {
        // As QSettings removes a key, the keys under it go too; their changes are of no use now.
        const QString group = key + QLatin1Char('/');
        const auto under = [&](const QString& other) {
            return key.isEmpty() || other == key || other.startsWith(group);
        };
        _values.removeIf(
            [&](QHash<QString, QVariant>::iterator entry) { return under(entry.key()); });
        _unwritten.removeIf([&](Changes::iterator entry) { return under(entry.key()); });
    }
    _unwritten.insert(key, value);
}

void SettingsPreferencesStore::setString(const QString& key, const QString& value)
{
    _change(key, value);
    _persist();
}

void SettingsPreferencesStore::setInteger(const QString& key, qint64 value)
{
    _change(key, value);
    _persist();
}

void SettingsPreferencesStore::remove(const QString& key)
{
    _change(key, std::nullopt);
    _persist();
}

void SettingsPreferencesStore::setStringSoon(const QString& key, const QString& value)
{
    _change(key, value);
    _writes->defer();
}

QCoro::Task<void> SettingsPreferencesStore::written()
{
    const Lifetime::Watch alive = _lifetime.watch();
    // Changes not handed to a write go with the next one; otherwise the write under way may hold
    // some of those made before this call.
    const std::shared_ptr<Write> write = _unwritten.isEmpty() ? _underWay : _nextWrite();
    if (!write)
        co_return;
    write->awaited = true;
    const std::optional<QString> error
        = co_await alive(qCoro(write->done.future()).waitForFinished());
    if (error)
        throw std::runtime_error(error->toStdString());
}

std::shared_ptr<SettingsPreferencesStore::Write> SettingsPreferencesStore::_nextWrite()
{
    if (!_next) {
        _next = std::make_shared<Write>();
        // The write under way starts it when it ends; else it starts once this turn of the event
        // loop is over, with every change made in it.
        if (!_underWay)
            QTimer::singleShot(0, _writes.get(), [this] { _startNextWrite(); });
    }
    return _next;
}

void SettingsPreferencesStore::_startNextWrite()
{
    if (!_next || _underWay)
        return;
    _writes->cancelDeferred();
    const std::shared_ptr<Write> write = std::exchange(_next, nullptr);
    write->changes = std::exchange(_unwritten, {});
    if (write->changes.isEmpty()) {
        write->finish(std::nullopt);
        return;
    }
    // The job gets its own copy of the changes; the texts in them are shared, never changed.
    write->job = QtConcurrent::run(&SettingsPreferencesStore::_write, _iniPath, write->changes);
    _underWay = write;
    detach(QStringLiteral("Writing the settings"), _whenWritten(write));
}

QCoro::Task<void> SettingsPreferencesStore::_whenWritten(std::shared_ptr<Write> write)
{
    const Lifetime::Watch alive = _lifetime.watch();
    const std::optional<QString> error = co_await alive(qCoro(write->job).waitForFinished());
    // A write that could not wait has ended it already, and took the next one's changes along.
    if (_underWay != write)
        co_return;
    _finish(write, error);
    _startNextWrite();
}

void SettingsPreferencesStore::_waitForWriteUnderWay()
{
    if (!_underWay)
        return;
    const std::shared_ptr<Write> write = _underWay;
    write->job.waitForFinished();
    _finish(write, write->job.result());
}

void SettingsPreferencesStore::_finish(const std::shared_ptr<Write>& write,
                                       const std::optional<QString>& error)
{
    if (_underWay == write)
        _underWay.reset();
    if (error) {
        // What could not be written goes with the next write, as it is now.
        for (auto it = write->changes.cbegin(); it != write->changes.cend(); ++it) {
            if (_unwritten.contains(it.key()))
                continue;
            const auto now = _values.constFind(it.key());
            _unwritten.insert(it.key(),
                              now == _values.cend() ? std::optional<QVariant>()
                                                    : std::optional<QVariant>(*now));
        }
        if (!write->awaited)
            qWarning().noquote() << QStringLiteral("Preferences: a deferred write failed:")
                                 << *error;
    }
    write->finish(error);
}

void SettingsPreferencesStore::_persist()
{
    _writes->cancelDeferred();
    _waitForWriteUnderWay();
    const Changes changes = std::exchange(_unwritten, {});
    std::optional<QString> error;
    if (!changes.isEmpty())
        error = _write(_iniPath, changes);
    if (error) {
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            if (!_unwritten.contains(it.key()))
                _unwritten.insert(it.key(), it.value());
        }
    }
    // Those waiting for the next write had their changes in this one.
    if (const std::shared_ptr<Write> next = std::exchange(_next, nullptr))
        next->finish(error);
    if (error)
        throw std::runtime_error(error->toStdString());
}

void SettingsPreferencesStore::_persistLeaving()
{
    if (!_settings)
        return;
    try {
        if (_refusal)
            _waitForWriteUnderWay();
        else
            _persist();
    } catch (const std::exception& failure) {
        qWarning().noquote() << QStringLiteral("Preferences: the last write failed:")
                             << failure.what();
    }
}

std::optional<QString> SettingsPreferencesStore::_write(const QString& iniPath,
                                                        const Changes& changes)
{
    const std::unique_ptr<QSettings> settings = newSettings(iniPath);
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value())
            settings->setValue(it.key(), *it.value());
        else
            settings->remove(it.key());
    }
    settings->sync();
    if (settings->status() == QSettings::AccessError)
        return QString::fromStdString(describe(QSettings::AccessError, settings->fileName()));
    return std::nullopt;
}

QString SettingsPreferencesStore::fileName() const
{
    _opened();
    return _fileName;
}

QCoro::Task<void> PreferencesStore::written()
{
    co_return;
}

} // namespace tessaril

#include "preferences_store.moc"
