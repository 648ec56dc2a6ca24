#include "platform/notifier.h"

#include <QDBusAbstractInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>
#include <utility>

namespace tessaril {

// Relays the notification server's D-Bus signals as Qt signals, which must carry the D-Bus
// members' own names. Bound to the server's unique bus name, so creating it needs no call to the
// bus, and another program that takes the well-known name later is never heard as this server.
class NotificationServerProxy final : public QDBusAbstractInterface
{
    Q_OBJECT

public:
    NotificationServerProxy(const QString& owner, const QDBusConnection& bus)
        : QDBusAbstractInterface(owner, QStringLiteral("/org/freedesktop/Notifications"),
                                 "org.freedesktop.Notifications", bus, nullptr)
    {
    }

signals:
    void ActivationToken(uint id, const QString& activationToken);
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);
};

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

// A server that has not answered by then is taken to have none of the optional capabilities, so
// that notifications with actions never wait longer.
constexpr int capabilitiesTimeoutMs = 10000;

QString describe(const QDBusError& error)
{
    return error.message().isEmpty() ? error.name() : error.message();
}
} // namespace

DBusNotifier::DBusNotifier(const QDBusConnection& bus, QObject* parent)
    : Notifier(parent)
    , _bus(bus)
    , _serverWatcher(
          new QDBusServiceWatcher(service, _bus, QDBusServiceWatcher::WatchForOwnerChange, this))
    , _sending(gatherInterval, [this] { _send(); })
{
    connect(
        _serverWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString&, const QString& owner) { _onServerChanged(owner); });
    _askCapabilities();
}

DBusNotifier::~DBusNotifier()
{
    // A notification for the last file of a burst must not be lost to a quit. Its answer would
    // reach nobody, so none is asked for, and an action offered now could never be carried out.
    for (const DesktopNotification& notification : std::as_const(_waiting))
        _bus.send(_notifyCall(notification, false));
}

void DBusNotifier::_askCapabilities()
{
    if (!_bus.isConnected())
        return;
    const quint64 question = ++_question;
    _asking = true;
    auto* watcher = new QDBusPendingCallWatcher(
        _bus.asyncCall(QDBusMessage::createMethodCall(service, path, interface,
                                                      QStringLiteral("GetCapabilities")),
                       capabilitiesTimeoutMs),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, question](QDBusPendingCallWatcher* answered) {
                answered->deleteLater();
                if (question != _question)
                    return;
                _asking = false;
                const QDBusPendingReply<QStringList> reply = *answered;
                if (reply.isValid()) {
                    _bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
                    _actions = reply.value().contains(QStringLiteral("actions"));
                    if (_actions)
                        _listenTo(reply.reply().service());
                }
                // A sending held for this answer goes now.
                _send();
            });
}

void DBusNotifier::_onServerChanged(const QString& owner)
{
    if (_server && _server->service() == owner)
        return;
    // The notifications of the server that left are gone with it, and the new one may give their
    // identifiers to others; what it can do is asked afresh.
    _server.reset();
    _offered.clear();
    _forgetActivationToken();
    _bodyMarkup = true;
    _actions = false;
    ++_question;
    _asking = false;
    if (!owner.isEmpty())
        _askCapabilities();
    // A sending held for the answer of a server that left goes out without actions.
    if (!_asking)
        _send();
}

void DBusNotifier::_listenTo(const QString& owner)
{
    if (owner.isEmpty() || (_server && _server->service() == owner))
        return;
    _offered.clear();
    _forgetActivationToken();
    _server = std::make_unique<NotificationServerProxy>(owner, _bus);
    connect(_server.get(), &NotificationServerProxy::ActivationToken, this,
            &DBusNotifier::_onActivationToken);
    connect(_server.get(), &NotificationServerProxy::ActionInvoked, this,
            &DBusNotifier::_onActionInvoked);
    connect(_server.get(), &NotificationServerProxy::NotificationClosed, this,
            [this](uint id, uint) { _onClosed(id); });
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
    _waiting.append(notification);
    _sending.request();
}

