#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QHostAddress>
#include <QList>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <memory>
#include <optional>
#include <utility>

namespace tessaril::test {

// `body` in chunked transfer coding, in pieces of `piece` bytes, without the last chunk, so that a
// test can still hold the upload open.
inline QByteArray chunks(const QByteArray& body, qsizetype piece = 100000)
{
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += piece) {
        const QByteArray part = body.mid(at, piece);
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    return out;
}

// The chunk that ends a chunked body.
inline const QByteArray lastChunk = "0\r\n\r\n";

// One answer as a client sees it.
struct HttpReply
{
    int status = 0; // 0: no answer arrived
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QSslCertificate peerCertificate;

    std::optional<QByteArray> header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return std::nullopt;
    }
};

// A TLS client of the server on 127.0.0.1 that sends raw request bytes and reads one answer,
// waiting on a local event loop so the server in the same thread keeps running. Every wait is
// bounded. It connects from `from` when given (another loopback address, for example).
class HttpsClient
{
public:
    explicit HttpsClient(quint16 port, QHostAddress from = {})
        : _port(port)
        , _from(std::move(from))
    {
    }

    bool connect(int timeoutMs = 10000)
    {
        _socket = std::make_unique<QSslSocket>();
        _socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        if (!_from.isNull() && !_socket->bind(_from))
            return false;
        _socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), _port);
        return _waitFor([this] { return _socket->isEncrypted(); }, timeoutMs);
    }

    void send(const QByteArray& bytes) { _socket->write(bytes); }

    // Reads one answer to a request sent with `method` (HEAD answers carry no body).
    HttpReply read(const QByteArray& method = "GET", int timeoutMs = 10000)
    {
        HttpReply reply;
        qsizetype headEnd = -1;
        _waitFor(
            [&] {
                _buffer += _socket->readAll();
                headEnd = _buffer.indexOf("\r\n\r\n");
                if (headEnd < 0)
                    return false;
                const auto length = _contentLength(_buffer.left(headEnd));
                const qsizetype bodyLength = method == "HEAD" ? 0 : length.value_or(0);
                return _buffer.size() >= headEnd + 4 + bodyLength;
            },
            timeoutMs);
        if (headEnd < 0)
            return reply;
        const QList<QByteArray> lines = _buffer.left(headEnd).split('\n');
        reply.status = lines.first().split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            reply.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        const qsizetype bodyLength
            = method == "HEAD" ? 0 : reply.header("Content-Length").value_or("0").toLongLong();
        reply.body = _buffer.mid(headEnd + 4, bodyLength);
        _buffer.remove(0, headEnd + 4 + bodyLength);
        reply.peerCertificate = _socket->peerCertificate();
        return reply;
    }

    HttpReply request(const QByteArray& method, const QByteArray& target,
                      const QList<std::pair<QByteArray, QByteArray>>& headers = {},
                      const QByteArray& body = {})
    {
        if ((!_socket || _socket->state() != QAbstractSocket::ConnectedState) && !connect())
            return HttpReply();
        QByteArray bytes = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (const auto& [name, value] : headers)
            bytes += name + ": " + value + "\r\n";
        if (!body.isEmpty() || method == "POST")
            bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        bytes += "\r\n" + body;
        send(bytes);
        return read(method);
    }

    // Whether the server closed the connection (bounded wait).
    bool waitForClose(int timeoutMs = 10000)
    {
        return _waitFor(
            [this] {
                _buffer += _socket->readAll();
                return _socket->state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
    }

    QSslSocket& socket() { return *_socket; }

private:
    static std::optional<qsizetype> _contentLength(const QByteArray& head)
    {
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                return line.mid(15).trimmed().toLongLong();
        }
        return std::nullopt;
    }

    template<typename Done>
    bool _waitFor(Done done, int timeoutMs)
    {
        if (done())
            return true;
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        const auto check = [&] {
            if (done())
                loop.quit();
        };
        QObject::connect(_socket.get(), &QSslSocket::readyRead, &loop, check);
        QObject::connect(_socket.get(), &QSslSocket::encrypted, &loop, check);
        QObject::connect(_socket.get(), &QSslSocket::disconnected, &loop, check);
        QObject::connect(_socket.get(), &QSslSocket::errorOccurred, &loop, check);
        deadline.start(timeoutMs);
        loop.exec();
        return done();
    }

    quint16 _port;
    QHostAddress _from;
    std::unique_ptr<QSslSocket> _socket;
    QByteArray _buffer;
};

// `count` consecutive TCP ports that are free on every IPv4 address right now (bounded search).
inline std::optional<quint16> freePortRange(int count)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto base = static_cast<quint16>(20000 + (std::rand() % 30000));
        bool free = true;
        for (int i = 0; i < count && free; ++i) {
            QTcpServer probe;
            free = probe.listen(QHostAddress::AnyIPv4, static_cast<quint16>(base + i));
        }
        if (free)
            return base;
    }
    return std::nullopt;
}

} // namespace tessaril::test
