#pragma once

#include "http/https_server.h"
#include "http/request.h"
#include "http/request_reader.h"
#include "http/tls_stream.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

struct ssl_ctx_st;

namespace tessaril::http {

// True for an IPv6 address in ::ffff:0:0/96, the form an IPv4 peer takes on a dual-stack socket.
// (QHostAddress::toIPv4Address() also converts "::", so it cannot tell.)
bool isIpv4Mapped(const QHostAddress& address);
// `address` with an IPv4-mapped address given as plain IPv4.
QHostAddress plainAddress(const QHostAddress& address);

// One accepted connection of HttpsServer, from its TLS handshake on, and the coroutine that
// serves its requests. Part of the server; nothing else creates one.
//
// The coroutine suspends on a single wake-up point that the socket's readiness and the deadline
// timer resume, and it suspends only after the socket said it cannot go on (nothing to read, no
// room to write), which is what makes the stream watch the socket; it re-checks everything after
// each resumption, so a wake-up can never be lost or misread. Resumption always comes from the
// event loop, never from inside a caller's stack (the server's close or destructor). The object
// deletes itself when the coroutine ends.
class Connection final : public QObject, public BodySource
{
    Q_OBJECT

public:
    // `descriptor` is a freshly accepted, non-blocking socket, which the connection owns; it
    // makes the server side of the handshake with `context` (null: the handshake fails).
    Connection(int descriptor, ssl_ctx_st* context, const QHostAddress& peer,
               const ServerLimits& limits, std::shared_ptr<const Handler> handler,
               HttpsServer* server);
    ~Connection() override;

    // Starts the handshake, then serving; the connection deletes itself when done.
    void start();
    // Closes the connection now if it waits for a request, else after the current answer.
    void closeWhenIdle();
    // Cuts the connection. A handler still running finishes, but its body reads fail and its
    // answer is dropped.
    void abort() override;
    // The server is going away, or no longer counts this connection: never call back into it.
    void detach() { _server = nullptr; }

    const QHostAddress& peer() const { return _peerAddress; }
    // No request in progress: in the handshake, or kept alive with nothing of the next request
    // received. Such a connection may be closed to make room without losing anything.
    bool isIdle() const;
    // When the connection began to wait for its next request (accepted, or done with its last).
    std::chrono::steady_clock::time_point idleSince() const { return _idleSince; }
    // While part of the next request's head has come and the rest has not: since when. That is
    // from its first byte, or from the end of the last answer when the head had begun before.
    // A request is in progress only once its head is complete.
    std::optional<std::chrono::steady_clock::time_point> headArrivingSince() const
    {
        if (_aborted || _closing || _phase != Phase::waitingForHead)
            return std::nullopt;
        return _headSince;
    }
    // The server's handshake time changed with the number of connections it holds.
    void handshakeTimeoutChanged();

    QCoro::Task<std::optional<QByteArray>> readChunk() override;
    QCoro::Task<void> drain() override;

private:
    struct Wait;
    enum class Phase { handshake, waitingForHead, busy };

    QCoro::Task<void> _run();
    QCoro::Task<bool> _handshake();
    QCoro::Task<void> _serve();
    QCoro::Task<void> _close(bool linger);
    Wait _waitUntil(const QDeadlineTimer& deadline);
    Wait _yieldTurn();
    void _wake();
    void _scheduleWake();

    bool _isOpen() const;
    bool _bodyHasArrived() const;
    bool _bodyEndsNow();
    void _sendContinue();
    qint64 _pendingOutput() const;
    // Feeds the reader with what has arrived, up to `size` bytes; false when nothing has.
    bool _feedReader(qint64 size);
    [[noreturn]] void _failBody(const QString& reason);
    // To the server's warnings while it holds this connection, else to qWarning.
    void _warn(const QString& warning) const;

    std::unique_ptr<TlsStream> _tls;
    // Where bytes that go to the request reader (heads, chunked bodies) are decrypted into.
    QByteArray _scratch;
    ServerLimits _limits;
    std::shared_ptr<const Handler> _handler;
    QPointer<HttpsServer> _server;
    QHostAddress _peerAddress;
    std::optional<QHostAddress> _peer;
    RequestReader _reader;
    Phase _phase = Phase::handshake;
    std::chrono::steady_clock::time_point _acceptedAt;
    std::chrono::steady_clock::time_point _idleSince;
    std::optional<std::chrono::steady_clock::time_point> _headSince;
    QTimer _deadline;
    // When _deadline fires while it is active.
    QDeadlineTimer _armedFor;
    // Bytes read since the coroutine last waited or let the event loop take a turn.
    qint64 _readSinceWait = 0;
    std::coroutine_handle<> _waiter;
    bool _wakeScheduled = false;
    bool _aborted = false;
    bool _closing = false;

    // The request being served.
    bool _bodyEnded = true;
    bool _expectsContinue = false;
    bool _continueSent = false;
    bool _reading = false;
    QString _bodyError;
};

} // namespace tessaril::http
