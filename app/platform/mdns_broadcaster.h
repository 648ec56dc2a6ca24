#pragma once

#include "services/lifetime.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

class QDBusServiceWatcher;

namespace tessaril {

// One entry of a TXT record, written on the network as "key=value".
struct MdnsTxtEntry
{
    QByteArray key;
    QByteArray value;
};

// A DNS-SD service instance to announce on the local link.
struct MdnsAnnouncement
{
    QString name; // the instance name, such as tessaril-3f9a2c71
    QString type; // such as _tessaril._tcp
    int port = 0;
    QList<MdnsTxtEntry> txt; // in the order they are announced
};

// Raised when an announcement cannot be made; what() is the human description.
class MdnsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Announces one service instance on the local network by multicast DNS service discovery.
//
// The broadcaster keeps what it was asked to announce until withdraw(): when the responder goes
// away and comes back, or the instance name is taken by another machine, it announces again by
// itself and tells about it through its signals.
class MdnsBroadcaster : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Announces `announcement`, replacing whatever this broadcaster announced before. Throws
    // MdnsError when the responder cannot take it; the announcement is still kept and goes out
    // once the responder is able to take it.
    virtual QCoro::Task<void> publish(MdnsAnnouncement announcement) = 0;
    // Takes the announcement off the network and forgets it. Never throws.
    virtual QCoro::Task<void> withdraw() = 0;

signals:
    // The responder went away while an announcement was wanted; nothing is on the network now.
    void responderLost();
    // The wanted announcement went out again by the broadcaster's own doing, as `name`.
    void republished(const QString& name);
    // The instance name `from` is taken on the network; the announcement now uses `to`.
    void renamed(const QString& from, const QString& to);
    // Announcing again, by the broadcaster's own doing, failed.
    void failed(const QString& error);
};

class AvahiServerProxy;
class AvahiEntryGroupProxy;

// The broadcaster on Linux: the Avahi daemon's D-Bus interface (org.freedesktop.Avahi), one
// entry group per announcement. Every call is asynchronous; nothing waits on the daemon while
// the event loop is blocked.
//
// publish() returns once the daemon has accepted and committed the service (or, while the daemon
// is still establishing its own host name, once the service is prepared; it is committed as soon
// as the daemon is running). Probing and a later name collision are handled in the background.
class AvahiBroadcaster final : public MdnsBroadcaster
{
    Q_OBJECT

public:
    static constexpr int maxRenames = 32;

    // `bus` is the bus the daemon is on; normally QDBusConnection::systemBus().
    explicit AvahiBroadcaster(QDBusConnection bus, QObject* parent = nullptr);
    ~AvahiBroadcaster() override;

    QCoro::Task<void> publish(MdnsAnnouncement announcement) override;
    QCoro::Task<void> withdraw() override;

private:
    QCoro::Task<bool> _announce();
    void _announceInBackground();
    QCoro::Task<void> _rename(quint64 generation);
    // Announces anew (the daemon came back, or runs again) and says how it went.
    QCoro::Task<void> _republish();
    QCoro::Task<void> _addAndCommit(quint64 generation, QString name);
    void _watchServer(const QString& owner);
    void _onServerState(int state, const QString& error);
    void _onGroupState(int state, const QString& error);
    void _onDaemonGone();
    void _dropGroup();
    bool _isCurrent(quint64 generation) const { return generation == _generation; }

    QDBusConnection _bus;
    QDBusServiceWatcher* _watcher;
    std::optional<MdnsAnnouncement> _wanted;
    QString _currentName;
    int _renames = 0;
    std::unique_ptr<AvahiServerProxy> _server;
    std::unique_ptr<AvahiEntryGroupProxy> _group;
    bool _waitingForServer = false;
    // Counts every change of what should be on the network; a flow that finds it changed after
    // a call to the daemon returns has been overtaken and leaves the rest to the newer one.
    quint64 _generation = 0;
    Lifetime _lifetime;
};

} // namespace tessaril
