#include "http/request_reader.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <limits>

namespace tessaril::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

QByteArray bytesOf(beast::string_view text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Origin form ("/path?query") is what clients send; absolute form ("http://host/path") is what
// HTTP/1.1 obliges a server to accept. Anything else (authority form, "*") names no path.
bool isUsableTarget(beast::string_view target)
{
    if (target.starts_with('/'))
        return true;
    const auto schemeEnd = target.find("://");
    if (schemeEnd == beast::string_view::npos)
        return false;
    const auto scheme = target.substr(0, schemeEnd);
    return beast::iequals(scheme, "http") || beast::iequals(scheme, "https");
}

// The methods of RFC 9110 and PATCH. Beast knows many more (WebDAV and others) and calls every
// other token "unknown"; none of those is served, so a request naming one is unparseable. Letter
// case is not looked at: the routes have always taken "get" for GET.
bool isKnownMethod(beast::string_view method)
{
    for (const char* known :
         {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"}) {
        if (beast::iequals(method, known))
            return true;
    }
    return false;
}

} // namespace

// Beast's request framing, writing what it finds straight into the reader's head and body.
class RequestReader::Parser final : public bhttp::basic_parser<true>
{
public:
    Parser(RequestHead& head, QByteArray& body, qsizetype headLimit)
        : _head(head)
        , _body(body)
    {
        header_limit(static_cast<std::uint32_t>(headLimit));
        // Uploads may be many gigabytes; the handlers decide how much they accept. Not
        // boost::none: Boost 1.74 compares a Content-Length with an empty limit as exceeding it.
        body_limit(std::numeric_limits<std::uint64_t>::max());
    }

    // Set when one of the callbacks below refused the request, to say why in our own words.
    QString refusal;
    bool expectsContinue = false;

protected:
    void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target,
                         int version, beast::error_code& ec) override
    {
        if (!isKnownMethod(method)) {
            refusal = QStringLiteral("unknown method");
            ec = bhttp::error::bad_method;
            return;
        }
        if (!isUsableTarget(target)) {
            refusal = QStringLiteral("unusable request target");
            ec = bhttp::error::bad_target;
            return;
        }
        _head.method = bytesOf(method);
        _head.target = bytesOf(target);
        _head.version = version;
    }

    void on_response_impl(int, beast::string_view, int, beast::error_code&) override { }

    void on_field_impl(bhttp::field name, beast::string_view nameText, beast::string_view value,
                       beast::error_code&) override
    {
        _head.headers.append({bytesOf(nameText), bytesOf(value)});
        if (name == bhttp::field::transfer_encoding)
            _transferEncoding = true;
        else if (name == bhttp::field::expect && beast::iequals(value, "100-continue"))
            expectsContinue = true;
    }

    void on_header_impl(beast::error_code& ec) override
    {
        // Beast takes a request whose last transfer coding is not "chunked" as body-less, which
        // would make its body the next request. Its length cannot be known, so it is refused.
        if (_transferEncoding && !chunked()) {
            refusal = QStringLiteral("unsupported transfer coding");
            ec = bhttp::error::bad_transfer_encoding;
        }
    }

    void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override { }

    std::size_t on_body_impl(beast::string_view body, beast::error_code&) override
    {
        _body.append(body.data(), static_cast<qsizetype>(body.size()));
        return body.size();
    }

    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override { }

    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                   beast::error_code&) override
    {
        _body.append(body.data(), static_cast<qsizetype>(body.size()));
        return body.size();
    }

    void on_finish_impl(beast::error_code&) override { }

private:
    RequestHead& _head;
    QByteArray& _body;
    bool _transferEncoding = false;
};

RequestReader::RequestReader(qsizetype headLimit)
    : _headLimit(headLimit)
{
    _startMessage();
}

RequestReader::~RequestReader() = default;

void RequestReader::feed(const QByteArray& bytes)
{
    if (bufferedBytes() == 0) {
        _buffer = bytes;
        _offset = 0;
        return;
    }
    _compact();
    _buffer.append(bytes);
}

void RequestReader::feed(QByteArrayView bytes)
{
    _compact();
    _buffer.append(bytes);
}

bool RequestReader::isIdle() const
{
    return _state == State::head && _headBytes == 0 && bufferedBytes() == 0;
}

quint64 RequestReader::unreadBodyLength() const
{
    return _state == State::lengthBody && bufferedBytes() == 0 ? _lengthRemaining : 0;
}

void RequestReader::bodyReadDirectly(quint64 count)
{
    Q_ASSERT(count <= unreadBodyLength());
    _lengthRemaining -= count;
}

