#include "platform/notifier.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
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
{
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
    call << _applicationName << replacesNothing << QString() << notification.title
         << notification.body << QStringList() << QVariantMap {{idHint, notification.id}}
         << serverDefaultTimeout;

    // The watcher is a child of this notifier, so an answer that arrives after the notifier is
    // gone goes nowhere.
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* answered) {
                answered->deleteLater();
                if (answered->isError())
                    emit failed(describe(answered->error()));
            });
}

} // namespace tessaril
