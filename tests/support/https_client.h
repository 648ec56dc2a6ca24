#pragma once

#include "support/wait.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpServer>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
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
    int status = 0; // 0: no whole answer arrived, or the bytes were no HTTP answer
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QSslCertificate peerCertificate;

    std::optional<QByteArray> header(QByteArrayView name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return std::nullopt;
    }
};

// A phone as the server sees it: a TLS connection to 127.0.0.1 that sends whatever bytes a test
// gives it (slow, half-sent, pipelined) and frames the answers with Beast's response parser,
// Content-Length and chunked bodies alike. Waits run the event loop, so that a server in the
// same thread keeps working, and are bounded. It connects from `from` when given (another
// loopback address, for example).
class HttpsClient
{
public:
    explicit HttpsClient(quint16 port, const QHostAddress& from = {})
        : _port(port)
        , _from(from)
    {
        _socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    }

    // Opens a new connection; whether its TLS handshake finished, false at once when the server
    // cut it.
    bool connect(qint64 timeoutMs = 10000) { return connect({}, timeoutMs); }
    // The same, with the new socket set up by `configure` first (its protocols, its ciphers, its
    // read buffer).
    bool connect(const std::function<void(QSslSocket&)>& configure, qint64 timeoutMs = 10000)
    {
        _socket = std::make_unique<QSslSocket>();
        _socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        if (configure)
            configure(*_socket);
        _pending.clear();
        if (!_from.isNull() && !_socket->bind(_from))
            return false;
        _socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), _port);
        return _waitFor(
                   [this] {
                       return _socket->isEncrypted()
                           || _socket->state() == QAbstractSocket::UnconnectedState;
                   },
                   timeoutMs)
            && _socket->isEncrypted();
    }

    void send(const QByteArray& bytes)
    {
        _socket->write(bytes);
        _socket->flush();
    }

    // The next answer, to a request sent with `method` (an answer to HEAD has no body).
    HttpReply read(const QByteArray& method = "GET", qint64 timeoutMs = 10000)
    {
        namespace bhttp = boost::beast::http;
        bhttp::response_parser<bhttp::string_body> parser;
        parser.eager(true);
        parser.skip(method == "HEAD");
        parser.body_limit(boost::none);
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            if (!_pending.isEmpty()) {
                boost::beast::error_code ec;
                const std::size_t used = parser.put(
                    boost::asio::const_buffer(_pending.constData(),
                                              static_cast<std::size_t>(_pending.size())),
                    ec);
                _pending.remove(0, static_cast<qsizetype>(used));
                if (ec && ec != bhttp::error::need_more) {
                    qWarning("not an HTTP answer: %s", ec.message().c_str());
                    return HttpReply();
                }
                if (parser.is_done())
                    return _take(parser.release());
                if (!ec && used > 0)
                    continue;
            }
            _waitFor(
                [this] {
                    return _socket->bytesAvailable() > 0
                        || _socket->state() == QAbstractSocket::UnconnectedState;
                },
                deadline.remainingTime());
            if (_socket->bytesAvailable() == 0) {
                // An answer without a length ends where the server closes the connection.
                boost::beast::error_code ec;
                if (_socket->state() == QAbstractSocket::UnconnectedState && parser.is_header_done()
                    && parser.need_eof()) {
                    parser.put_eof(ec);
                    if (!ec && parser.is_done())
                        return _take(parser.release());
                }
                return HttpReply();
            }
            _pending += _socket->readAll();
        }
    }

    // Sends one request, connecting first when not connected, and reads its answer.
    HttpReply request(const QByteArray& method, const QByteArray& target,
                      const QList<std::pair<QByteArray, QByteArray>>& headers = {},
                      const QByteArray& body = {})
    {
        if (_socket->state() != QAbstractSocket::ConnectedState && !connect())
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

    // Whether the server closed the connection within the wait.
    bool waitForClose(qint64 timeoutMs = 10000)
    {
        return _waitFor(
            [this] {
                _pending += _socket->readAll();
                return _socket->state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
    }

    // Bytes received after the last answer that no answer accounted for.
    QByteArray unexpectedBytes() { return std::exchange(_pending, {}) + _socket->readAll(); }

    QSslSocket& socket() { return *_socket; }

private:
    template<typename Done>
    bool _waitFor(Done done, qint64 timeoutMs)
    {
        return waitFor(done, timeoutMs, _socket.get(), &QSslSocket::readyRead,
                       &QSslSocket::encrypted, &QSslSocket::disconnected,
                       &QSslSocket::errorOccurred);
    }

    template<typename Message>
    HttpReply _take(Message message)
    {
        HttpReply reply;
        reply.status = static_cast<int>(message.result_int());
        for (const auto& field : message) {
            reply.headers.append(
                {QByteArray(field.name_string().data(),
                            static_cast<qsizetype>(field.name_string().size())),
                 QByteArray(field.value().data(), static_cast<qsizetype>(field.value().size()))});
        }
        reply.body
            = QByteArray(message.body().data(), static_cast<qsizetype>(message.body().size()));
        reply.peerCertificate = _socket->peerCertificate();
        return reply;
    }

    quint16 _port;
    QHostAddress _from;
    std::unique_ptr<QSslSocket> _socket = std::make_unique<QSslSocket>();
    QByteArray _pending;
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
