#pragma once

#include "platform/notifier.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

namespace tessaril::test {

inline const QString notificationsName = QStringLiteral("org.freedesktop.Notifications");

struct ReceivedNotification
{
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;

    QString idHint() const
    {
        const QVariant value = hints.value(DBusNotifier::idHint);
        return value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant().toString()
                                                : value.toString();
    }
};

// The desktop's side of org.freedesktop.Notifications, recording every Notify call.
class NotificationsAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit NotificationsAdaptor(QObject* parent)
        : QDBusAbstractAdaptor(parent)
    {
    }

    QList<ReceivedNotification> received;
    QStringList capabilities {QStringLiteral("body"), QStringLiteral("body-markup")};

public slots:
    QStringList GetCapabilities() { return capabilities; }

    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout)
    {
        received.append(
            {appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
        return static_cast<uint>(received.size());
    }
};

// A notification server of the test's own on the session bus, on a connection of its own, so
// that the application's calls travel through the bus daemon as they do on a desktop.
class NotificationServer
{
public:
    NotificationServer()
        : _bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
        , _adaptor(new NotificationsAdaptor(&_root))
    {
        _registered = _bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &_root,
                                          QDBusConnection::ExportAdaptors)
            && _bus.registerService(notificationsName);
    }

    ~NotificationServer()
    {
        _bus.unregisterService(notificationsName);
        _bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(connectionName);
    }

    bool isRegistered() const { return _registered; }
    const QList<ReceivedNotification>& received() const { return _adaptor->received; }
    void setCapabilities(const QStringList& capabilities) { _adaptor->capabilities = capabilities; }

private:
    static inline const QString connectionName = QStringLiteral("test-notification-server");
    QDBusConnection _bus;
    QObject _root;
    NotificationsAdaptor* _adaptor;
    bool _registered = false;
};

} // namespace tessaril::test
