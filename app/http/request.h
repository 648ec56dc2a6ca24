#pragma once

#include "http/request_reader.h"
#include "http/request_reasons.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QHostAddress>
#include <QString>

#include <optional>

namespace tessaril::http {

// Where a request's body comes from: the connection it arrived on, or a stand-in in tests.
class BodySource
{
public:
    virtual ~BodySource() = default;
    // The next piece of the body as it arrives, nothing at its end. Throws ConnectionError.
    virtual QCoro::Task<std::optional<QByteArray>> readChunk() = 0;
    // Reads and discards the rest of the body. Throws ConnectionError.
    virtual QCoro::Task<void> drain() = 0;
    // Cuts the connection the body arrives on: reads fail from now on, and no answer is sent.
    virtual void abort() = 0;
};

// One request as a handler sees it: the head, the peer, and the body as a stream that is read
// while it arrives, so that an upload is never held whole in memory.
class Request
{
public:
    // `body` may be null for a request without body; it must outlive the request.
    explicit Request(RequestHead head, std::optional<QHostAddress> peer = std::nullopt,
                     BodySource* body = nullptr);
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    const QByteArray& method() const { return _head.method; }
    const QByteArray& target() const { return _head.target; }
    // The target's path without query, exactly as sent (no percent-decoding).
    const QString& path() const { return _path; }
    // The value of the first header called `name`, compared without regard to case.
    std::optional<QByteArray> header(QByteArrayView name) const;
    const HeaderList& headers() const { return _head.headers; }
    // The TCP peer; an IPv4 peer reached over a dual-stack socket is given as plain IPv4.
    const std::optional<QHostAddress>& peerAddress() const { return _peer; }
    // The peer's address as text ("192.168.1.20", "fe80::1%eth0"), made once per request.
    std::optional<QString> peerText() const;
    std::optional<quint64> contentLength() const { return _head.contentLength; }
    const RequestHead& head() const { return _head; }

    // The next piece of the body as it arrives (at most the server's read buffer size), nothing
    // at the end of the body. Throws ConnectionError when the connection breaks, the body is
    // malformed or stalls. Only one read may be in progress at a time.
    QCoro::Task<std::optional<QByteArray>> readChunk();
    // The whole body; throws BodyTooLargeError as soon as it is known to exceed `limit` bytes.
    QCoro::Task<QByteArray> readAll(qint64 limit);
    // Reads and discards the rest of the body, so that the connection can carry another request.
    QCoro::Task<void> drain();
    // Closes the connection at once, from outside the handler (the user cancelled the upload):
    // the body read in progress fails with ConnectionError, and the handler's answer is dropped.
    void abort();

    // What the request's log line will say about how it was answered; it lives exactly as long
    // as the request, so reasons never mix between requests.
    RequestReasons& reasons() { return _reasons; }
    const RequestReasons& reasons() const { return _reasons; }

private:
    RequestHead _head;
    QString _path;
    std::optional<QHostAddress> _peer;
    mutable std::optional<QString> _peerText;
    BodySource* _body;
    RequestReasons _reasons;
};

} // namespace tessaril::http
