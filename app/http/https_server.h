#pragma once

#include "http/pipeline.h"
#include "http/request_reader.h"
#include "services/lifetime.h"

#include <QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

namespace tessaril::http {

class Connection;
class Listener;
class TlsContext;

// How much a client may take of the server. The defaults suit phones on a home network; tests
// shorten the times.
struct ServerLimits
{
    // Largest request head (request line and header fields).
    qsizetype headLimit = RequestReader::defaultHeadLimit;
    // From TCP accept to the end of the TLS handshake. A phone on the local network needs a
    // fraction of a second; what takes longer is a client that holds a slot without talking.
    std::chrono::milliseconds handshakeTimeout {5'000};
    // The same while more than half the connection slots are taken, so that silent clients give
    // their slots back quickly when they are scarce.
    std::chrono::milliseconds busyHandshakeTimeout {1'000};
    // From the end of one answer (or the handshake) to the end of the next request's head, so
    // that clients sending nothing, or trickling a head byte by byte, are let go.
    std::chrono::milliseconds idleTimeout {30'000};
    // While more than half the connection slots are taken, how long a request head may take from
    // its first byte before its connection may be closed to make room, as an idle one is. A
    // phone's head comes in one or two packets; one that drips in byte by byte would otherwise
    // hold its slot for the whole idleTimeout. Closed only when a slot is wanted, so a slow head
    // is still served while none is.
    std::chrono::milliseconds busyHeadTimeout {1'000};
    // Longest wait for the next byte of a body that a handler is reading.
    std::chrono::milliseconds bodyStallTimeout {60'000};
    // Connections held at the same time, in all and from one peer address (handshakes
    // included). When a new connection finds either full, the connection waited on the longest
    // of those that can go is closed to make room: in its handshake, or kept alive between
    // requests with nothing of the next one received, or (while more than half the slots are
    // taken) with the next head arriving for longer than busyHeadTimeout. It is one of the same
    // address when that address has its share; only when none can go is the new one closed
    // instead.
    int maxConnections = 256;
    int maxConnectionsPerPeer = 32;
    // Decrypted bytes buffered per connection; also the largest body piece handed to a handler.
    // When a handler does not read, the rest waits in the kernel and the client is slowed down.
    // Small enough that a piece is still in the CPU cache when it is written to the file, even
    // with many uploads at once; larger pieces cost more CPU per byte, not less.
    qint64 readBufferSize = 256LL * 1024;
    // After answering a request whose body was not read, how long what the client still sends
    // is discarded before closing, so that the answer is not lost to a connection reset.
    std::chrono::milliseconds lingerTimeout {2'000};
    // How long close() lets requests in flight finish before it cuts their connections.
    std::chrono::milliseconds closeGrace {5'000};
    // How long accepting pauses when accept() fails (out of file descriptors, most likely).
    std::chrono::milliseconds acceptPause {100};
};

// Where the server tells what goes wrong that no answer shows: an identity it cannot serve TLS
// with, accepting that fails, a connection that breaks, an answer it had to mend. Each warning is
// one line; text from the network in it is escaped. A handler's failure is no warning: the
// pipeline sees it, and the server writes it to the standard error output only.
using WarningSink = std::function<void(const QString& warning)>;

// The HTTPS listener: accepts TCP connections, makes the TLS handshake on each and serves HTTP/1.1
// requests on them, one coroutine per connection on the caller's event loop, each request
// through `handler`.
//
// Every accepted connection holds a slot from accept on, so clients that never start TLS count
// and are let go like any other (see ServerLimits).
//
// Requests on a connection are served one after another (keep-alive, pipelining). The server
// writes each answer with its Date, Content-Length and Connection headers in one write; it
// answers unparseable requests 400 "Bad Request" and handler failures 500 "Internal Server
// Error" by itself, and closes a connection after any answer that leaves part of a request body
// unread. The object may be destroyed at any time; connections still open are then cut. Its
// warnings go to `warnings`, or to qWarning when none is given.
class HttpsServer : public QObject
{
    Q_OBJECT

public:
    // `tls` needs a local certificate and private key; client certificates are never requested.
    HttpsServer(const QSslConfiguration& tls, Handler handler, const ServerLimits& limits = {},
                WarningSink warnings = {}, QObject* parent = nullptr);
    ~HttpsServer() override;

    // Binds and listens on `address` at `port` (0: the system picks a free port). Throws
    // SocketError with the operating system's error code when the socket cannot be bound or
    // put into listening state, and std::logic_error when already listening. Warns once it
    // listens when its TLS identity cannot be served (every handshake then fails).
    void listen(const QHostAddress& address, quint16 port);
    // The port really bound; 0 when not listening.
    quint16 port() const;
    bool isListening() const;
    // Stops accepting connections at once. Idle connections are closed; requests in flight are
    // answered (their connections close afterwards) for up to closeGrace, then cut. Completes
    // when every connection has ended; the handlers of cut requests are given up to another
    // closeGrace to finish.
    QCoro::Task<void> close();

    // Connections holding a slot, handshakes included.
    int openConnections() const { return static_cast<int>(_connections.size()); }
    const ServerLimits& limits() const { return _limits; }

private:
    friend class Connection;
    friend class Listener;
    struct CloseWait;

    void _accept(qintptr descriptor);
    bool _makeRoom(const QHostAddress& peer);
    bool _closeLongestWaiting(const QHostAddress* peer);
    bool _mayMakeRoom(const Connection& connection,
                      std::chrono::steady_clock::time_point now) const;
    void _release(Connection* connection);
    bool _isBusy() const;
    std::chrono::milliseconds _handshakeTimeout() const;
    void _connectionEnded(Connection* connection);
    void _resumeClosers();
    void _warn(const QString& warning) const;

    // Set while listening.
    std::unique_ptr<Listener> _listener;
    // Built once from the configuration; every connection's TLS comes from it.
    std::unique_ptr<TlsContext> _tls;
    ServerLimits _limits;
    std::shared_ptr<const Handler> _handler;
    WarningSink _warnings;
    std::unordered_set<Connection*> _connections;
    QHash<QHostAddress, int> _connectionsPerPeer;
    std::vector<std::coroutine_handle<>> _closers;
    Lifetime _lifetime;
    bool _closing = false;
};

} // namespace tessaril::http
