// Feeds the request framing a byte stream twice: once whole, once in pieces whose sizes the
// input chooses, with Content-Length bodies partly read "straight from the socket" the way the
// connection does. Both runs must tell the same story (heads, body bytes per request, the end,
// or the error); a crash, a sanitizer report, a loop without progress or a difference between
// the runs is a finding.

#include "http/request_reader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using tessaril::http::RequestReader;

namespace {

struct Trace
{
    std::string text;
    std::string body;

    void head(const tessaril::http::RequestHead& head)
    {
        text += "head " + head.method.toStdString() + ' ' + head.target.toStdString() + ' '
            + std::to_string(head.version) + (head.keepAlive ? " keep" : " close")
            + (head.chunked ? " chunked" : "") + (head.expectsContinue ? " continue" : "")
            + (head.contentLength ? " length=" + std::to_string(*head.contentLength) : "") + '\n';
        for (const auto& [name, value] : head.headers)
            text += "  " + name.toStdString() + ": " + value.toStdString() + '\n';
    }
    void end()
    {
        text += "body " + std::to_string(body.size()) + ' ' + body + "\nend\n";
        body.clear();
    }
};

// More events than bytes fed cannot happen without a loop that makes no progress.
void checkProgress(size_t& events, size_t size)
{
    if (++events > 4 * size + 64) {
        std::fprintf(stderr, "the reader keeps returning events without consuming input\n");
        std::abort();
    }
}

// Feeds the stream whole (no splits) or in pieces and records what the reader makes of it.
void run(RequestReader& reader, Trace& trace, const uint8_t* data, size_t size,
         const uint8_t* splits, size_t splitCount)
{
    size_t offset = 0;
    size_t splitIndex = 0;
    size_t events = 0;
    const auto nextPiece = [&]() -> size_t {
        if (splitCount == 0)
            return size - offset;
        const size_t piece = 1 + splits[splitIndex++ % splitCount] % 61;
        return std::min(piece, size - offset);
    };
    for (;;) {
        checkProgress(events, size);
        switch (reader.next()) {
        case RequestReader::Event::needMore: {
            if (offset == size) {
                trace.text += "incomplete, body so far " + std::to_string(trace.body.size()) + ' '
                    + trace.body + '\n';
                return;
            }
            const size_t piece = nextPiece();
            if (splitCount != 0 && reader.unreadBodyLength() > 0) {
                const size_t direct
                    = static_cast<size_t>(std::min<quint64>(reader.unreadBodyLength(), piece));
                trace.body.append(reinterpret_cast<const char*>(data + offset), direct);
                reader.bodyReadDirectly(direct);
                offset += direct;
                break;
            }
            if (splitIndex % 2 == 0)
                reader.feed(QByteArray(reinterpret_cast<const char*>(data + offset),
                                       static_cast<qsizetype>(piece)));
            else
                reader.feed(QByteArrayView(data + offset, static_cast<qsizetype>(piece)));
            offset += piece;
            break;
        }
        case RequestReader::Event::head:
            trace.head(reader.head());
            break;
        case RequestReader::Event::body: {
            const QByteArray piece = reader.takeBody();
            if (piece.isEmpty()) {
                std::fprintf(stderr, "an empty body piece was handed out\n");
                std::abort();
            }
            trace.body.append(piece.constData(), static_cast<size_t>(piece.size()));
            break;
        }
        case RequestReader::Event::end:
            trace.end();
            break;
        case RequestReader::Event::error:
            trace.text += "body so far " + std::to_string(trace.body.size()) + ' ' + trace.body
                + "\nerror " + reader.errorText().toStdString() + '\n';
            if (reader.next() != RequestReader::Event::error) {
                std::fprintf(stderr, "the reader recovered from an error\n");
                std::abort();
            }
            return;
        }
    }
}

// Whether two runs agree. Where a stream ends inside a request head, Beast may refuse a broken
// start line at once, or wait for the rest of the head first and then meet the head limit,
// depending on where the pieces ended; the connection answers 400 or closes at the idle timeout
// either way, so those differences are allowed. Everything up to the last complete request must
// be identical.
bool sameStory(const std::string& whole, const std::string& pieces)
{
    if (whole == pieces)
        return true;
    const auto splitAtLastEnd = [](const std::string& text) {
        const size_t at = text.rfind("end\n");
        const size_t cut = at == std::string::npos ? 0 : at + 4;
        return std::pair(text.substr(0, cut), text.substr(cut));
    };
    const auto [wholeDone, wholeTail] = splitAtLastEnd(whole);
    const auto [piecesDone, piecesTail] = splitAtLastEnd(pieces);
    if (wholeDone != piecesDone)
        return false;
    const auto unfinishedHead = [](const std::string& tail) {
        return tail.rfind("incomplete, body so far 0 \n", 0) == 0;
    };
    const auto refusedHead = [](const std::string& tail) {
        return tail.rfind("body so far 0 \nerror malformed request: ", 0) == 0
            || tail.rfind("body so far 0 \nerror request head larger than ", 0) == 0;
    };
    const auto headOnly = [&](const std::string& tail) {
        return unfinishedHead(tail) || refusedHead(tail);
    };
    return headOnly(wholeTail) && headOnly(piecesTail);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Layout: one byte for the head limit, eight bytes of piece sizes, then the stream.
    if (size < 9)
        return 0;
    const qsizetype headLimit = 64 + qsizetype(data[0]) * 16;
    const uint8_t* splits = data + 1;
    const uint8_t* stream = data + 9;
    const size_t streamSize = size - 9;

    Trace whole;
    {
        RequestReader reader(headLimit);
        run(reader, whole, stream, streamSize, nullptr, 0);
    }
    Trace pieces;
    {
        RequestReader reader(headLimit);
        run(reader, pieces, stream, streamSize, splits, 8);
    }
    if (!sameStory(whole.text, pieces.text)) {
        std::fprintf(stderr, "whole:\n%s\nin pieces:\n%s\n", whole.text.c_str(),
                     pieces.text.c_str());
        std::abort();
    }
    return 0;
}
