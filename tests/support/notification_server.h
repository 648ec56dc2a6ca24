#pragma once

#include "platform/notifier.h"
#include "support/bus_service.h"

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

// A notification server of the test's own.
class NotificationServer : public BusService<NotificationsAdaptor>
{
public:
    NotificationServer()
        : BusService(notificationsName, QStringLiteral("/org/freedesktop/Notifications"))
    {
    }

    const QList<ReceivedNotification>& received() const { return adaptor().received; }
    void setCapabilities(const QStringList& capabilities) { adaptor().capabilities = capabilities; }
};

} // namespace tessaril::test
