#include "platform/preferences_store.h"

#include "platform/state_file.h"

#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>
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

} // namespace

// Decides when QSettings writes. Left alone, QSettings writes its file (with a lock file and two
// fsyncs) on the event-loop turn after every change: for a last-seen time refreshed on every
// request, that meant a disk flush per request, tens of milliseconds each on a busy disk, during
// which no other connection was served.
class SettingsPreferencesStore::Deferral final : public QObject
{
    Q_OBJECT

public:
    explicit Deferral(SettingsPreferencesStore& store)
        : _store(store)
    {
        _timer.setSingleShot(true);
        _timer.setInterval(deferredWriteMs);
        _timer.callOnTimeout(this, [this] {
            try {
                _store._persist();
            } catch (const std::exception& failure) {
                qWarning().noquote()
                    << QStringLiteral("Preferences: a deferred write failed:") << failure.what();
            }
        });
    }

    void schedule()
    {
        if (!_timer.isActive())
            _timer.start();
    }
    void cancel() { _timer.stop(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // QSettings' own next-turn write; the store writes at once or through the timer instead.
        if (event->type() == QEvent::UpdateRequest)
            return true;
        return QObject::eventFilter(watched, event);
    }

private:
    SettingsPreferencesStore& _store;
    QTimer _timer;
};

SettingsPreferencesStore::SettingsPreferencesStore(QString iniPath)
    : _iniPath(std::move(iniPath))
{
}

// QSettings writes what is still pending when it goes.
SettingsPreferencesStore::~SettingsPreferencesStore() = default;

std::unique_ptr<QSettings> SettingsPreferencesStore::_newSettings() const
{
    auto settings = _iniPath.isEmpty()
        ? std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                      QStringLiteral("tessaril"), QStringLiteral("tessaril"))
        : std::make_unique<QSettings>(_iniPath, QSettings::IniFormat);
    settings->installEventFilter(_deferral.get());
    return settings;
}

std::optional<DamagedSettings> SettingsPreferencesStore::open()
{
    if (!_deferral)
        _deferral = std::make_unique<Deferral>(*this);
    _refusal.reset();
    _settings = _newSettings();
    const QString path = _settings->fileName();

    // Kept for reads: a file on a read-only disk still tells what was set.
    if (auto problem = accessProblem(path)) {
        _refusal = std::move(problem);
        throw SettingsUnavailable(_refusal->toStdString());
    }
    // QSettings parses a section only when it is first read, and only then finds a damaged line:
    // all of it is read now.
    _settings->allKeys();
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
    _settings = _newSettings();
    return DamagedSettings {path, keptAs};
}

QSettings& SettingsPreferencesStore::_opened() const
{
    if (!_settings)
        throw std::logic_error("the preferences store is used before it was opened");
    return *_settings;
}

QSettings& SettingsPreferencesStore::_writable() const
{
    QSettings& settings = _opened();
    if (_refusal)
        throw SettingsUnavailable(_refusal->toStdString());
    return settings;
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
    _writable().setValue(key, value);
    _persist();
}

void SettingsPreferencesStore::setInteger(const QString& key, qint64 value)
{
    _writable().setValue(key, value);
    _persist();
}

void SettingsPreferencesStore::remove(const QString& key)
{
    _writable().remove(key);
    _persist();
}

void SettingsPreferencesStore::setStringSoon(const QString& key, const QString& value)
{
    _writable().setValue(key, value);
    _deferral->schedule();
}

void SettingsPreferencesStore::_persist()
{
    _deferral->cancel();
    _settings->sync();
    if (_settings->status() == QSettings::AccessError)
        throw std::runtime_error(describe(_settings->status(), _settings->fileName()));
}

QString SettingsPreferencesStore::fileName() const
{
    return _opened().fileName();
}

} // namespace tessaril

#include "preferences_store.moc"
