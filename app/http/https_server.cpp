#include "http/https_server.h"

#include "http/connection.h"
#include "http/errors.h"
#include "http/tls_context.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaril::http {

namespace {

constexpr int listenBacklog = 128;

// Opens the listening socket by hand rather than through QTcpServer::listen(), which reports a
// failed bind only as Qt's own error enum: the caller needs the errno to tell "address in use"
// apart from everything else. (Accepting is done by hand too; see Listener.)
int openListeningSocket(const QHostAddress& address, quint16 port)
{
    sockaddr_storage storage {};
    socklen_t length = 0;
    int family = AF_INET6;
    int v6Only = 1;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        family = AF_INET;
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        ipv4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    } else {
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        if (address == QHostAddress::Any) {
            ipv6->sin6_addr = in6addr_any;
            v6Only = 0;
        } else {
            // An IPv4-mapped address is only reachable when the socket also speaks IPv4.
            v6Only = isIpv4Mapped(address) ? 0 : 1;
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&ipv6->sin6_addr, &bytes, sizeof(bytes));
            if (const QString scope = address.scopeId(); !scope.isEmpty()) {
                bool numeric = false;
                const uint index = scope.toUInt(&numeric);
                ipv6->sin6_scope_id
                    = numeric ? index : if_nametoindex(scope.toLatin1().constData());
            }
        }
        length = sizeof(sockaddr_in6);
    }

    const int fd = ::socket(family, SOCK_STREAM, 0);
    if (fd < 0)
        throw SocketError(errno);
    const auto fail = [fd]() {
        const int error = errno;
        ::close(fd);
        throw SocketError(error);
    };
    const int on = 1;
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0 || ::fcntl(fd, F_SETFL, O_NONBLOCK) < 0
        || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0)
        fail();
    if (family == AF_INET6
        && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof(v6Only)) < 0)
        fail();
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) < 0)
        fail();
    if (::listen(fd, listenBacklog) < 0)
        fail();
    return fd;
}

// The peer of an accepted socket; nullopt when it has already gone.
std::optional<QHostAddress> peerOf(int descriptor)
{
    sockaddr_storage address {};
    socklen_t length = sizeof(address);
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::nullopt;
    return QHostAddress(reinterpret_cast<const sockaddr*>(&address));
}

} // namespace

// Accepts connections on the listening socket and hands each to the server as a bare descriptor,
// so that the server counts it from the first moment. (QSslServer keeps connections in their
// handshake to itself, where no limit of ours sees them; and when the process is out of file
// descriptors, QTcpServer tries accept() again at once, at full CPU, until one is free.)
class Listener final : public QObject
{
    Q_OBJECT

public:
    Listener(HttpsServer& server, int fd)
        : _server(server)
        , _fd(fd)
        , _notifier(fd, QSocketNotifier::Read)
    {
        connect(&_notifier, &QSocketNotifier::activated, this, &Listener::_acceptSome);
        _pause.setSingleShot(true);
        connect(&_pause, &QTimer::timeout, this, [this] { _notifier.setEnabled(true); });
    }
    ~Listener() override
    {
        _notifier.setEnabled(false);
        ::close(_fd);
    }

