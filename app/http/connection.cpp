#include "http/connection.h"

#include "http/errors.h"
#include "http/response.h"
#include "text/log_safe.h"

#include <QDateTime>
#include <QDebug>
#include <QLocale>
#include <boost/beast/http/status.hpp>

#include <algorithm>

namespace tessaril::http {

namespace {

// Heads are read in small pieces so that little of a following body lands in the reader's
// buffer, where it would be copied once more before reaching the handler.
constexpr qint64 headReadSize = 16LL * 1024;

// A client that sends faster than the connection takes its bytes never makes it wait; after a
// read buffer's worth without a wait, the connection lets the event loop take a turn (other
// connections, timers, the window) before it reads on. Four buffers' worth held the loop three
// times as long during a large upload.
qint64 turnBudget(const ServerLimits& limits)
{
    return limits.readBufferSize;
}

// While lingering after an answer that left a body unread: a client that sends nothing for
// this long has stopped sending, and closing will not reset the connection under its answer.
constexpr std::chrono::milliseconds lingerQuietGap {250};

QByteArray reasonPhrase(int status)
{
    namespace bhttp = boost::beast::http;
    const bhttp::status known = bhttp::int_to_status(static_cast<unsigned>(status));
    if (known == bhttp::status::unknown)
        return {};
    const auto reason = bhttp::obsolete_reason(known);
    return QByteArray(reason.data(), static_cast<qsizetype>(reason.size()));
}

// IMF-fixdate, formatted once per second: the event loop is the only thread that asks.
QByteArray httpDate()
{
    static qint64 cachedSecond = -1;
    static QByteArray cached;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (const qint64 second = now.toSecsSinceEpoch(); second != cachedSecond) {
        cached = QLocale::c()
                     .toString(now, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                     .toLatin1();
        cachedSecond = second;
    }
    return cached;
}

bool isServerOwnedHeader(const QByteArray& name)
{
    for (const char* owned : {"content-length", "transfer-encoding", "date", "connection"}) {
        if (name.compare(owned, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A name or value that would break the framing (line breaks, NUL, a colon in the name) could
// let text from a request forge headers of the answer.
bool isWritableHeader(const QByteArray& name, const QByteArray& value)
{
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        if (c <= ' ' || c == ':' || c == 0x7f)
            return false;
    }
    for (const char c : value) {
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    }
    return true;
}

bool asksToClose(const Response& response)
{
    const std::optional<QByteArray> connection = response.header("Connection");
    return connection && connection->toLower().contains("close");
}

// `warn` hears of every header of the response that had to be left out.
QByteArray serialize(const Response& response, bool headRequest, bool keepAlive, int version,
                     const WarningSink& warn)
{
    const QByteArray& body = headRequest ? QByteArray() : response.body;
    QByteArray out;
    out.reserve(256 + body.size());
    out += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status)
        + "\r\nDate: " + httpDate() + "\r\n";
    for (const auto& [name, value] : response.headers) {
        if (isServerOwnedHeader(name))
            continue;
        if (!isWritableHeader(name, value)) {
            warn(QStringLiteral("HTTPS server: header left out of the answer: ")
                 + logSafe(QString::fromLatin1(name)));
            continue;
        }
        out += name + ": " + value + "\r\n";
    }
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!keepAlive)
        out += "Connection: close\r\n";
    else if (version < 11)
        out += "Connection: keep-alive\r\n";
    out += "\r\n";
    out += body;
    return out;
}

QString describe(const Request& request)
{
    return logSafe(QString::fromLatin1(request.method()) + QLatin1Char(' ')
                   + QString::fromUtf8(request.target()));
}

} // namespace

bool isIpv4Mapped(const QHostAddress& address)
{
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 0; i < 10; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return bytes[10] == 0xff && bytes[11] == 0xff;
}

QHostAddress plainAddress(const QHostAddress& address)
{
    return isIpv4Mapped(address) ? QHostAddress(address.toIPv4Address()) : address;
}

struct Connection::Wait
{
    Connection& connection;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept
    {
        // One coroutine at a time: the connection's own, or a handler reading the body.
        Q_ASSERT(!connection._waiter);
        connection._waiter = handle;
    }
    void await_resume() const noexcept { }
};

Connection::Connection(int descriptor, ssl_ctx_st* context, const QHostAddress& peer,
                       const ServerLimits& limits, std::shared_ptr<const Handler> handler,
                       HttpsServer* server)
    : _tls(std::make_unique<TlsStream>(descriptor, context, [this] { _wake(); }))
    , _limits(limits)
    , _handler(std::move(handler))
    , _server(server)
    , _peerAddress(peer)
    , _peer(peer.isNull() ? std::nullopt : std::optional(peer))
    , _reader(limits.headLimit)
    , _acceptedAt(std::chrono::steady_clock::now())
    , _idleSince(_acceptedAt)
{
    _deadline.setSingleShot(true);
    connect(&_deadline, &QTimer::timeout, this, &Connection::_wake);
}

Connection::~Connection() = default;

void Connection::start()
{
    // From the event loop, so that no handler ever runs inside the listener's own signal.
    QMetaObject::invokeMethod(
        this, [this] { _run(); }, Qt::QueuedConnection);
}

bool Connection::isIdle() const
{
    if (_aborted || _closing)
        return false;
    // Nothing of a request may wait in the socket either: the coroutine may not have seen yet
    // what arrived since it last looked (the end of the handshake and a request with it). Bytes
    // of an unfinished handshake are no request.
    return _phase != Phase::busy && _reader.isIdle() && !_tls->hasPendingInput();
}

void Connection::handshakeTimeoutChanged()
{
    if (_phase == Phase::handshake)
        _scheduleWake();
}

void Connection::closeWhenIdle()
{
    _closing = true;
    _scheduleWake();
}

void Connection::abort()
{
    if (_aborted)
        return;
    _aborted = true;
    _tls->abort();
    _scheduleWake();
}

QCoro::Task<void> Connection::_run()
{
    try {
        if (co_await _handshake())
            co_await _serve();
    } catch (const std::exception& error) {
        _warn(QStringLiteral("HTTPS connection failed: ")
              + logSafe(QString::fromUtf8(error.what())));
    }
    if (HttpsServer* server = _server.data()) {
        _server = nullptr;
        server->_connectionEnded(this);
    }
    _tls->abort();
    deleteLater();
}

QCoro::Task<bool> Connection::_handshake()
{
    for (;;) {
        if (_aborted || _closing)
            co_return false;
        if (_tls->handshake())
            co_return true;
        if (_tls->state() == TlsStream::State::closed)
            co_return false;
        // Asked afresh at every wake-up: the time is shorter while the server is busy.
        const auto timeout = _server ? _server->_handshakeTimeout() : _limits.handshakeTimeout;
        const QDeadlineTimer deadline(_acceptedAt + timeout);
        if (deadline.hasExpired())
            co_return false;
        co_await _waitUntil(deadline);
    }
}

QCoro::Task<void> Connection::_serve()
{
    const WarningSink warn = [this](const QString& warning) {
        _warn(warning);
    };
    for (;;) {
        _phase = Phase::waitingForHead;
        _idleSince = std::chrono::steady_clock::now();
        _headSince.reset();
        const QDeadlineTimer headDeadline(_limits.idleTimeout);
        RequestReader::Event event;
        while ((event = _reader.next()) == RequestReader::Event::needMore) {
            if (_aborted)
                co_return;
            if (!_headSince && !_reader.isIdle())
                _headSince = std::chrono::steady_clock::now();
            if (_readSinceWait >= turnBudget(_limits)) {
                co_await _yieldTurn();
                continue;
            }
            if (_feedReader(headReadSize))
                continue;
            if (_closing && _reader.isIdle()) {
                co_await _close(false);
                co_return;
            }
            if (!_isOpen())
                co_return;
            if (headDeadline.hasExpired()) {
                co_await _close(false);
                co_return;
            }
            co_await _waitUntil(headDeadline);
        }
        _phase = Phase::busy;
        if (_aborted)
            co_return;
        if (event != RequestReader::Event::head) {
            _tls->write(serialize(Response::text(400, QByteArrayLiteral("Bad Request")), false,
                                  false, 11, warn));
            co_await _close(true);
            co_return;
        }

        RequestHead head = _reader.head();
        _bodyEnded = !head.chunked && head.contentLength.value_or(0) == 0;
        if (_bodyEnded)
            _reader.next();
        _expectsContinue = head.expectsContinue && !_bodyEnded;
        _continueSent = false;
        _bodyError.clear();
        const bool headRequest = head.method.compare("HEAD", Qt::CaseInsensitive) == 0;
        const bool clientKeepsAlive = head.keepAlive;
        const int version = head.version;
        Request request(std::move(head), _peer, this);

        Response response;
        bool failed = false;
        try {
            response = co_await (*_handler)(request);
            if (response.status < 200 || response.status > 999) {
                failed = true;
                _warn(QStringLiteral("HTTPS handler for %1 answered status %2")
                          .arg(describe(request))
                          .arg(response.status));
            }
        } catch (const std::exception& error) {
            // A handler's failure goes to the standard error output only, never to the
            // warnings: the pipeline's own stages see it and log it as the request's line, and
            // a request has one line.
            failed = true;
            qWarning().noquote() << QStringLiteral("HTTPS handler for %1 failed: %2")
                                        .arg(describe(request),
                                             logSafe(QString::fromUtf8(error.what())));
        } catch (...) {
            failed = true;
            qWarning().noquote() << QStringLiteral(
                                        "HTTPS handler for %1 failed with an unknown exception")
                                        .arg(describe(request));
        }
        if (_aborted)
            co_return;
        if (failed)
            response = Response::text(500, QByteArrayLiteral("Internal Server Error"));

        const bool bodyComplete = _bodyEnded || _bodyEndsNow();
        const bool keepAlive = !failed && !_closing && clientKeepsAlive && bodyComplete
            && !asksToClose(response) && _isOpen();
        _tls->write(serialize(response, headRequest, keepAlive, version, warn));
        if (!keepAlive) {
            // A client still sending its body must be given time to see the answer; one that
            // waits for "100 Continue" has sent nothing and stops here.
            const bool clientMaySend = !bodyComplete && _bodyError.isEmpty()
                && (!_expectsContinue || _continueSent || _bodyHasArrived());
            co_await _close(clientMaySend);
            co_return;
        }

        // A client that sends requests without reading the answers must not grow the write buffer.
        const QDeadlineTimer flushDeadline(_limits.idleTimeout);
        while (_pendingOutput() > _limits.readBufferSize) {
            if (_aborted || !_isOpen())
                co_return;
            if (flushDeadline.hasExpired()) {
                _tls->abort();
                co_return;
            }
            co_await _waitUntil(flushDeadline);
        }
    }
}

QCoro::Task<std::optional<QByteArray>> Connection::readChunk()
{
    if (_reading)
        throw ConnectionError("another read of this request body is in progress");
    _reading = true;
    struct ReadingFlag
    {
        bool& flag;
        ~ReadingFlag() { flag = false; }
    } readingFlag {_reading};

    if (_bodyEnded)
        co_return std::nullopt;
    if (!_bodyError.isEmpty())
        throw ConnectionError(_bodyError.toStdString());
    _sendContinue();

    const QDeadlineTimer stall(_limits.bodyStallTimeout);
    for (;;) {
        if (_aborted)
            _failBody(QStringLiteral("the server closed the connection"));
        switch (_reader.next()) {
        case RequestReader::Event::body:
            co_return _reader.takeBody();
        case RequestReader::Event::end:
            _bodyEnded = true;
            co_return std::nullopt;
        case RequestReader::Event::error:
            _failBody(_reader.errorText());
        case RequestReader::Event::head:
        case RequestReader::Event::needMore:
            break;
        }
        if (_readSinceWait >= turnBudget(_limits)) {
            co_await _yieldTurn();
            continue;
        }
        if (const quint64 direct = _reader.unreadBodyLength(); direct > 0) {
            // Decrypted straight into the piece that goes to the handler.
            const auto size = static_cast<qsizetype>(
                std::min(direct, static_cast<quint64>(_limits.readBufferSize)));
            QByteArray chunk(size, Qt::Uninitialized);
            if (const qint64 count = _tls->read(chunk.data(), size); count > 0) {
                _readSinceWait += count;
                chunk.truncate(static_cast<qsizetype>(count));
                _reader.bodyReadDirectly(static_cast<quint64>(count));
                co_return chunk;
            }
        } else if (_feedReader(_limits.readBufferSize)) {
            continue;
        }
        if (!_isOpen())
            _failBody(
                QStringLiteral("the client closed the connection before the end of the body"));
        if (stall.hasExpired())
            _failBody(QStringLiteral("no body data arrived for %1 ms")
                          .arg(_limits.bodyStallTimeout.count()));
        co_await _waitUntil(stall);
    }
}

QCoro::Task<void> Connection::drain()
{
    if (_bodyEnded)
        co_return;
    // The client holds its body back until it is asked for it; the answer will refuse it, and
    // the connection closes after that answer.
    if (_expectsContinue && !_continueSent && !_bodyHasArrived())
        co_return;
    // Not "while (co_await readChunk())": g++ 12 resumes a dangling frame for that form.
    for (;;) {
        const std::optional<QByteArray> chunk = co_await readChunk();
        if (!chunk)
            break;
    }
}

QCoro::Task<void> Connection::_close(bool linger)
{
    if (_aborted || !_isOpen())
        co_return;
    if (linger) {
        const QDeadlineTimer lingerEnd(_limits.lingerTimeout);
        QDeadlineTimer quiet(lingerQuietGap);
        for (;;) {
            if (_aborted)
                co_return;
            if (_scratch.size() < headReadSize)
                _scratch.resize(headReadSize);
            // The buffer is this connection's own: writing into it copies nothing.
            if (_tls->read(_scratch.data(), _scratch.size()) > 0) { // clazy:exclude=detaching-member
                quiet.setRemainingTime(lingerQuietGap);
                continue;
            }
            if (!_isOpen())
                co_return;
            if (lingerEnd.hasExpired() || (quiet.hasExpired() && _pendingOutput() == 0))
                break;
            co_await _waitUntil(std::min(lingerEnd, quiet));
        }
    }
    _tls->shutdown();
    const QDeadlineTimer closeEnd(_limits.lingerTimeout);
    while (_tls->state() != TlsStream::State::closed) {
        if (_aborted)
            co_return;
        if (closeEnd.hasExpired()) {
            _tls->abort();
            co_return;
        }
        co_await _waitUntil(closeEnd);
    }
}

Connection::Wait Connection::_yieldTurn()
{
    _readSinceWait = 0;
    _scheduleWake();
    return Wait {*this};
}

Connection::Wait Connection::_waitUntil(const QDeadlineTimer& deadline)
{
    _readSinceWait = 0;
    if (deadline.isForever()) {
        _deadline.stop();
    } else if (!_deadline.isActive() || deadline < _armedFor) {
        _deadline.start(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
        _armedFor = deadline;
    }
    // A timer that is set for earlier than this deadline stays: its wake-up is only early,
    // and the waiter looks again and waits on. Re-arming it for every request of a kept-alive
    // connection would cost more than such a wake-up once per idle timeout.
    return Wait {*this};
}

void Connection::_wake()
{
    if (std::coroutine_handle<> waiter = std::exchange(_waiter, nullptr))
        waiter.resume();
}

void Connection::_scheduleWake()
{
    if (_wakeScheduled)
        return;
    _wakeScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _wakeScheduled = false;
            _wake();
        },
        Qt::QueuedConnection);
}

bool Connection::_isOpen() const
{
    return _tls->isOpen();
}

bool Connection::_bodyHasArrived() const
{
    return _reader.bufferedBytes() > 0 || _tls->hasPendingInput();
}

bool Connection::_feedReader(qint64 size)
{
    if (size > headReadSize && _reader.bufferedBytes() == 0) {
        // A chunked body: decrypted into a piece of its own, which the reader takes as it is.
        QByteArray piece(static_cast<qsizetype>(size), Qt::Uninitialized);
        const qint64 count = _tls->read(piece.data(), size);
        if (count <= 0)
            return false;
        piece.truncate(static_cast<qsizetype>(count));
        _readSinceWait += count;
        _reader.feed(piece);
        return true;
    }
    // A head, or the rest of a chunk's framing: small pieces, copied into the reader.
    size = std::min(size, headReadSize);
    if (_scratch.size() < size)
        _scratch.resize(static_cast<qsizetype>(size));
    const qint64 count = _tls->read(_scratch.data(), size); // clazy:exclude=detaching-member
    if (count <= 0)
        return false;
    _readSinceWait += count;
    _reader.feed(QByteArrayView(_scratch.constData(), static_cast<qsizetype>(count)));
    return true;
}

bool Connection::_bodyEndsNow()
{
    if (!_bodyError.isEmpty())
        return false;
    // A handler that took the last byte without asking for more has still read the whole body;
    // the end of a chunked body may still wait in the socket.
    RequestReader::Event event = _reader.next();
    if (event == RequestReader::Event::needMore && _reader.unreadBodyLength() == 0
        && _feedReader(_limits.readBufferSize))
        event = _reader.next();
    _bodyEnded = event == RequestReader::Event::end;
    return _bodyEnded;
}

void Connection::_sendContinue()
{
    if (!_expectsContinue || _continueSent || !_isOpen())
        return;
    _continueSent = true;
    _tls->write(QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n"));
}

qint64 Connection::_pendingOutput() const
{
    return _tls->bytesToWrite();
}

void Connection::_warn(const QString& warning) const
{
    // Once detached, the connection may outlive its server and never calls into it again.
    if (HttpsServer* server = _server.data())
        server->_warn(warning);
    else
        qWarning().noquote() << warning;
}

void Connection::_failBody(const QString& reason)
{
    _bodyError = reason;
    throw ConnectionError(reason.toStdString());
}

} // namespace tessaril::http
