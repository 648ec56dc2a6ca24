/*
 * Checks that the request reader reports the same events for the same bytes, whatever the sizes of
 * the pieces they arrive in. read() feeds an input to a fresh reader, calls next() until the
 * reader wants more or fails, and records each event as a line of a Transcript. The rows hold the
 * expected lines, whose head lines come from headLine() in the format describeHead() uses for a
 * parsed head. A last test drives the reader by hand to show how body bytes that bypass it are
 * accounted for.
 */
#include "http/request_reader.h"

#include <QStringList>
#include <QTest>

#include <algorithm>

using tessaril::http::RequestReader;

namespace {

// How the bytes of one input reach the reader.
enum class Delivery {
    whole, // in one piece
    byteByByte, // one byte at a time: every boundary at once
    directBody, // one byte at a time, but Content-Length bodies taken the way the connection
                // takes them from its socket: past the reader, in pieces of up to seven bytes
};

// Puts the checked fields of a head into one line, so that a single string comparison covers them.
// The format must stay identical to that of headLine(), or rows with a head fail.
QString describeHead(const RequestReader& reader)
{
    const auto& head = reader.head();
    // A length that was not declared is written as none, which keeps it apart from a declared
    // length of 0.
    QString text = QStringLiteral("head %1 %2 %3 keepAlive=%4 length=%5 chunked=%6 expect=%7")
                       .arg(QString::fromLatin1(head.method), QString::fromLatin1(head.target))
                       .arg(head.version)
                       .arg(int(head.keepAlive))
                       .arg(head.contentLength ? QString::number(*head.contentLength)
                                               : QStringLiteral("none"))
                       .arg(int(head.chunked))
                       .arg(int(head.expectsContinue));
    // Fields are written in the reader's order with their spelling untouched, repeated names
    // included, so the rows check these too.
    for (const auto& [name, value] : head.headers)
        text += QStringLiteral(" | ") + QString::fromLatin1(name) + QStringLiteral(": ")
            + QString::fromLatin1(value);
    return text;
}

// Everything the reader says about `input`, body pieces joined, so that deliveries compare.
class Transcript
{
public:
    // Appends to the current body line or opens one. How many body events a body is split into
    // depends on the delivery, so the pieces are joined to make transcripts comparable; the end
    // line between two requests keeps their bodies apart.
    void addBody(const QByteArray& piece)
    {
        // On failure this marks the test as failed but returns only from addBody(); the reading
        // goes on.
        QVERIFY2(!piece.isEmpty(), "a body event must carry bytes");
        if (_lines.isEmpty() || !_lines.last().startsWith(QStringLiteral("body ")))
            _lines << QStringLiteral("body ");
        _lines.last() += QString::fromLatin1(piece);
    }
    void add(const QString& line) { _lines << line; }
    const QStringList& lines() const { return _lines; }

private:
    QStringList _lines;
};

// Runs one input through a new reader and returns its transcript. A positive splitAt cuts the
// input into two pieces after that many bytes; otherwise the delivery alone sets the sizes. Input
// after an error is not fed.
QStringList read(const QByteArray& input, qsizetype headLimit, Delivery delivery,
                 qsizetype splitAt = -1)
{
    RequestReader reader(headLimit);
    Transcript transcript;
    bool failed = false;

    // Collects the events that are due, since one piece can cause several: a whole GET gives a
    // head and an end. A break leaves only the switch and asks again; needMore and error leave the
    // loop.
    const auto drain = [&] {
        for (;;) {
            switch (reader.next()) {
            case RequestReader::Event::needMore:
                return;
            case RequestReader::Event::head:
                transcript.add(describeHead(reader));
                break;
            case RequestReader::Event::body:
                transcript.addBody(reader.takeBody());
                break;
            case RequestReader::Event::end:
                transcript.add(QStringLiteral("end"));
                break;
            case RequestReader::Event::error:
                transcript.add(QStringLiteral("error ") + reader.errorText());
                // Stops the feeding loop and the final drain as well, so an error is always the
                // last line of a transcript.
                failed = true;
                return;
            }
        }
    };

    qsizetype position = 0;
    while (position < input.size() && !failed) {
        // Asked again for each piece. Head bytes are fed singly in this delivery, so when the head
        // is complete no body byte has gone into the reader yet.
        if (delivery == Delivery::directBody && reader.unreadBodyLength() > 0) {
            // Limited by the rest of the body as well as the rest of the input, so that bytes of a
            // following request are not taken for body. The 11 bytes of "hello world" go as 7 and
            // then 4.
            const auto count = std::min<qsizetype>(
                {7, input.size() - position, static_cast<qsizetype>(reader.unreadBodyLength())});
            transcript.addBody(input.mid(position, count));
            // The reader gives no body event for these bytes, so the transcript gets them directly
            // and the reader is told only how many there were.
            reader.bodyReadDirectly(static_cast<quint64>(count));
            position += count;
        } else {
            qsizetype count = input.size() - position;
            if (delivery != Delivery::whole)
                count = 1;
            // Overrides the size chosen above. With splitAt 3 and an input of 20 bytes the pieces
            // are 3 and 17 bytes long.
            if (splitAt > 0)
                count = position < splitAt ? splitAt : input.size() - position;
            reader.feed(input.mid(position, count));
            position += count;
        }
        // Emptied after each piece, so that a head is taken before the next pass asks how much
        // body is unread.
        drain();
    }
    // Asks once more after the last byte: an event reported twice would show up as an extra line.
    // It is also the only drain for an empty input.
    if (!failed)
        drain();
    return transcript.lines();
}

// Builds the line expected for a head. The version is written as 11 for HTTP/1.1 and 10 for
// HTTP/1.0, the length is text so that it can be "none", and each header is given whole as "Name:
// value".
QString headLine(const char* method, const char* target, int version, bool keepAlive,
                 const char* length, bool chunked, bool expect, const QStringList& headers)
{
    QString text = QStringLiteral("head %1 %2 %3 keepAlive=%4 length=%5 chunked=%6 expect=%7")
                       .arg(QLatin1String(method), QLatin1String(target))
                       .arg(version)
                       .arg(int(keepAlive))
                       .arg(QLatin1String(length))
                       .arg(int(chunked))
                       .arg(int(expect));
    for (const QString& header : headers)
        text += QStringLiteral(" | ") + header;
    return text;
}

} // namespace

