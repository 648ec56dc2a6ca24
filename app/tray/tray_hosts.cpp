#include "tray/tray_hosts.h"

#include <QDBusAbstractInterface>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>

#if defined(TESSARIL_XEMBED_TRAYS)
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <cstdlib>
#include <functional>
#include <vector>
#include <xcb/xcb.h>
#endif

namespace tessaril {

// Relays the watcher's D-Bus signals as Qt signals, which must carry the D-Bus members' own
// names. Bound to the watcher's unique bus name, so that a watcher that takes the name later is
// asked afresh rather than heard as this one.
class StatusNotifierWatcherProxy final : public QDBusAbstractInterface
{
    Q_OBJECT

public:
    StatusNotifierWatcherProxy(const QString& owner, const QDBusConnection& bus)
        : QDBusAbstractInterface(owner, QStringLiteral("/StatusNotifierWatcher"),
                                 "org.kde.StatusNotifierWatcher", bus, nullptr)
    {
    }

signals:
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();
};

#if defined(TESSARIL_XEMBED_TRAYS)

// The XEmbed trays of an X display: a tray owns the selection _NET_SYSTEM_TRAY_S{screen} and,
// when it takes it, announces itself to the root window with a MANAGER message, which Qt's
// connection receives (it listens to the root window's structure events for its own tray).
class XEmbedTrays final : public QAbstractNativeEventFilter
{
public:
    // Null when the program does not run on X11.
    static std::unique_ptr<XEmbedTrays> onThisDisplay(std::function<void()> appeared)
    {
        const auto* x11
            = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->connection())
            return nullptr;
        return std::unique_ptr<XEmbedTrays>(
            new XEmbedTrays(x11->connection(), std::move(appeared)));
    }

    ~XEmbedTrays() override
    {
        if (QCoreApplication* application = QCoreApplication::instance())
            application->removeNativeEventFilter(this);
    }
    XEmbedTrays(const XEmbedTrays&) = delete;
    XEmbedTrays& operator=(const XEmbedTrays&) = delete;

    bool present() const
    {
        for (const xcb_atom_t selection : _selections) {
            const Reply<xcb_get_selection_owner_reply_t> owner(
                xcb_get_selection_owner_reply(
                    _connection, xcb_get_selection_owner(_connection, selection), nullptr),
                &std::free);
            if (owner && owner->owner != XCB_WINDOW_NONE)
                return true;
        }
        return false;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The high bit marks events sent by another client, as a tray's announcement is.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->type == _manager && client->format == 32) {
            for (const xcb_atom_t selection : _selections) {
                if (client->data.data32[1] == selection)
                    _appeared();
            }
        }
        return false;
    }

private:
    template<typename T>
    using Reply = std::unique_ptr<T, decltype(&std::free)>;

    XEmbedTrays(xcb_connection_t* connection, std::function<void()> appeared)
        : _connection(connection)
        , _manager(_atom("MANAGER"))
        , _appeared(std::move(appeared))
    {
        const int screens = xcb_setup_roots_length(xcb_get_setup(_connection));
        for (int screen = 0; screen < screens; ++screen)
            _selections.push_back(_atom("_NET_SYSTEM_TRAY_S" + QByteArray::number(screen)));
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    xcb_atom_t _atom(const QByteArray& name) const
    {
        const Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(_connection,
                                  xcb_intern_atom(_connection, 0,
                                                  static_cast<uint16_t>(name.size()),
                                                  name.constData()),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_connection_t* _connection;
    xcb_atom_t _manager;
    std::vector<xcb_atom_t> _selections;
    std::function<void()> _appeared;
};

#else

class XEmbedTrays
{
public:
    static bool present() { return false; }
};

#endif

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

// How long start-up waits for the watcher's first answer; Qt, which asks the same when it makes
// the icon, would wait as long.
constexpr int firstAnswerTimeoutMs = 2000;
constexpr int answerTimeoutMs = 10000;

QDBusMessage hostQuestion(const QString& owner)
{
    QDBusMessage question = QDBusMessage::createMethodCall(
        owner, QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    question.setArguments({watcherService, QStringLiteral("IsStatusNotifierHostRegistered")});
    return question;
}

// A watcher that cannot say counts as one without a host.
bool hostRegistered(const QDBusMessage& answer)
{
    return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
        && answer.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

} // namespace

TrayHosts::TrayHosts(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , _bus(bus)
{
}

TrayHosts::~TrayHosts() = default;

bool TrayHosts::followed()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    const QString platform = QGuiApplication::platformName();
#if defined(TESSARIL_XEMBED_TRAYS)
    if (platform == QLatin1String("xcb"))
        return true;
#endif
    return platform.startsWith(QLatin1String("wayland"));
#else
    return false;
#endif
}

void TrayHosts::start()
{
    if (_watcher)
        return;
#if defined(TESSARIL_XEMBED_TRAYS)
    // Queued: the icon is not made from inside the handling of an X event.
    _xembed = XEmbedTrays::onThisDisplay(
        [this] { QMetaObject::invokeMethod(this, &TrayHosts::changed, Qt::QueuedConnection); });
#endif
    if (!_bus.isConnected())
        return;
    _watcher = new QDBusServiceWatcher(watcherService, _bus,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(
        _watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString&, const QString& owner) { _onWatcherOwner(owner); });
    // Start-up waits for the first answer, so that it knows whether the icon shows.
    const QDBusReply<QString> owner = _bus.interface()->serviceOwner(watcherService);
    if (!owner.isValid())
        return;
    _follow(owner.value());
    _statusNotifierHost = hostRegistered(
        _bus.call(hostQuestion(owner.value()), QDBus::Block, firstAnswerTimeoutMs));
}

bool TrayHosts::xembedTray() const
{
    return _xembed && _xembed->present();
}

void TrayHosts::_onWatcherOwner(const QString& owner)
{
    if (_proxy && _proxy->service() == owner)
        return;
    _follow(owner);
    if (_proxy)
        _askHost();
    else
        _setStatusNotifierHost(false);
}

void TrayHosts::_follow(const QString& owner)
{
    // Answers of a watcher that has gone no longer count.
    ++_question;
    _proxy.reset();
    if (owner.isEmpty())
        return;
    _proxy = std::make_unique<StatusNotifierWatcherProxy>(owner, _bus);
    connect(_proxy.get(), &StatusNotifierWatcherProxy::StatusNotifierHostRegistered, this,
            &TrayHosts::_askHost);
    // Another host may still be registered.
    connect(_proxy.get(), &StatusNotifierWatcherProxy::StatusNotifierHostUnregistered, this,
            &TrayHosts::_askHost);
}

void TrayHosts::_askHost()
{
    if (!_proxy)
        return;
    const quint64 question = ++_question;
    auto* answer = new QDBusPendingCallWatcher(
        _bus.asyncCall(hostQuestion(_proxy->service()), answerTimeoutMs), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this,
            [this, question](QDBusPendingCallWatcher* answered) {
                answered->deleteLater();
                if (question == _question)
                    _setStatusNotifierHost(hostRegistered(answered->reply()));
            });
}

void TrayHosts::_setStatusNotifierHost(bool registered)
{
    if (registered == _statusNotifierHost)
        return;
    _statusNotifierHost = registered;
    emit changed();
}

} // namespace tessaril

#include "tray_hosts.moc"
