#include "http/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaril::http {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;
#endif

int descriptorOf(BIO* bio)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

bool isTransient(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE when the peer has gone; a
// server must see an error instead. This one sends with MSG_NOSIGNAL (SO_NOSIGPIPE on the socket
// where that flag does not exist) and is otherwise the plain socket BIO.
int socketWrite(BIO* bio, const char* data, int size)
{
    BIO_clear_retry_flags(bio);
    const ssize_t sent = ::send(descriptorOf(bio), data, static_cast<size_t>(size), sendFlags);
    if (sent < 0 && isTransient(errno))
        BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int socketRead(BIO* bio, char* data, int size)
{
    BIO_clear_retry_flags(bio);
    const ssize_t received = ::recv(descriptorOf(bio), data, static_cast<size_t>(size), 0);
    if (received < 0 && isTransient(errno))
        BIO_set_retry_read(bio);
    return static_cast<int>(received);
}

long socketControl(BIO*, int command, long, void*)
{
    return command == BIO_CTRL_FLUSH || command == BIO_CTRL_DUP ? 1 : 0;
}

int socketCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

int socketDestroy(BIO*)
{
    return 1;
}

BIO_METHOD* socketMethod()
{
    // Made once, used by every connection for the life of the process.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK,
                                        "tessaril socket");
        BIO_meth_set_write(made, socketWrite);
        BIO_meth_set_read(made, socketRead);
        BIO_meth_set_ctrl(made, socketControl);
        BIO_meth_set_create(made, socketCreate);
        BIO_meth_set_destroy(made, socketDestroy);
        return made;
    }();
    return method;
}

} // namespace

TlsStream::TlsStream(int descriptor, ssl_ctx_st* context, std::function<void()> wake)
    : _descriptor(descriptor)
    , _wake(std::move(wake))
    , _readNotifier(std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read))
    , _writeNotifier(std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Write))
{
    _readNotifier->setEnabled(false);
    _writeNotifier->setEnabled(false);
    QObject::connect(_readNotifier.get(), &QSocketNotifier::activated, _readNotifier.get(),
                     [this] { _readReady(); });
    QObject::connect(_writeNotifier.get(), &QSocketNotifier::activated, _writeNotifier.get(),
                     [this] { _writeReady(); });
#if !defined(MSG_NOSIGNAL) && defined(SO_NOSIGPIPE)
    const int on = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof(on));
#endif

    ERR_clear_error();
    _ssl = context ? SSL_new(context) : nullptr;
    BIO* bio = _ssl ? BIO_new(socketMethod()) : nullptr;
    if (!bio) {
        ERR_clear_error();
        _close();
        return;
    }
    // The descriptor rides in the BIO's one data pointer, as OpenSSL's own socket BIO keeps it.
    const auto slot = static_cast<std::intptr_t>(descriptor);
    BIO_set_data(bio, reinterpret_cast<void*>(slot)); // NOLINT(performance-no-int-to-ptr)
    SSL_set_bio(_ssl, bio, bio);
    SSL_set_accept_state(_ssl);
}

TlsStream::~TlsStream()
{
    _close();
    SSL_free(_ssl);
}

bool TlsStream::handshake()
{
    if (_state != State::handshake)
        return _state == State::open;
    ERR_clear_error();
    const int result = SSL_do_handshake(_ssl);
    if (result == 1) {
        _state = State::open;
        return true;
    }
    _outcomeOf(result);
    return false;
}

qint64 TlsStream::read(char* into, qint64 size)
{
    qint64 total = 0;
    // Once per call: a read that succeeds leaves nothing on the error queue.
    ERR_clear_error();
    while (_state == State::open && total < size) {
        std::size_t count = 0;
        const int result
            = SSL_read_ex(_ssl, into + total, static_cast<std::size_t>(size - total), &count);
        if (result != 1) {
            _outcomeOf(result);
            break;
        }
        total += static_cast<qint64>(count);
    }
    return total;
}

bool TlsStream::hasPendingInput() const
{
    if (_state != State::open)
        return false;
    if (SSL_has_pending(_ssl) == 1)
        return true;
    int queued = 0;
    return ::ioctl(_descriptor, FIONREAD, &queued) == 0 && queued > 0;
}

void TlsStream::write(const QByteArray& bytes)
{
    if (_state != State::open || _shuttingDown || bytes.isEmpty())
        return;
    if (bytesToWrite() == 0) {
        _output = bytes;
        _outputOffset = 0;
    } else {
        _output.append(bytes);
    }
    _flush();
}

void TlsStream::shutdown()
{
    if (_shuttingDown)
        return;
    _shuttingDown = true;
    if (_state != State::open) {
        _close();
        return;
    }
    _flush();
}

void TlsStream::abort()
{
    _output.clear();
    _outputOffset = 0;
    _close();
}

TlsStream::Outcome TlsStream::_outcomeOf(int result)
{
    switch (SSL_get_error(_ssl, result)) {
    case SSL_ERROR_WANT_READ:
        _readWanted = true;
        _readNotifier->setEnabled(true);
        return Outcome::wantRead;
    case SSL_ERROR_WANT_WRITE:
        _writeNotifier->setEnabled(true);
        return Outcome::wantWrite;
    case SSL_ERROR_ZERO_RETURN:
        // The peer's close_notify: answered with ours (as far as the socket takes it), then
        // closed like any other end of the connection.
        ERR_clear_error();
        SSL_shutdown(_ssl);
        ERR_clear_error();
        _close();
        return Outcome::closed;
    default:
        // SSL_ERROR_SYSCALL (a reset, or the end of the stream without close_notify) and
        // SSL_ERROR_SSL (a protocol error, for which OpenSSL has sent its alert): the connection
        // is over, and after a fatal error no close_notify may follow.
        ERR_clear_error();
        _close();
        return Outcome::closed;
    }
}

void TlsStream::_flush()
{
    ERR_clear_error();
    while (_state == State::open && bytesToWrite() > 0) {
        std::size_t count = 0;
        const int result = SSL_write_ex(_ssl, _output.constData() + _outputOffset,
                                        static_cast<std::size_t>(bytesToWrite()), &count);
        if (result == 1) {
            _outputOffset += static_cast<qsizetype>(count);
            continue;
        }
        _writeWaitsForRead = _outcomeOf(result) == Outcome::wantRead;
        break;
    }
    if (bytesToWrite() == 0) {
        _output.clear();
        _outputOffset = 0;
        if (_shuttingDown && _state == State::open)
            _finishShutdown();
    }
}

void TlsStream::_finishShutdown()
{
    // One close_notify, without waiting for the peer's: the connection ends here either way.
    ERR_clear_error();
    SSL_shutdown(_ssl);
    ERR_clear_error();
    _close();
}

void TlsStream::_close()
{
    _state = State::closed;
    _readNotifier->setEnabled(false);
    _writeNotifier->setEnabled(false);
    if (_descriptor >= 0) {
        ::close(_descriptor);
        _descriptor = -1;
    }
}

void TlsStream::_readReady()
{
    // The read notifier stays on from one wait to the next (each switch costs the event loop a
    // wake-up), and goes off when it finds nobody waiting to read: it would fire again and again
    // while the bytes stay unread.
    if (!std::exchange(_readWanted, false)) {
        _readNotifier->setEnabled(false);
        return;
    }
    if (std::exchange(_writeWaitsForRead, false))
        _flush();
    _wake();
}

void TlsStream::_writeReady()
{
    _writeNotifier->setEnabled(false);
    _flush();
    _wake();
}

} // namespace tessaril::http