QDBusMessage DBusNotifier::_notifyCall(const DesktopNotification& notification,
                                       bool withActions) const
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    const quint32 replacesNothing = 0;
    // Let the server decide how long the notification stays.
    const qint32 serverDefaultTimeout = -1;
    QStringList actions;
    if (withActions) {
        for (const NotificationAction& action : notification.actions)
            actions << action.key << action.label;
    }
    const QVariantMap hints {{idHint, notification.id},
                             {QStringLiteral("desktop-entry"), applicationId}};
    call << _applicationName << replacesNothing << applicationId << notification.title
         << (_bodyMarkup ? notification.body.toHtmlEscaped() : notification.body) << actions
         << hints << serverDefaultTimeout;
    return call;
}

void DBusNotifier::_send()
{
    if (_waiting.isEmpty())
        return;
    const bool anyActions
        = std::any_of(_waiting.cbegin(), _waiting.cend(),
                      [](const auto& waiting) { return !waiting.actions.isEmpty(); });
    if (_asking && anyActions)
        return;
    const QList<DesktopNotification> sending = std::exchange(_waiting, {});
    for (qsizetype i = 0; i < sending.size(); ++i) {
        const DesktopNotification& notification = sending.at(i);
        const bool offersActions = _actions && !notification.actions.isEmpty();
        const QDBusMessage call = _notifyCall(notification, offersActions);
        if (!offersActions && i + 1 < sending.size()) {
            // Sent without asking for an answer, these cost the desktop and the bus nothing more
            // than the notification itself.
            _bus.send(call);
            continue;
        }
        // The last one's answer speaks for the sending: a desktop that cannot show it cannot
        // show the others either. One with actions needs its answer for the server's identifier.
        // The watcher is a child of this notifier, so an answer that arrives after the notifier
        // is gone goes nowhere.
        auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
        const QList<NotificationAction> actions
            = offersActions ? notification.actions : QList<NotificationAction>();
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, actions](QDBusPendingCallWatcher* answered) {
                    answered->deleteLater();
                    const QDBusPendingReply<uint> reply = *answered;
                    if (reply.isError())
                        emit failed(describe(reply.error()));
                    else if (!actions.isEmpty() && reply.isValid())
                        _remember(reply.reply().service(), reply.value(), actions);
                });
    }
}

void DBusNotifier::_remember(const QString& owner, uint serverId, QList<NotificationAction> actions)
{
    _listenTo(owner);
    if (!_server || _server->service() != owner)
        return;
    _offered.append({serverId, std::move(actions)});
    if (_offered.size() > rememberedLimit)
        _offered.removeFirst();
}

void DBusNotifier::_onActivationToken(uint serverId, const QString& token)
{
    _tokenFor = serverId;
    _activationToken = token;
}

void DBusNotifier::_forgetActivationToken()
{
    _tokenFor.reset();
    _activationToken.clear();
}

void DBusNotifier::_onActionInvoked(uint serverId, const QString& key)
{
    // The token is good for the click that follows it, if that is one on the same notification;
    // a desktop honours it once.
    const QString token = _tokenFor == serverId ? _activationToken : QString();
    _forgetActivationToken();
    const auto offered
        = std::find_if(_offered.crbegin(), _offered.crend(),
                       [serverId](const Offered& o) { return o.serverId == serverId; });
    if (offered == _offered.crend())
        return;
    for (const NotificationAction& action : offered->actions) {
        if (action.key == key && action.run) {
            // A copy: the action may lead to this notification being forgotten.
            const std::function<void(const QString&)> run = action.run;
            run(token);
            return;
        }
    }
}

void DBusNotifier::_onClosed(uint serverId)
{
    _offered.removeIf([serverId](const Offered& offered) { return offered.serverId == serverId; });
}

} // namespace tessaril

#include "notifier.moc"
