#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace tessaril::http {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// What a request says before its body.
struct RequestHead
{
    QByteArray method; // as received, not case-folded
    QByteArray target; // the raw request target
    int version = 11; // 10 for HTTP/1.0, 11 for HTTP/1.1
    HeaderList headers; // names and values as received, in order
    bool keepAlive = true; // the connection may carry another request after this one
    bool chunked = false; // the body is in chunked transfer coding
    std::optional<quint64> contentLength; // set when the body length is declared
    bool expectsContinue = false; // "Expect: 100-continue" on an HTTP/1.1 request
};

// The HTTP/1.1 request framing of one connection, without any socket: bytes go in as they
// arrive, in pieces of any size, and come out as a sequence of events per request (head, body
// pieces, end), request after request, or as an error after which the connection is unusable.
//
// Heads and chunked bodies are framed by Boost.Beast's parser. A Content-Length body needs no
// framing, so it never passes through the parser: what is already buffered is handed out as it
// is, and the caller may read the rest straight from its socket (unreadBodyLength() and
// bodyReadDirectly()), which keeps an upload at one copy from the socket to the file.
class RequestReader
{
public:
    static constexpr qsizetype defaultHeadLimit = 64LL * 1024;

    enum class Event {
        needMore, // feed more bytes, then call next() again
        head, // head() holds the new request's head
        body, // takeBody() hands out the next piece of the body
        end, // the request is complete; the next call starts on the next request
        error, // errorText() says why; every later call says error again
    };

    explicit RequestReader(qsizetype headLimit = defaultHeadLimit);
    ~RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // Appends received bytes. Shares `bytes` instead of copying when nothing else is buffered.
    void feed(const QByteArray& bytes);
    void feed(QByteArrayView bytes);

    Event next();

    const RequestHead& head() const { return _head; }
    // The body piece announced by the last Event::body.
    QByteArray takeBody() { return std::exchange(_body, {}); }
    QString errorText() const { return _error; }

    // Bytes fed but not yet framed or handed out.
    qsizetype bufferedBytes() const { return _buffer.size() - _offset; }
    // True between requests when no byte of the next one has arrived.
    bool isIdle() const;

    // While a Content-Length body is being read and nothing is buffered: how many body bytes
    // have not been fed yet. The caller may read up to that many bytes itself and report them
    // with bodyReadDirectly() instead of feeding them.
    quint64 unreadBodyLength() const;
    void bodyReadDirectly(quint64 count);

private:
    class Parser;
    enum class State { head, lengthBody, chunkedBody, endOfMessage, failed };

    Event _nextHeadEvent();
    Event _nextChunkedEvent();
    Event _fail(QString reason);
    void _startMessage();
    void _compact();

    qsizetype _headLimit;
    std::unique_ptr<Parser> _parser;
    State _state = State::head;
    QByteArray _buffer;
    qsizetype _offset = 0;
    qsizetype _headBytes = 0;
    quint64 _lengthRemaining = 0;
    RequestHead _head;
    QByteArray _body;
    QString _error;
    QString _chunkError;
};

} // namespace tessaril::http
