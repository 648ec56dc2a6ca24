#include "platform/preferences_store.h"

#include <QDebug>
#include <QEvent>
#include <QSettings>
#include <QTimer>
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

// How long a change made with setStringSoon may wait before it is written.
constexpr int deferredWriteMs = 1000;

} // namespace

// Decides when QSettings writes. Left alone, QSettings writes its file (with a lock file and two
// fsyncs) on the event-loop turn after every change: for a last-seen time refreshed on every
// request, that meant a disk flush per request, tens of milliseconds each on a busy disk, during
// which no other connection was served.
class SettingsPreferencesStore::Deferral final : public QObject
{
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

void SettingsPreferencesStore::open()
{
    _settings = _iniPath.isEmpty()
        ? std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                      QStringLiteral("tessaril"), QStringLiteral("tessaril"))
        : std::make_unique<QSettings>(_iniPath, QSettings::IniFormat);
    if (_settings->status() != QSettings::NoError)
        throw std::runtime_error(describe(_settings->status(), _settings->fileName()));
    _deferral = std::make_unique<Deferral>(*this);
    _settings->installEventFilter(_deferral.get());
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

void SettingsPreferencesStore::setStringSoon(const QString& key, const QString& value)
{
    _opened().setValue(key, value);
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