class TestRequestReader : public QObject
{
    Q_OBJECT

private slots:
    void sameEventsHoweverTheBytesArrive_data();
    void sameEventsHoweverTheBytesArrive();
    void directBodyReadsNeverReachTheParser();
};

// Each row holds the raw bytes, the limit for the head in bytes and the complete transcript. After
// the target, the arguments of headLine() are version, keep-alive, length, chunked, expect and
// headers.
void TestRequestReader::sameEventsHoweverTheBytesArrive_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<qsizetype>("headLimit");
    QTest::addColumn<QStringList>("expected");

    const qsizetype standard = RequestReader::defaultHeadLimit;

    // A request without a body still gets an end event, directly after its head.
    QTest::newRow("simple GET") << QByteArray("GET /ping HTTP/1.1\r\nHost: studio-pc\r\n\r\n")
                                << standard
                                << QStringList {headLine("GET", "/ping", 11, true, "none", false,
                                                         false,
                                                         {QStringLiteral("Host: studio-pc")}),
                                                QStringLiteral("end")};

    // Content-Length is recognised in any case, hence the length of 0, yet names and method are
    // reported as sent. Both device id fields are kept, not merged.
    QTest::newRow("headers with odd case keep their spelling and order")
        << QByteArray("get /ping?x=1 HTTP/1.1\r\nhOsT: a\r\nX-DEVICE-id: 3f9a2c71\r\n"
                      "content-LENGTH: 0\r\nx-device-ID: second\r\n\r\n")
        << standard
        << QStringList {
               headLine("get", "/ping?x=1", 11, true, "0", false, false,
                        {QStringLiteral("hOsT: a"), QStringLiteral("X-DEVICE-id: 3f9a2c71"),
                         QStringLiteral("content-LENGTH: 0"),
                         QStringLiteral("x-device-ID: second")}),
               QStringLiteral("end")};

    QTest::newRow("content-length body")
        << QByteArray("POST /receive HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world") << standard
        << QStringList {headLine("POST", "/receive", 11, true, "11", false, false,
                                 {QStringLiteral("Content-Length: 11")}),
                        QStringLiteral("body hello world"), QStringLiteral("end")};

    // Extensions and the trailer field are read past and appear in no event; the quoted value with
    // a space must not upset the chunk line. The chunks of 5 and 6 bytes end up in one body line.
    QTest::newRow("chunked body with extensions and trailer")
        << QByteArray("POST /receive HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "5;name=value\r\nhello\r\n6;quoted=\"a b\"\r\n world\r\n"
                      "0;last\r\nX-Checksum: abc\r\n\r\n")
        << standard
        << QStringList {headLine("POST", "/receive", 11, true, "none", true, false,
                                 {QStringLiteral("Transfer-Encoding: chunked")}),
                        QStringLiteral("body hello world"), QStringLiteral("end")};

    // The second request follows the third body byte without a separator, so the reader has to
    // stop exactly at the declared length.
    QTest::newRow("two pipelined requests")
        << QByteArray("POST /pair HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz"
                      "GET /ping HTTP/1.1\r\n\r\n")
        << standard
        << QStringList {headLine("POST", "/pair", 11, true, "3", false, false,
                                 {QStringLiteral("Content-Length: 3")}),
                        QStringLiteral("body xyz"), QStringLiteral("end"),
                        headLine("GET", "/ping", 11, true, "none", false, false, {}),
                        QStringLiteral("end")};

    QTest::newRow("empty line between requests is skipped")
        << QByteArray("\r\nGET /a HTTP/1.1\r\n\r\n\r\nGET /b HTTP/1.1\r\n\r\n") << standard
        << QStringList {
               headLine("GET", "/a", 11, true, "none", false, false, {}), QStringLiteral("end"),
               headLine("GET", "/b", 11, true, "none", false, false, {}), QStringLiteral("end")};

    // Without a Connection header, keep-alive is off for 1.0 and on for 1.1; the next two rows
    // reverse each default.
    QTest::newRow("HTTP/1.0 closes unless asked")
        << QByteArray("GET / HTTP/1.0\r\n\r\n") << standard
        << QStringList {headLine("GET", "/", 10, false, "none", false, false, {}),
                        QStringLiteral("end")};

    QTest::newRow("HTTP/1.0 asking for keep-alive")
        << QByteArray("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << standard
        << QStringList {headLine("GET", "/", 10, true, "none", false, false,
                                 {QStringLiteral("Connection: keep-alive")}),
                        QStringLiteral("end")};

    QTest::newRow("HTTP/1.1 asking to close")
        << QByteArray("GET / HTTP/1.1\r\nConnection: close\r\n\r\n") << standard
        << QStringList {headLine("GET", "/", 11, false, "none", false, false,
                                 {QStringLiteral("Connection: close")}),
                        QStringLiteral("end")};

    // The value is matched without regard to case. The reader only raises the flag in the head and
    // goes on to deliver the body.
    QTest::newRow("expect 100-continue")
        << QByteArray("POST /receive HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 2\r\n"
                      "\r\nok")
        << standard
        << QStringList {headLine("POST", "/receive", 11, true, "2", false, true,
                                 {QStringLiteral("Expect: 100-Continue"),
                                  QStringLiteral("Content-Length: 2")}),
                        QStringLiteral("body ok"), QStringLiteral("end")};

    // The reader passes the target on as sent and does not cut it down to its path.
    QTest::newRow("absolute-form target")
        << QByteArray("GET http://192.168.1.23:7777/ping HTTP/1.1\r\n\r\n") << standard
        << QStringList {
               headLine("GET", "http://192.168.1.23:7777/ping", 11, true, "none", false, false, {}),
               QStringLiteral("end")};

    // 20 bytes of request line, 7 + 33 + 2 of header field, 2 of empty line: 64.
    QTest::newRow("head exactly at the limit")
        << QByteArray("GET /ping HTTP/1.1\r\nX-Pad: " + QByteArray(33, 'p') + "\r\n\r\n")
        << qsizetype(64)
        << QStringList {headLine("GET", "/ping", 11, true, "none", false, false,
                                 {QStringLiteral("X-Pad: ") + QString(33, QLatin1Char('p'))}),
                        QStringLiteral("end")};

    // One more padding byte makes 65. The error takes the place of the head, so no part of an
    // oversized head is reported.
    QTest::newRow("head one byte over the limit")
        << QByteArray("GET /ping HTTP/1.1\r\nX-Pad: " + QByteArray(34, 'p') + "\r\n\r\n")
        << qsizetype(64) << QStringList {QStringLiteral("error request head larger than 64 bytes")};

    // With its line break the request line takes 5 + 300 + 9 + 2 = 316 bytes, past the limit
    // before any header field.
    QTest::newRow("request line alone over the limit")
        << QByteArray("GET /" + QByteArray(300, 'a') + " HTTP/1.1\r\n\r\n") << qsizetype(256)
        << QStringList {QStringLiteral("error request head larger than 256 bytes")};

    // Empty lines ahead of a request are skipped but still count towards the head limit; otherwise
    // a peer could send them forever without being refused.
    QTest::newRow("endless empty lines over the limit")
        << QByteArray(300, '\n') << qsizetype(256)
        << QStringList {QStringLiteral("error request head larger than 256 bytes")};

    // These bytes contain no line feed, yet an error is expected, so the method has to be checked
    // before its line is complete.
    QTest::newRow("garbage: a TLS client hello")
        << QByteArray::fromHex("160301020001000001fc0303a1b2c3d4") << standard
        << QStringList {QStringLiteral("error malformed request: bad method")};

    // The @ sign is not allowed in an HTTP token, so this fails as a bad method and not as an
    // unknown one.
    QTest::newRow("bad method token")
        << QByteArray("G@T /ping HTTP/1.1\r\n\r\n") << standard
        << QStringList {QStringLiteral("error malformed request: bad method")};

    // Only the methods of RFC 9110 and PATCH are requests; any other token is refused like a
    // broken one, whether Beast has a name for it (WebDAV and others) or not.
    const QString unknownMethod = QStringLiteral("error malformed request: unknown method");
    // GE and GETS differ from GET only in length, so the whole token has to match and not just its
    // beginning.
    for (const char* method : {"FOO", "BREW", "GETS", "GE", "PROPFIND", "MKCOL", "LOCK", "PURGE",
                               "M-SEARCH", "SUBSCRIBE"}) {
        QTest::addRow("unknown method %s", method)
            << QByteArray(method) + " /ping HTTP/1.1\r\nContent-Length: 0\r\n\r\n"
            << standard << QStringList {unknownMethod};
    }
    // The lower-case entry shows that case does not matter for recognising a method, while the
    // head keeps the spelling sent.
    for (const char* method : {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS",
                               "TRACE", "PATCH", "patch"}) {
        QTest::addRow("known method %s", method)
            << QByteArray(method) + " /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n"
            << standard
            << QStringList {headLine(method, "/x", 11, true, "0", false, false,
                                     {QStringLiteral("Content-Length: 0")}),
                            QStringLiteral("end")};
    }
    // The first request is reported in full. The error then ends the reading, so the valid GET /c
    // behind it must not appear.
    QTest::newRow("unknown method after a served request")
        << QByteArray("GET /a HTTP/1.1\r\n\r\nPROPFIND /b HTTP/1.1\r\n\r\nGET /c HTTP/1.1\r\n\r\n")
        << standard
        << QStringList {headLine("GET", "/a", 11, true, "none", false, false, {}),
                        QStringLiteral("end"), unknownMethod};

    // The target has neither a leading slash nor a scheme and host in front of a path.
    QTest::newRow("target without a path")
        << QByteArray("GET ping HTTP/1.1\r\n\r\n") << standard
        << QStringList {QStringLiteral("error malformed request: unusable request target")};

    QTest::newRow("unknown HTTP version")
        << QByteArray("GET / HTTP/2.0\r\n\r\n") << standard
        << QStringList {QStringLiteral("error malformed request: bad version")};

    // The leading digits are not enough: 12abc must not be read as 12.
    QTest::newRow("content-length that is not a number")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n") << standard
        << QStringList {QStringLiteral("error malformed request: bad Content-Length")};

    // The two headers disagree about where the body ends, after 5 bytes or at the zero chunk, so
    // the request is refused before its head is reported.
    QTest::newRow("content-length and chunked together")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n"
                      "\r\n0\r\n\r\n")
        << standard
        << QStringList {QStringLiteral("error malformed request: bad Transfer-Encoding")};

    // Without chunked framing or a length the end of this body is unknown, and so is the start of
    // the next request. The GET behind it must therefore not be reported.
    QTest::newRow("transfer coding other than chunked")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nGET / HTTP/1.1\r\n\r\n")
        << standard
        << QStringList {QStringLiteral("error malformed request: unsupported transfer coding")};

    // The head and the first chunk have already been handed out when the bad size line arrives, so
    // users of the reader must expect an error even after body events.
    QTest::newRow("broken chunk after good data")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nZZ\r\n")
        << standard
        << QStringList {headLine("POST", "/", 11, true, "none", true, false,
                                 {QStringLiteral("Transfer-Encoding: chunked")}),
                        QStringLiteral("body hello"),
                        QStringLiteral("error malformed chunked body: bad chunk")};
}

