#include "platform/notifier.h"

#include <QDBusError>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace tessaril {

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

QString describe(const QDBusError& error)
{
    return error.message().isEmpty() ? error.name() : error.message();
}
} // namespace

DBusNotifier::DBusNotifier(const QDBusConnection& bus, QObject* parent)
    : Notifier(parent)
    , _bus(bus)
    , _sending(gatherInterval, [this] { _send(); })
{
    _askCapabilities();
}

void DBusNotifier::_askCapabilities()
{
    if (!_bus.isConnected())
        return;
    auto* watcher = new QDBusPendingCallWatcher(
        _bus.asyncCall(QDBusMessage::createMethodCall(service, path, interface,
                                                      QStringLiteral("GetCapabilities"))),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* answered) {
                answered->deleteLater();
                const QDBusPendingReply<QStringList> reply = *answered;
                if (reply.isValid())
                    _bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
            });
}

DBusNotifier::~DBusNotifier()
{
    // A notification for the last file of a burst must not be lost to a quit; its answer would
    // reach nobody, so none is asked for.
    for (const QDBusMessage& call : std::as_const(_waiting))
        _bus.send(call);
}

void DBusNotifier::setApplicationName(const QString& name)
{
    _applicationName = name;
}

void DBusNotifier::show(const DesktopNotification& notification)
{
    if (!_bus.isConnected()) {
        // No call can be made, and a pending call would never report back; the failure still
        // arrives from the event loop, as every other failure does, never from inside show().
        const QDBusError error = _bus.lastError();
        const QString reason
            = error.isValid() ? describe(error) : QStringLiteral("not connected to a D-Bus bus");
        QMetaObject::invokeMethod(
            this, [this, reason] { emit failed(reason); }, Qt::QueuedConnection);
        return;
    }

    QDBusMessage call
        = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    const quint32 replacesNothing = 0;
    // Let the server decide how long the notification stays.
    const qint32 serverDefaultTimeout = -1;
    const QVariantMap hints {{idHint, notification.id},
                             {QStringLiteral("desktop-entry"), applicationId}};
    call << _applicationName << replacesNothing << applicationId << notification.title
         << (_bodyMarkup ? notification.body.toHtmlEscaped() : notification.body) << QStringList()
         << hints << serverDefaultTimeout;

    _waiting.append(call);
    _sending.request();
}

void DBusNotifier::_send()
{
    if (_waiting.isEmpty())
        return;
    // Sent without asking for an answer, these cost the desktop and the bus nothing more than the
    // notification itself.
    for (qsizetype i = 0; i + 1 < _waiting.size(); ++i)
        _bus.send(_waiting.at(i));
    // The last one's answer speaks for the sending: a desktop that cannot show it cannot show the
    // others either. The watcher is a child of this notifier, so an answer that arrives after the
    // notifier is gone goes nowhere.
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(_waiting.last()), this);
    _waiting.clear();
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* answered) {
                answered->deleteLater();
                if (answered->isError())
                    emit failed(describe(answered->error()));
            });
}

} // namespace tessaril
