#include "models/transfer_record.h"
#include "support/downloads_fixture.h"
#include "support/payload.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

using namespace tessaril;
using namespace tessaril::test;

namespace {

const QByteArray phoneId = "3f9a2c71-1111-4222-8333-444455556666";
const QByteArray tabletId = "tablet-2";

// A started server whose download folder is a folder of its own, with two paired phones at
// 127.0.0.1 and the history's records as the core would get them.
struct RetryFixture : DownloadsFixture
{
    RetryFixture()
        : DownloadsFixture(
            {phoneAtLoopback(QString::fromUtf8(phoneId), QStringLiteral("Pixel 8")),
             phoneAtLoopback(QString::fromUtf8(tabletId), QStringLiteral("Kitchen tablet"))})
    {
        await(server.start());
    }

    QByteArray wire(const QByteArray& body, const QByteArray& from = phoneId,
                    bool chunked = false) const
    {
        QByteArray head = "POST /receive HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer()
            + "\r\nX-Device-Id: " + from + "\r\nX-Filename: photo.jpg\r\n";
        if (chunked)
            return head + "Transfer-Encoding: chunked\r\n\r\n" + chunks(body) + lastChunk;
        return head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

    HttpReply send(const QByteArray& wireBytes)
    {
        HttpsClient client(port());
        if (!client.connect())
            return HttpReply();
        client.send(wireBytes);
        return client.read("POST", 30000);
    }

    // The phone whose Wi-Fi drops right after the last byte: the answer is never read. Returns
    // once the server has saved the file.
    bool sendAndLoseAnswer(const QByteArray& wireBytes)
    {
        HttpsClient client(port());
        if (!client.connect())
            return false;
        const qsizetype before = records.size();
        client.send(wireBytes);
        // The event loop runs meanwhile, so that the server in this thread reads what is sent.
        QSslSocket& socket = client.socket();
        if (!waitFor(
                [&socket] { return socket.encryptedBytesToWrite() + socket.bytesToWrite() == 0; },
                30000))
            return false;
        socket.disconnectFromHost();
        return waitFor([&] { return records.size() > before; }, 30000);
    }

    QStringList files() const
    {
        return QDir(downloads).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    QByteArray contents(const QString& name) const
    {
        QFile file(QDir(downloads).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

QByteArray saved(const char* name)
{
    return QByteArray(R"({"success":true,"filename":")") + name + "\"}";
}

} // namespace

class TestReceiveRetry : public QObject
{
    Q_OBJECT

private slots:
    // The first answer was lost: the same bytes again get the first name, and nothing more is
    // saved, recorded or left behind, however often the phone tries.
    void retryGetsTheFirstAnswer()
    {
        RetryFixture fixture;
        const QByteArray body = randomBytes(300000, 7);
        QVERIFY(fixture.sendAndLoseAnswer(fixture.wire(body)));
        for (int attempt = 0; attempt < 2; ++attempt) {
            const HttpReply reply = fixture.send(fixture.wire(body));
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.body, saved("photo.jpg"));
        }
        QCOMPARE(fixture.files(), QStringList {QStringLiteral("photo.jpg")});
        QCOMPARE(fixture.contents(QStringLiteral("photo.jpg")), body);
        QCOMPARE(fixture.records.size(), 1);
        const QStringList lines = fixture.lines(QStringLiteral("http"));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.last(),
                 QStringLiteral("INFO POST /receive from 127.0.0.1 dev=3f9a2c71 -> 200 (Nms) "
                                "same as photo.jpg, not saved again"));
    }

    // Whatever makes the second upload something else than the file in place saves it as
    // before: a second file beside the first, or in its place when that one is gone.
    void otherUploadsSaveAnew_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("reply");
        const QStringList both {QStringLiteral("photo.jpg"), QStringLiteral("photo_2.jpg")};
        QTest::newRow("one byte changed") << "byte" << both << saved("photo_2.jpg");
        QTest::newRow("earlier file modified") << "modified" << both << saved("photo_2.jpg");
        QTest::newRow("earlier file touched") << "touched" << both << saved("photo_2.jpg");
        QTest::newRow("earlier file removed")
            << "removed" << QStringList {QStringLiteral("photo.jpg")} << saved("photo.jpg");
        QTest::newRow("earlier file renamed")
            << "renamed" << QStringList {QStringLiteral("moved.jpg"), QStringLiteral("photo.jpg")}
            << saved("photo.jpg");
        QTest::newRow("another phone") << "tablet" << both << saved("photo_2.jpg");
        QTest::newRow("chunked, no length") << "chunked" << both << saved("photo_2.jpg");
        QTest::newRow("eleven minutes later") << "later" << both << saved("photo_2.jpg");
    }
    void otherUploadsSaveAnew()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, files);
        QFETCH(QByteArray, reply);
        RetryFixture fixture;
        const QByteArray body = randomBytes(100000, 3);
        QVERIFY(fixture.sendAndLoseAnswer(fixture.wire(body)));

        QByteArray again = body;
        const QString earlier = QDir(fixture.downloads).filePath(QStringLiteral("photo.jpg"));
        const QByteArray earlierPath = QFile::encodeName(earlier);
        if (change == u"byte")
            again[50000] = static_cast<char>(again[50000] ^ 1);
        if (change == u"modified") {
            // Same size, and the modification time put back: only the bytes tell.
            struct stat before = {};
            QCOMPARE(::stat(earlierPath.constData(), &before), 0);
            QFile file(earlier);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(10));
            QVERIFY(file.putChar('x'));
            file.close();
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            QCOMPARE(::utimensat(AT_FDCWD, earlierPath.constData(), times, 0), 0);
        }
        if (change == u"touched")
            QCOMPARE(::utime(earlierPath.constData(), nullptr), 0);
        if (change == u"removed")
            QVERIFY(QFile::remove(earlier));
        if (change == u"renamed")
            QVERIFY(QFile::rename(earlier, QDir(fixture.downloads).filePath(u"moved.jpg"_qs)));
        if (change == u"later")
            fixture.clock.set(LocalDateTime::fromMicrosecondsSinceEpoch(
                fixture.clock.now().toMicrosecondsSinceEpoch() + qint64(11) * 60 * 1000000));

        const HttpReply answer = fixture.send(
            fixture.wire(again, change == u"tablet" ? tabletId : phoneId, change == u"chunked"));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, reply);
        QCOMPARE(fixture.files(), files);
        QCOMPARE(fixture.records.size(), 2);
        QCOMPARE(fixture.contents(fixture.records.last().filename), again);
    }
};

QTEST_GUILESS_MAIN(TestReceiveRetry)
#include "test_receive_retry.moc"
