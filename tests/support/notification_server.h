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
    uint id = 0; // the server's identifier for it

    QString idHint() const
    {
        const QVariant value = hints.value(DBusNotifier::idHint);
        return value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant().toString()
                                                : value.toString();
    }
};

// The desktop's side of org.freedesktop.Notifications, recording every Notify call and
// numbering the notifications from 1, as servers do.
class NotificationsAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit NotificationsAdaptor(QObject* parent)
        : QDBusAbstractAdaptor(parent)
    {
        setAutoRelaySignals(true);
    }

    QList<ReceivedNotification> received;
    QStringList capabilities {QStringLiteral("body"), QStringLiteral("body-markup")};
    int capabilityQuestions = 0;

public slots:
    QStringList GetCapabilities()
    {
        ++capabilityQuestions;
        return capabilities;
    }

    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout)
    {
        const auto id = static_cast<uint>(received.size() + 1);
        received.append(
            {appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id});
        return id;
    }

signals:
    void ActivationToken(uint id, const QString& activationToken);
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);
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
    int capabilityQuestions() const { return adaptor().capabilityQuestions; }
    // What the server says when the user clicks notification `id` (`key` "default") or one of
    // its buttons, and when the notification goes (reason 2: the user dismissed it).
    void invokeAction(uint id, const QString& key) { emit adaptor().ActionInvoked(id, key); }
    // A click as a server that lets the program it tells come to the front reports it: the
    // activation token for the click first, then the action.
    void invokeAction(uint id, const QString& key, const QString& activationToken)
    {
        emit adaptor().ActivationToken(id, activationToken);
        invokeAction(id, key);
    }
    void close(uint id) { emit adaptor().NotificationClosed(id, 2); }
    // A notification with a default action that another program shows on the same desktop.
    uint showForAnotherProgram()
    {
        return adaptor().Notify(QStringLiteral("Other"), 0, QString(), QStringLiteral("Other"),
                                QStringLiteral("Something else"),
                                {QStringLiteral("default"), QStringLiteral("Open")}, {}, -1);
    }
};

} // namespace tessaril::test
