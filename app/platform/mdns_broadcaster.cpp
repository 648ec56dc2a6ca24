#include "platform/mdns_broadcaster.h"

#include <QCoroDBus>
#include <QDBusAbstractInterface>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QPointer>

namespace tessaril {

// Relays the daemon's D-Bus signals as Qt signals. The Qt signal must carry the D-Bus member's
// own name, hence the upper-case names. The proxy is bound to the daemon's unique bus name, so
// creating it needs no call to the bus and signals of an earlier daemon never reach it.
class AvahiServerProxy final : public QDBusAbstractInterface
{
    Q_OBJECT

public:
    AvahiServerProxy(const QString& owner, const QDBusConnection& bus)
        : QDBusAbstractInterface(owner, QStringLiteral("/"), "org.freedesktop.Avahi.Server", bus,
                                 nullptr)
    {
    }

signals:
    void StateChanged(int state, const QString& error);
};

// Relays the state of a single entry group. Being bound to the group's object path as well as the
// daemon's unique name, it does not pick up signals of other groups.
class AvahiEntryGroupProxy final : public QDBusAbstractInterface
{
    Q_OBJECT

public:
    AvahiEntryGroupProxy(const QString& owner, const QString& path, const QDBusConnection& bus)
        : QDBusAbstractInterface(owner, path, "org.freedesktop.Avahi.EntryGroup", bus, nullptr)
    {
    }

signals:
    void StateChanged(int state, const QString& error);
};

namespace {

const QString avahiName = QStringLiteral("org.freedesktop.Avahi");
const QString serverInterface = QStringLiteral("org.freedesktop.Avahi.Server");
const QString groupInterface = QStringLiteral("org.freedesktop.Avahi.EntryGroup");
const QString busName = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");

// A daemon that does not answer within this time is treated as failing, so no flow hangs.
constexpr int callTimeoutMs = 10000;

// Avahi's AvahiServerState and AvahiEntryGroupState.
namespace serverState {
constexpr int registering = 1;
constexpr int running = 2;
constexpr int collision = 3;
constexpr int failure = 4;
} // namespace serverState

namespace groupState {
constexpr int collision = 3;
constexpr int failure = 4;
} // namespace groupState

// AVAHI_IF_UNSPEC and AVAHI_PROTO_UNSPEC: every allowed interface, over IPv4 and IPv6.
constexpr int anyInterface = -1;
constexpr int anyProtocol = -1;

// Turns an error reply into a message for people. Errors that mean a missing daemon or a lost bus
// get their own wording; otherwise the daemon's message is used, or the bare error name when that
// message is empty.
QString describe(const QString& method, const QDBusMessage& reply)
{
    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
        || name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
        return QStringLiteral("the Avahi daemon is not running");
    if (name == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        return QStringLiteral("the D-Bus system bus cannot be reached: %1")
            .arg(reply.errorMessage());
    const QString message = reply.errorMessage().isEmpty() ? name : reply.errorMessage();
    return QStringLiteral("Avahi %1: %2").arg(method, message);
}

// Makes one call and throws MdnsError for anything but a proper reply, a timeout included. The
// parameters are taken by value because the coroutine can outlive the caller's temporaries while
// it is suspended.
QCoro::Task<QDBusMessage> call(QDBusConnection bus, QString service, QString path,
                               QString interface, QString method, QVariantList arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusPendingCall pending = bus.asyncCall(message, callTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw MdnsError(describe(method, reply).toStdString());
    co_return reply;
}

// Frees an entry group without waiting for the answer: the records are withdrawn by the daemon,
// and a daemon that is gone has withdrawn them already.
void freeGroup(const QDBusConnection& bus, const QString& owner, const QString& path)
{
    bus.send(QDBusMessage::createMethodCall(owner, path, groupInterface, QStringLiteral("Free")));
}

// Builds the TXT argument as a D-Bus array of byte arrays: key "v" with value "1" becomes the
// bytes "v=1". Declaring the element type up front gives an empty list the right signature too.
QVariant txtRecord(const QList<MdnsTxtEntry>& entries)
{
    QDBusArgument record;
    record.beginArray(QMetaType::fromType<QByteArray>());
    for (const MdnsTxtEntry& entry : entries)
        record << entry.key + '=' + entry.value;
    record.endArray();
    return QVariant::fromValue(record);
}

} // namespace

AvahiBroadcaster::AvahiBroadcaster(QDBusConnection bus, QObject* parent)
    : MdnsBroadcaster(parent)
    , _bus(std::move(bus))
    , _watcher(new QDBusServiceWatcher(avahiName, _bus,
                                       QDBusServiceWatcher::WatchForRegistration
                                           | QDBusServiceWatcher::WatchForUnregistration,
                                       this))
{
    connect(_watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            &AvahiBroadcaster::_onDaemonGone);
    connect(_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        // A daemon that starts while nothing is wanted, for instance after withdraw(), is left
        // alone.
        if (_wanted)
            _announceInBackground();
    });
}

AvahiBroadcaster::~AvahiBroadcaster()
{
    // A destructor cannot await, so the group is freed without waiting for the answer. Flows still
    // suspended find out through their QPointer.
    _dropGroup();
}

QCoro::Task<void> AvahiBroadcaster::publish(MdnsAnnouncement announcement)
{
    // Checked before anything is stored, so a bad port leaves the previous announcement in place.
    if (announcement.port < 0 || announcement.port > 65535)
        throw MdnsError(
            QStringLiteral("port %1 is not a TCP port").arg(announcement.port).toStdString());
    _wanted = std::move(announcement);
    co_await _announce();
}

QCoro::Task<void> AvahiBroadcaster::withdraw()
{
    // Raising the generation first stops flows in progress. One that is just having a group
    // created will free that group itself, so returning early without a group leaves nothing
    // behind.
    ++_generation;
    _wanted.reset();
    _waitingForServer = false;
    if (!_group)
        co_return;
    // Everything the call needs is copied and the group is cleared before waiting, so no member is
    // touched afterwards and the broadcaster may be destroyed meanwhile.
    const QDBusConnection bus = _bus;
    const QString owner = _group->service();
    const QString path = _group->path();
    _group.reset();
    try {
        co_await call(bus, owner, path, groupInterface, QStringLiteral("Free"));
    } catch (const MdnsError&) {
        // A daemon that went away took the records with it: nothing is left to withdraw.
    }
}

QCoro::Task<bool> AvahiBroadcaster::_announce()
{
    const quint64 generation = ++_generation;
    const Lifetime::Watch alive = _lifetime.watch();
    _dropGroup();
    _waitingForServer = false;
    _renames = 0;
    _currentName = _wanted->name;
    const QDBusConnection bus = _bus;
    try {
        const QVariantList wantedName {avahiName};
        const QDBusMessage owner = co_await alive(
            call(bus, busName, busPath, busName, QStringLiteral("GetNameOwner"), wantedName));
        if (!_isCurrent(generation))
            co_return false;
        const QString daemon = owner.arguments().value(0).toString();
        _watchServer(daemon);

        const QDBusMessage state = co_await alive(
            call(bus, daemon, QStringLiteral("/"), serverInterface, QStringLiteral("GetState")));
        if (!_isCurrent(generation))
            co_return false;
        if (state.arguments().value(0).toInt() != serverState::running) {
            // Services added while the daemon still establishes its host name would be
            // withdrawn with it; they go out when the daemon reports that it runs.
            _waitingForServer = true;
            co_return false;
        }

        // Not through the watch: a group made for a flow that nobody wants any more is freed
        // from this frame's own copies.
        const QDBusMessage created = co_await call(
            bus, daemon, QStringLiteral("/"), serverInterface, QStringLiteral("EntryGroupNew"));
        const QString path = qdbus_cast<QDBusObjectPath>(created.arguments().value(0)).path();
        if (!alive.alive() || !_isCurrent(generation)) {
            freeGroup(bus, daemon, path);
            if (!alive.alive())
                throw ObjectGone();
            co_return false;
        }
        _group = std::make_unique<AvahiEntryGroupProxy>(daemon, path, bus);
        connect(_group.get(), &AvahiEntryGroupProxy::StateChanged, this,
                [this, group = _group.get()](int state, const QString& error) {
                    if (group == _group.get())
                        _onGroupState(state, error);
                });
        co_await alive(_addAndCommit(generation, _currentName));
        co_return _isCurrent(generation);
    } catch (const MdnsError&) {
        if (!alive.alive())
            throw ObjectGone();
        // A flow that was overtaken leaves reporting to the newer one.
        if (!_isCurrent(generation))
            co_return false;
        throw;
    }
}

void AvahiBroadcaster::_announceInBackground()
{
    detach(QStringLiteral("Announcing the service again"), _republish());
}

QCoro::Task<void> AvahiBroadcaster::_republish()
{
    const Lifetime::Watch alive = _lifetime.watch();
    try {
        const bool announced = co_await alive(_announce());
        if (announced)
            emit republished(_currentName);
    } catch (const MdnsError& error) {
        emit failed(QString::fromStdString(error.what()));
    }
}

QCoro::Task<void> AvahiBroadcaster::_addAndCommit(quint64 generation, QString name)
{
    const Lifetime::Watch alive = _lifetime.watch();
    const QDBusConnection bus = _bus;
    const QString owner = _group->service();
    const QString path = _group->path();
    const QVariantList service {anyInterface,
                                anyProtocol,
                                0u,
                                name,
                                _wanted->type,
                                QString(),
                                QString(),
                                QVariant::fromValue(static_cast<quint16>(_wanted->port)),
                                txtRecord(_wanted->txt)};
    co_await alive(call(bus, owner, path, groupInterface, QStringLiteral("AddService"), service));
    if (!_isCurrent(generation))
        co_return;
    co_await alive(call(bus, owner, path, groupInterface, QStringLiteral("Commit")));
}

QCoro::Task<void> AvahiBroadcaster::_rename(quint64 generation)
{
    const Lifetime::Watch alive = _lifetime.watch();
    const QDBusConnection bus = _bus;
    try {
        if (++_renames > maxRenames)
            throw MdnsError(QStringLiteral("no free instance name after %1 attempts")
                                .arg(maxRenames)
                                .toStdString());
        const QString from = _currentName;
        const QVariantList taken {from};
        const QDBusMessage alternative
            = co_await alive(call(bus, _group->service(), QStringLiteral("/"), serverInterface,
                                  QStringLiteral("GetAlternativeServiceName"), taken));
        if (!_isCurrent(generation))
            co_return;
        _currentName = alternative.arguments().value(0).toString();
        emit renamed(from, _currentName);
        co_await alive(
            call(bus, _group->service(), _group->path(), groupInterface, QStringLiteral("Reset")));
        if (!_isCurrent(generation))
            co_return;
        co_await alive(_addAndCommit(generation, _currentName));
    } catch (const MdnsError& error) {
        if (_isCurrent(generation))
            emit failed(QString::fromStdString(error.what()));
    }
}

void AvahiBroadcaster::_watchServer(const QString& owner)
{
    // The proxy is kept while the daemon is the same. A restarted daemon has another unique name
    // and needs a new one.
    if (_server && _server->service() == owner)
        return;
    _server = std::make_unique<AvahiServerProxy>(owner, _bus);
    connect(_server.get(), &AvahiServerProxy::StateChanged, this,
            &AvahiBroadcaster::_onServerState);
}

void AvahiBroadcaster::_onServerState(int state, const QString& error)
{
    if (!_wanted)
        return;
    switch (state) {
    case serverState::running:
        // With a group in place and nothing waiting, the report changes nothing. Without a group,
        // a new announcement starts and overtakes one that may still be under way.
        if (_waitingForServer || !_group)
            _announceInBackground();
        break;
    case serverState::registering:
    case serverState::collision:
        // The daemon is changing its host name; records announced under the old one are
        // withdrawn, and the service is announced anew once the daemon runs again.
        ++_generation;
        _dropGroup();
        _waitingForServer = true;
        break;
    case serverState::failure:
        emit failed(QStringLiteral("the Avahi daemon failed: %1").arg(error));
        break;
    default:
        break;
    }
}

void AvahiBroadcaster::_onGroupState(int state, const QString& error)
{
    if (state == groupState::collision)
        detach(QStringLiteral("Renaming the announced service"), _rename(_generation));
    else if (state == groupState::failure)
        emit failed(
            QStringLiteral("the Avahi daemon could not announce the service: %1").arg(error));
}

void AvahiBroadcaster::_onDaemonGone()
{
    ++_generation;
    // The group is only forgotten, not freed through _dropGroup(), as the daemon that would
    // receive the call is gone. The wanted announcement stays, so the service watcher can announce
    // it when a daemon registers again.
    _group.reset();
    _server.reset();
    _waitingForServer = false;
    if (_wanted)
        emit responderLost();
}

void AvahiBroadcaster::_dropGroup()
{
    if (!_group)
        return;
    freeGroup(_bus, _group->service(), _group->path());
    _group.reset();
}

} // namespace tessaril

#include "mdns_broadcaster.moc"
