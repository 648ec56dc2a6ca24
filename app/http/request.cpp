/*
 * Gives a handler its view of one parsed request. The constructor takes over the head and derives
 * the path from it once. Body calls go to the BodySource or, without one, to small coroutines that
 * act as an already finished body, so callers await both cases alike. readAll() builds on
 * readChunk() and adds a size limit.
 */
#include "http/request.h"

#include "http/errors.h"

#include <string>

namespace tessaril::http {

namespace {

QString pathOf(const QByteArray& target)
{
    QByteArrayView rest(target);
    // An absolute-form target ("http://host:port/path") carries its path after the authority.
    if (!rest.startsWith('/')) {
        const qsizetype schemeEnd = rest.indexOf("://");
        if (schemeEnd >= 0) {
            rest = rest.sliced(schemeEnd + 3);
            const qsizetype pathStart = rest.indexOf('/');
            const qsizetype queryStart = rest.indexOf('?');
            if (pathStart < 0 || (queryStart >= 0 && queryStart < pathStart))
                return QStringLiteral("/");
            rest = rest.sliced(pathStart);
        }
    }
    const qsizetype queryStart = rest.indexOf('?');
    if (queryStart >= 0)
        rest = rest.first(queryStart);
    return QString::fromUtf8(rest);
}

QCoro::Task<std::optional<QByteArray>> noBody()
{
    co_return std::nullopt;
}

QCoro::Task<void> nothingToDrain()
{
    co_return;
}

} // namespace

// The path is computed from _head, since `head` is already moved from; _head must therefore stay
// declared before _path.
Request::Request(RequestHead head, std::optional<QHostAddress> peer, BodySource* body)
    : _head(std::move(head))
    , _path(pathOf(_head.target))
    , _peer(std::move(peer))
    , _body(body)
{
}

std::optional<QString> Request::peerText() const
{
    if (!_peer)
        return std::nullopt;
    if (!_peerText)
        _peerText = _peer->toString();
    return _peerText;
}

std::optional<QByteArray> Request::header(QByteArrayView name) const
{
    for (const auto& [key, value] : _head.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> Request::readChunk()
{
    // Handed through without a coroutine of its own: one frame per piece is enough.
    return _body ? _body->readChunk() : noBody();
}

QCoro::Task<QByteArray> Request::readAll(qint64 limit)
{
    const auto tooLarge = [limit] {
        return BodyTooLargeError("the request body is larger than " + std::to_string(limit)
                                 + " bytes");
    };
    if (_head.contentLength && *_head.contentLength > static_cast<quint64>(limit))
        throw tooLarge();
    QByteArray all;
    // Reserved only after the check above, so a declared length beyond `limit` allocates nothing.
    if (_head.contentLength)
        all.reserve(static_cast<qsizetype>(*_head.contentLength));
    while (std::optional<QByteArray> chunk = co_await readChunk()) {
        // A chunked body declares no length, so the sum is checked before each append: with limit
        // 10 and 8 bytes held, a 3-byte piece throws.
        if (all.size() + chunk->size() > limit)
            throw tooLarge();
        all.append(*chunk);
    }
    co_return all;
}

QCoro::Task<void> Request::drain()
{
    return _body ? _body->drain() : nothingToDrain();
}

void Request::abort()
{
    if (_body)
        _body->abort();
}

} // namespace tessaril::http