    quint16 port() const
    {
        sockaddr_storage address {};
        socklen_t length = sizeof(address);
        if (::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 0;
        if (address.ss_family == AF_INET)
            return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    }

private:
    void _acceptSome()
    {
        // A few at a time, so that a flood of connections does not hold up the ones already
        // being served; the notifier calls again while more wait.
        for (int i = 0; i < acceptBatch; ++i) {
            // accept4() would save the two fcntl() calls, but exists on Linux only.
            const int descriptor = ::accept(_fd, nullptr, nullptr);
            if (descriptor >= 0) {
                ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
                ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
                _failing = false;
                _server._accept(descriptor);
                continue;
            }
            switch (errno) {
            case EAGAIN:
#if EWOULDBLOCK != EAGAIN
            case EWOULDBLOCK:
#endif
                return;
            // The connection failed before it was taken, or the call was interrupted: the next.
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
            case ENETDOWN:
            case ENOPROTOOPT:
            case EHOSTDOWN:
#ifdef ENONET
            case ENONET:
#endif
            case EHOSTUNREACH:
            case ENETUNREACH:
            case EOPNOTSUPP:
                continue;
            default:
                _pauseAfter(errno);
                return;
            }
        }
    }

    // Out of file descriptors or memory, most likely: the connections wait in the backlog while
    // accepting pauses a moment, and an idle connection makes room.
    void _pauseAfter(int error)
    {
        if (!_failing) {
            _server._warn(QStringLiteral("HTTPS server: accepting a connection failed (%1)")
                              .arg(QString::fromLocal8Bit(std::strerror(error))));
        }
        _failing = true;
        _server._closeLongestWaiting(nullptr);
        _notifier.setEnabled(false);
        _pause.start(_server.limits().acceptPause);
    }

    static constexpr int acceptBatch = 16;

    HttpsServer& _server;
    int _fd;
    QSocketNotifier _notifier;
    QTimer _pause;
    bool _failing = false;
};

struct HttpsServer::CloseWait
{
    HttpsServer& server;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { server._closers.push_back(handle); }
    void await_resume() const noexcept { }
};

HttpsServer::HttpsServer(const QSslConfiguration& tls, Handler handler, const ServerLimits& limits,
                         WarningSink warnings, QObject* parent)
    : QObject(parent)
    , _tls(std::make_unique<TlsContext>(tls))
    , _limits(limits)
    , _handler(std::make_shared<const Handler>(std::move(handler)))
    , _warnings(std::move(warnings))
{
    // A body piece must not be empty, and heads are read in pieces of up to 16 KiB.
    _limits.readBufferSize = std::max<qint64>(_limits.readBufferSize, 16LL * 1024);
    _limits.maxConnections = std::max(_limits.maxConnections, 1);
    _limits.maxConnectionsPerPeer = std::max(_limits.maxConnectionsPerPeer, 1);
}

HttpsServer::~HttpsServer()
{
    _listener.reset();
    for (Connection* connection : std::exchange(_connections, {})) {
        connection->detach();
        connection->abort();
    }
    // A close() in progress must still finish; it sees that the server is gone.
    for (std::coroutine_handle<> closer : std::exchange(_closers, {}))
        QTimer::singleShot(0, QCoreApplication::instance(), [closer] { closer.resume(); });
}

void HttpsServer::listen(const QHostAddress& address, quint16 port)
{
    if (isListening())
        throw std::logic_error("the HTTPS server is already listening");
    _listener = std::make_unique<Listener>(*this, openListeningSocket(address, port));
    _closing = false;
    // Said on listening rather than on construction: a caller that tries port after port, with a
    // new server for each, hears it once.
    if (!_tls->get())
        _warn(QStringLiteral("HTTPS server: TLS cannot be served (%1)").arg(_tls->error()));
}

quint16 HttpsServer::port() const
{
    return _listener ? _listener->port() : 0;
}

bool HttpsServer::isListening() const
{
    return _listener != nullptr;
}

QCoro::Task<void> HttpsServer::close()
{
    _listener.reset();
    _closing = true;
    for (Connection* connection : std::vector(_connections.begin(), _connections.end()))
        connection->closeWhenIdle();
    if (_connections.empty())
        co_return;

    // The destructor wakes every closer, which then finds the server gone and returns.
    const Lifetime::Watch alive = _lifetime.watch();
    QTimer grace;
    grace.setSingleShot(true);
    connect(&grace, &QTimer::timeout, this, &HttpsServer::_resumeClosers);
    grace.start(_limits.closeGrace);
    while (alive.alive() && !_connections.empty() && grace.isActive())
        co_await CloseWait {*this};
    if (!alive.alive())
        co_return;
    for (Connection* connection : std::vector(_connections.begin(), _connections.end()))
        connection->abort();
    // A cut request's handler still runs to its end on its failed reads, and what it leaves
    // behind (a partial upload) must be cleaned up before the server counts as closed.
    grace.start(_limits.closeGrace);
    while (alive.alive() && !_connections.empty() && grace.isActive())
        co_await CloseWait {*this};
}

void HttpsServer::_accept(qintptr descriptor)
{
    const int fd = static_cast<int>(descriptor);
    const std::optional<QHostAddress> address = peerOf(fd);
    if (!address) {
        ::close(fd);
        return;
    }
    const QHostAddress peer = plainAddress(*address);
    if (_closing || !_makeRoom(peer)) {
        ::close(fd);
        return;
    }
    // Answers are written in one piece; Nagle's algorithm would hold each back for the ACK of
    // the previous segment.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));

    const bool wasBusy = _isBusy();
    auto* connection = new Connection(fd, _tls->get(), peer, _limits, _handler, this);
    _connections.insert(connection);
    ++_connectionsPerPeer[peer];
    // Handshakes that began while slots were plentiful get the shorter time from now on too.
    if (!wasBusy && _isBusy()) {
        for (Connection* other : _connections)
            other->handshakeTimeoutChanged();
    }
    connection->start();
}

bool HttpsServer::_makeRoom(const QHostAddress& peer)
{
    if (_connectionsPerPeer.value(peer) >= _limits.maxConnectionsPerPeer
        && !_closeLongestWaiting(&peer))
        return false;
    if (openConnections() >= _limits.maxConnections && !_closeLongestWaiting(nullptr))
        return false;
    return true;
}

bool HttpsServer::_mayMakeRoom(const Connection& connection,
                               std::chrono::steady_clock::time_point now) const
{
    if (connection.isIdle())
        return true;
    // A phone's head comes in one or two packets. One still arriving after that, while slots
    // are scarce, is most likely dripped in to hold its slot; it goes only when the slot is
    // wanted, so that a slow phone is still served while none is.
    const std::optional<std::chrono::steady_clock::time_point> head
        = connection.headArrivingSince();
    return head && _isBusy() && now - *head > _limits.busyHeadTimeout;
}

bool HttpsServer::_closeLongestWaiting(const QHostAddress* peer)
{
    const auto now = std::chrono::steady_clock::now();
    Connection* longest = nullptr;
    for (Connection* connection : _connections) {
        if ((peer && connection->peer() != *peer) || !_mayMakeRoom(*connection, now))
            continue;
        if (!longest || connection->idleSince() < longest->idleSince())
            longest = connection;
    }
    if (!longest)
        return false;
    // The slot is free at once; the connection's own coroutine ends at its next wake-up.
    _release(longest);
    longest->detach();
    longest->abort();
    return true;
}

void HttpsServer::_release(Connection* connection)
{
    if (_connections.erase(connection) == 0)
        return;
    const QHostAddress& peer = connection->peer();
    const int left = _connectionsPerPeer.value(peer) - 1;
    if (left > 0)
        _connectionsPerPeer.insert(peer, left);
    else
        _connectionsPerPeer.remove(peer);
}

bool HttpsServer::_isBusy() const
{
    return openConnections() * 2 > _limits.maxConnections;
}

std::chrono::milliseconds HttpsServer::_handshakeTimeout() const
{
    return _isBusy() ? std::min(_limits.busyHandshakeTimeout, _limits.handshakeTimeout)
                     : _limits.handshakeTimeout;
}

void HttpsServer::_connectionEnded(Connection* connection)
{
    _release(connection);
    if (_connections.empty() && !_closers.empty())
        QMetaObject::invokeMethod(this, &HttpsServer::_resumeClosers, Qt::QueuedConnection);
}

void HttpsServer::_resumeClosers()
{
    // Resuming a closer may destroy this server; only the local list is touched afterwards.
    for (std::coroutine_handle<> closer : std::exchange(_closers, {}))
        closer.resume();
}

void HttpsServer::_warn(const QString& warning) const
{
    if (_warnings)
        _warnings(warning);
    else
        qWarning().noquote() << warning;
}

} // namespace tessaril::http

#include "https_server.moc"
