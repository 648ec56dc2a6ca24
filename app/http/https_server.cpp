#include "http/https_server.h"

#include "http/connection.h"
#include "http/errors.h"

#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaril::http {

namespace {

constexpr int listenBacklog = 128;

// Opens the listening socket by hand rather than through QTcpServer::listen(), which reports a
// failed bind only as Qt's own error enum: the caller needs the errno to tell "address in use"
// apart from everything else.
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

} // namespace

struct HttpsServer::CloseWait
{
    HttpsServer& server;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { server._closers.push_back(handle); }
    void await_resume() const noexcept { }
};

HttpsServer::HttpsServer(QSslConfiguration tls, Handler handler, ServerLimits limits,
                         QObject* parent)
    : QObject(parent)
    , _listener(new QSslServer(this))
    , _limits(limits)
    , _handler(std::make_shared<const Handler>(std::move(handler)))
{
    // Qt reads without limit when the size is 0, and a body piece must not be empty.
    _limits.readBufferSize = std::max<qint64>(_limits.readBufferSize, 16 * 1024);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    _listener->setSslConfiguration(tls);
    _listener->setHandshakeTimeout(static_cast<int>(_limits.handshakeTimeout.count()));
    // Connections still in their handshake count as pending; this bounds them too.
    _listener->setMaxPendingConnections(_limits.maxConnections);
    connect(_listener, &QTcpServer::pendingConnectionAvailable, this, &HttpsServer::_acceptPending);
}

HttpsServer::~HttpsServer()
{
    for (Connection* connection : std::exchange(_connections, {})) {
        connection->detach();
        connection->abort();
    }
    // A close() in progress must still finish; it sees that the server is gone.
    for (std::coroutine_handle<> closer : std::exchange(_closers, {}))
        QTimer::singleShot(0, [closer] { closer.resume(); });
}

void HttpsServer::listen(const QHostAddress& address, quint16 port)
{
    if (isListening())
        throw std::logic_error("the HTTPS server is already listening");
    const int fd = openListeningSocket(address, port);
    if (!_listener->setSocketDescriptor(fd)) {
        ::close(fd);
        throw SocketError(EINVAL, _listener->errorString().toStdString());
    }
    _closing = false;
}

quint16 HttpsServer::port() const
{
    return _listener->isListening() ? _listener->serverPort() : 0;
}

bool HttpsServer::isListening() const
{
    return _listener->isListening();
}

QCoro::Task<void> HttpsServer::close()
{
    _listener->close();
    _closing = true;
    for (Connection* connection : std::vector(_connections.begin(), _connections.end()))
        connection->closeWhenIdle();
    if (_connections.empty())
        co_return;

    const QPointer<HttpsServer> self(this);
    QTimer grace;
    grace.setSingleShot(true);
    connect(&grace, &QTimer::timeout, this, &HttpsServer::_resumeClosers);
    grace.start(_limits.closeGrace);
    while (self && !_connections.empty() && grace.isActive())
        co_await CloseWait {*this};
    if (!self)
        co_return;
    for (Connection* connection : std::vector(_connections.begin(), _connections.end()))
        connection->abort();
    // A cut request's handler still runs to its end on its failed reads, and what it leaves
    // behind (a partial upload) must be cleaned up before the server counts as closed.
    grace.start(_limits.closeGrace);
    while (self && !_connections.empty() && grace.isActive())
        co_await CloseWait {*this};
}

void HttpsServer::_acceptPending()
{
    while (_listener->hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(_listener->nextPendingConnection());
        if (!socket)
            continue;
        if (_closing || openConnections() >= _limits.maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new Connection(socket, _limits, _handler, this);
        _connections.insert(connection);
        connection->start();
    }
}

void HttpsServer::_connectionEnded(Connection* connection)
{
    _connections.erase(connection);
    if (_connections.empty() && !_closers.empty())
        QMetaObject::invokeMethod(this, &HttpsServer::_resumeClosers, Qt::QueuedConnection);
}

void HttpsServer::_resumeClosers()
{
    // Resuming a closer may destroy this server; only the local list is touched afterwards.
    for (std::coroutine_handle<> closer : std::exchange(_closers, {}))
        closer.resume();
}

} // namespace tessaril::http