void TestRequestReader::sameEventsHoweverTheBytesArrive()
{
    QFETCH(QByteArray, input);
    QFETCH(qsizetype, headLimit);
    QFETCH(QStringList, expected);

    QCOMPARE(read(input, headLimit, Delivery::whole), expected);
    QCOMPARE(read(input, headLimit, Delivery::byteByByte), expected);
    QCOMPARE(read(input, headLimit, Delivery::directBody), expected);
    // Tries each cut that leaves two non-empty pieces: an input of 24 bytes is split after byte 1
    // up to byte 23. This catches states that go wrong only when a larger piece ends at an awkward
    // place.
    for (qsizetype splitAt = 1; splitAt < input.size(); ++splitAt) {
        const QStringList events = read(input, headLimit, Delivery::whole, splitAt);
        if (events != expected) {
            QCOMPARE(events, expected);
            QFAIL(qPrintable(QStringLiteral("differs when split after byte %1").arg(splitAt)));
        }
    }
}

void TestRequestReader::directBodyReadsNeverReachTheParser()
{
    // Bytes that would be a request of their own if the reader looked at them: taken past the
    // reader, they must only count towards the body, and the reader goes on after them.
    RequestReader reader;
    reader.feed(QByteArray("POST /receive HTTP/1.1\r\nContent-Length: 26\r\n\r\n"));
    QCOMPARE(reader.next(), RequestReader::Event::head);
    // The head is out but no body byte has been fed, so the reader waits and reports all 26 bytes
    // as unread.
    QCOMPARE(reader.next(), RequestReader::Event::needMore);
    QCOMPARE(reader.unreadBodyLength(), quint64(26));
    // Only the number is handed over. Once it covers the whole body, the end event follows without
    // another feed().
    reader.bodyReadDirectly(26);
    QCOMPARE(reader.unreadBodyLength(), quint64(0));
    QCOMPARE(reader.next(), RequestReader::Event::end);
    QVERIFY(reader.isIdle());

    // The same reader serves the next request. Its end comes straight after the head, which shows
    // that nothing of the earlier body length is left over.
    reader.feed(QByteArray("GET /ping HTTP/1.1\r\n\r\n"));
    QCOMPARE(reader.next(), RequestReader::Event::head);
    QCOMPARE(reader.head().target, QByteArray("/ping"));
    QCOMPARE(reader.next(), RequestReader::Event::end);
}

QTEST_GUILESS_MAIN(TestRequestReader)
#include "test_request_reader.moc"
