// Inputs the request-framing fuzzer brought up: a broken head is refused at once when it arrives
// in one piece, but when the piece ends before the broken part, Beast waits for the end of the
// head first. Whatever the split, once the head is complete (or over the limit) the request is
// refused, never taken, and nothing after it is read as a request.

#include "http/request_reader.h"

#include <QTest>

using tessaril::http::RequestReader;

class TestRequestReaderSplitRefusals : public QObject
{
    Q_OBJECT

private slots:
    void brokenHeadIsRefusedWhateverTheSplit_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qsizetype>("headLimit");
        QTest::newRow("bytes after the version on the request line")
            << QByteArray("POST /receive HTTP/1.1\xfd\xf5\xab\x8d"
                          "ansper-Encoding: c\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello")
            << qsizetype(320);
        QTest::newRow("broken version whose head never ends within the limit")
            << QByteArray("GET /ping HTTP/1.1x\r\n") + QByteArray(400, 'a') + "\r\n\r\n"
            << qsizetype(320);
        QTest::newRow("control byte in a header name")
            << QByteArray("GET /ping HTTP/1.1\r\nX-\x01: 1\r\n\r\nGET /ping HTTP/1.1\r\n\r\n")
            << qsizetype(4096);
    }
    void brokenHeadIsRefusedWhateverTheSplit()
    {
        QFETCH(QByteArray, head);
        QFETCH(qsizetype, headLimit);
        for (qsizetype split = 0; split <= head.size(); ++split) {
            RequestReader reader(headLimit);
            RequestReader::Event event = RequestReader::Event::needMore;
            int fed = 0;
            for (const QByteArray& piece : {head.left(split), head.mid(split)}) {
                ++fed;
                reader.feed(piece);
                event = reader.next();
                if (event != RequestReader::Event::needMore)
                    break;
            }
            QVERIFY2(event == RequestReader::Event::error,
                     qPrintable(QStringLiteral("split at %1 of %2, after %3 pieces: event %4")
                                    .arg(split)
                                    .arg(head.size())
                                    .arg(fed)
                                    .arg(int(event))));
            QCOMPARE(reader.next(), RequestReader::Event::error);
        }
    }
};

QTEST_APPLESS_MAIN(TestRequestReaderSplitRefusals)
#include "test_request_reader_split_refusals.moc"