RequestReader::Event RequestReader::next()
{
    switch (_state) {
    case State::head:
        return _nextHeadEvent();
    case State::lengthBody: {
        if (_lengthRemaining == 0) {
            _startMessage();
            return Event::end;
        }
        const qsizetype available = bufferedBytes();
        if (available == 0)
            return Event::needMore;
        const auto count = static_cast<qsizetype>(
            std::min<quint64>(static_cast<quint64>(available), _lengthRemaining));
        if (_offset == 0 && count == _buffer.size())
            _body = std::exchange(_buffer, {});
        else
            _body = _buffer.mid(_offset, count);
        _offset += count;
        _lengthRemaining -= static_cast<quint64>(count);
        _compact();
        return Event::body;
    }
    case State::chunkedBody:
        return _nextChunkedEvent();
    case State::endOfMessage:
        _startMessage();
        return Event::end;
    case State::failed:
        return Event::error;
    }
    return Event::error;
}

RequestReader::Event RequestReader::_nextHeadEvent()
{
    // Clients may send an empty line between requests; it belongs to no request.
    if (!_parser->got_some()) {
        while (bufferedBytes() > 0 && _headBytes < _headLimit
               && (_buffer.at(_offset) == '\r' || _buffer.at(_offset) == '\n')) {
            ++_offset;
            ++_headBytes;
        }
    }

    beast::error_code ec;
    for (;;) {
        const qsizetype allowance = _headLimit - _headBytes;
        const qsizetype window = std::min(bufferedBytes(), allowance);
        if (window == 0) {
            ec = bhttp::error::need_more;
            break;
        }
        const std::size_t used
            = _parser->put(boost::asio::const_buffer(_buffer.constData() + _offset,
                                                     static_cast<std::size_t>(window)),
                           ec);
        _offset += static_cast<qsizetype>(used);
        _headBytes += static_cast<qsizetype>(used);
        if (ec || _parser->is_header_done() || used == 0)
            break;
    }

    if (ec == bhttp::error::need_more) {
        _compact();
        if (_headBytes + bufferedBytes() >= _headLimit)
            return _fail(QStringLiteral("request head larger than %1 bytes").arg(_headLimit));
        return Event::needMore;
    }
    if (ec == bhttp::error::header_limit)
        return _fail(QStringLiteral("request head larger than %1 bytes").arg(_headLimit));
    if (ec) {
        const QString reason
            = _parser->refusal.isEmpty() ? QString::fromStdString(ec.message()) : _parser->refusal;
        return _fail(QStringLiteral("malformed request: ") + reason);
    }

    _head.keepAlive = _parser->keep_alive();
    _head.chunked = _parser->chunked();
    if (const auto length = _parser->content_length(); length && !_head.chunked)
        _head.contentLength = *length;
    _head.expectsContinue = _parser->expectsContinue && _head.version >= 11;

    if (_parser->is_done()) {
        _state = State::endOfMessage;
    } else if (_head.chunked) {
        _parser->eager(true);
        _state = State::chunkedBody;
    } else {
        _lengthRemaining = _head.contentLength.value_or(0);
        _state = State::lengthBody;
    }
    _compact();
    return Event::head;
}

RequestReader::Event RequestReader::_nextChunkedEvent()
{
    if (!_chunkError.isEmpty())
        return _fail(std::exchange(_chunkError, {}));
    beast::error_code ec;
    while (!_parser->is_done() && bufferedBytes() > 0) {
        const std::size_t used
            = _parser->put(boost::asio::const_buffer(_buffer.constData() + _offset,
                                                     static_cast<std::size_t>(bufferedBytes())),
                           ec);
        _offset += static_cast<qsizetype>(used);
        if (ec == bhttp::error::need_more) {
            ec = {};
            break;
        }
        if (ec)
            break;
        if (used == 0)
            break;
    }
    _compact();

    if (ec)
        _chunkError
            = QStringLiteral("malformed chunked body: ") + QString::fromStdString(ec.message());
    // The payload that came before a framing error is handed out first, so that the events do
    // not depend on how the bytes were split between reads.
    if (!_body.isEmpty())
        return Event::body;
    if (!_chunkError.isEmpty())
        return _fail(std::exchange(_chunkError, {}));
    if (_parser->is_done()) {
        _startMessage();
        return Event::end;
    }
    return Event::needMore;
}

RequestReader::Event RequestReader::_fail(QString reason)
{
    _state = State::failed;
    _error = std::move(reason);
    _buffer.clear();
    _offset = 0;
    return Event::error;
}

void RequestReader::_startMessage()
{
    _head = RequestHead();
    _parser = std::make_unique<Parser>(_head, _body, _headLimit);
    _headBytes = 0;
    _lengthRemaining = 0;
    _state = State::head;
}

void RequestReader::_compact()
{
    if (_offset == 0)
        return;
    if (_offset >= _buffer.size()) {
        _buffer = QByteArray();
        _offset = 0;
    } else if (_offset >= _buffer.size() / 2) {
        _buffer.remove(0, _offset);
        _offset = 0;
    }
}

} // namespace tessaril::http
