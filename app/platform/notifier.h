#pragma once

#include "platform/throttle.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QDBusServiceWatcher;

namespace tessaril {

// Something the user can do from a notification. `key` names it to the desktop ("default" is a
// click on the notification itself), `label` is what its button says, `run` does it. `run` is
// given the desktop's activation token for the click, or an empty text where the desktop sent
// none: whatever the action brings up passes it on, so that the desktop lets that come to the
// front.
struct NotificationAction
{
    QString key;
    QString label;
    std::function<void(const QString& activationToken)> run;
};

struct DesktopNotification
{
    QString id; // a version-4 UUID of this one notification
    QString title;
    QString body;
    // Offered only where the desktop shows actions; nothing may depend on them being there.
    QList<NotificationAction> actions;
};

// The desktop's notification facility. Showing never waits for the desktop's answer; when a
// notification could not be shown, failed() follows later on the event loop (for a burst, at least
// once).
class Notifier : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The name the desktop shows as the notifications' sender.
    virtual void setApplicationName(const QString& name) = 0;
    virtual void show(const DesktopNotification& notification) = 0;

signals:
    // `reason` says why, in the desktop's words.
    void failed(const QString& reason);
};

class NotificationServerProxy;

// Notifications through org.freedesktop.Notifications on a D-Bus bus (the session bus unless told
// otherwise). The notification's identifier travels as the hint "x-tessaril-id"; the program's
// icon and desktop entry go with every one, so the desktop shows and groups them as Tessaril's.
//
// The server's capabilities are asked once, and again only when another server takes the name.
// Servers that announce "body-markup" read the body as markup: for them the body is escaped, so
// that a file named "<b>x</b>.txt" shows as that name (until the server has answered, it is
// assumed to read markup, as nearly all do). A notification's actions go only to a server that
// announces "actions" (some others put up a dialog box in their place); a sending with actions
// waits for the server's answer while it is on the way. When the user picks an action, the server
// says so with the identifier it gave that notification: the notifier keeps those identifiers for
// the notifications it sent with actions, until the server closes them (at most
// `rememberedLimit`, the oldest forgotten first), and ignores every other notification's actions.
// A server may send an activation token for the click just before it names the action
// (ActivationToken, then ActionInvoked, with the same identifier): the action is given it.
//
// A notification goes out at once unless others went out less than `gatherInterval` ago; then it
// waits for the rest of that interval and goes out with whatever else arrived meanwhile. A burst
// of received files thus costs one hand-over to the D-Bus thread per interval instead of one per
// file. The desktop's answer is asked for each notification with actions (it holds the server's
// identifier) and otherwise once per sending, for its last notification, which is enough to learn
// that the desktop cannot show them. Nothing waiting is dropped: the notifier sends it, without
// actions, when it is destroyed.
class DBusNotifier final : public Notifier
{
    Q_OBJECT

public:
    static inline const QString idHint = QStringLiteral("x-tessaril-id");
    // The name of the program's icon and of its desktop entry.
    static inline const QString applicationId = QStringLiteral("io.tessaril.app");
    static constexpr std::chrono::milliseconds gatherInterval {100};
    // Far more notifications than a desktop keeps on screen or in its list at once.
    static constexpr qsizetype rememberedLimit = 128;

    explicit DBusNotifier(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                          QObject* parent = nullptr);
    ~DBusNotifier() override;

    void setApplicationName(const QString& name) override;
    void show(const DesktopNotification& notification) override;

private:
    // A notification sent with actions, under the server's identifier for it.
    struct Offered
    {
        uint serverId = 0;
        QList<NotificationAction> actions;
    };

    void _askCapabilities();
    void _onServerChanged(const QString& owner);
    void _listenTo(const QString& owner);
    void _send();
    QDBusMessage _notifyCall(const DesktopNotification& notification, bool withActions) const;
    void _remember(const QString& owner, uint serverId, QList<NotificationAction> actions);
    void _onActivationToken(uint serverId, const QString& token);
    void _forgetActivationToken();
    void _onActionInvoked(uint serverId, const QString& key);
    void _onClosed(uint serverId);

    QDBusConnection _bus;
    QDBusServiceWatcher* _serverWatcher;
    QString _applicationName;
    bool _bodyMarkup = true;
    bool _actions = false;
    // Counts the questions for capabilities; only the answer to the latest one counts.
    quint64 _question = 0;
    bool _asking = false;
    QList<DesktopNotification> _waiting;
    // The server that answered, for its signals; oldest offered notification first.
    std::unique_ptr<NotificationServerProxy> _server;
    QList<Offered> _offered;
    // The activation token the server sent for the click it names next, and whose click it is.
    std::optional<uint> _tokenFor;
    QString _activationToken;
    Throttle _sending;
};

} // namespace tessaril
