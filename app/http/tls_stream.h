#pragma once

#include <QByteArray>
#include <QSocketNotifier>

#include <functional>
#include <memory>

struct ssl_st;
struct ssl_ctx_st;

namespace tessaril::http {

// TLS on one accepted, non-blocking TCP socket, with OpenSSL working on the descriptor itself:
// records are read from the kernel into OpenSSL's buffer and decrypted straight into the
// caller's memory, with no socket buffer or memory BIO in between.
//
// Nothing happens by itself: the owner calls handshake(), read() and write() when it wants to
// get on, and when one of them cannot (the socket has nothing to read, or no room to write) the
// stream watches the socket and calls `wake` once it is ready, from the event loop. Unsent
// answer bytes are kept and sent as the socket takes them.
class TlsStream
{
public:
    enum class State {
        handshake, // the server side of the handshake is under way
        open, // encrypted; reads and writes go through
        closed, // the peer went away or closed, the connection failed, or it was shut down
    };

    // Takes ownership of `descriptor` (closed when the stream ends). `context` must outlive the
    // stream.
    TlsStream(int descriptor, ssl_ctx_st* context, std::function<void()> wake);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    State state() const { return _state; }
    bool isOpen() const { return _state == State::open; }

    // Goes on with the handshake; true once it is done (the state is then open).
    bool handshake();

    // Up to `size` decrypted bytes that are there now, into `into`; 0 when none are (the stream
    // then wakes its owner when more may be), or when the stream is closed.
    qint64 read(char* into, qint64 size);
    // True when decrypted or received bytes wait to be read, in OpenSSL or in the kernel.
    bool hasPendingInput() const;

    // Sends `bytes` after whatever waits to be sent; what the socket does not take now is sent
    // when it has room. Dropped when the stream is not open.
    void write(const QByteArray& bytes);
    // Plaintext bytes handed to write() and not yet sent.
    qint64 bytesToWrite() const { return _output.size() - _outputOffset; }

    // Sends what is left to send, then close_notify, then closes the socket; the state becomes
    // closed when done (at once when nothing is waiting).
    void shutdown();
    // Closes the socket at once; whatever waits to be sent is dropped.
    void abort();

private:
    enum class Outcome { wantRead, wantWrite, closed };

    Outcome _outcomeOf(int result);
    void _flush();
    void _finishShutdown();
    void _close();
    void _readReady();
    void _writeReady();

    int _descriptor;
    ssl_st* _ssl = nullptr;
    std::function<void()> _wake;
    std::unique_ptr<QSocketNotifier> _readNotifier;
    std::unique_ptr<QSocketNotifier> _writeNotifier;
    State _state = State::handshake;
    QByteArray _output;
    qsizetype _outputOffset = 0;
    bool _shuttingDown = false;
    // A write that ran into a read the peer had to make first (or the other way round) is
    // retried when that direction is ready.
    bool _writeWaitsForRead = false;
    // Somebody waits for the socket to become readable: OpenSSL wanted to read and could not.
    bool _readWanted = false;
};

} // namespace tessaril::http
