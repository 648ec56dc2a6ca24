#include "services/receiving_pause.h"
#include "support/payload.h"
#include "support/server_fixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace tessaril;
using namespace tessaril::test;
using namespace std::chrono_literals;
using Header = std::pair<QByteArray, QByteArray>;
using Headers = QList<Header>;

namespace {

const QString phoneId = QStringLiteral("3f9a2c71-1111-4222-8333-444455556666");
const QByteArray paused = "{\"error\":\"receiving paused\"}";

// A started server that asks a pause, with one paired phone last known at 127.0.0.1 and a
// download folder of its own.
struct PausedFixture : ServerFixture
{
    QTemporaryDir downloads;
    ReceivingPause pause {clock};
    int saved = 0;

    PausedFixture()
    {
        pairing.setDownloadPath(downloads.path());
        pairing.savePairedDevices({PairedDevice {phoneId, QStringLiteral("Pixel 8"), 0,
                                                 QStringLiteral("127.0.0.1"), std::nullopt}});
        server.setReceivingPause(&pause);
        QObject::connect(&server, &ServerService::fileReceived, &server,
                         [this](const TransferRecord&) { ++saved; });
        await(server.start());
    }

    // The head of an upload of `length` bytes from the phone, or chunked without a length.
    QByteArray head(const QByteArray& name, std::optional<qsizetype> length,
                    const QByteArray& token, const Headers& extra = {}) const
    {
        QByteArray head = "POST /receive HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + token
            + "\r\nX-Device-Id: " + phoneId.toUtf8() + "\r\nX-Filename: " + name + "\r\n";
        for (const auto& [field, value] : extra)
            head += field + ": " + value + "\r\n";
        head += length ? "Content-Length: " + QByteArray::number(*length) + "\r\n"
                       : QByteArray("Transfer-Encoding: chunked\r\n");
        return head + "\r\n";
    }

    HttpReply upload(HttpsClient& client, const QByteArray& name, const QByteArray& body)
    {
        client.send(head(name, body.size(), bearer()) + body);
        return client.read("POST", 30000);
    }

    QStringList files() const
    {
        return QDir(downloads.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    std::optional<LocalDateTime> phoneLastSeen() const
    {
        for (const PairedDevice& device : pairing.getPairedDevices()) {
            if (device.id == phoneId)
                return device.lastSeen;
        }
        return std::nullopt;
    }
};

// The same connection is answered again: the refused body was read to its end.
bool connectionStillServes(PausedFixture& fixture, HttpsClient& client)
{
    client.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + fixture.bearer()
                + "\r\n\r\n");
    return client.read().status == 200;
}

enum class Choice { thirtyMinutes, untilResumed };

} // namespace

Q_DECLARE_METATYPE(Choice)

class TestReceiveWhilePaused : public QObject
{
    Q_OBJECT

private slots:
    // While paused, an upload that passed its checks is told to come back later, with when if
    // the pause has an end; nothing is written, the window shows no row, the phone counts as
    // seen, and the connection goes on serving. One whose token is wrong learns nothing more
    // than before.
    void uploadsAreRefusedWhilePaused_data()
    {
        QTest::addColumn<Choice>("choice");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<std::optional<QByteArray>>("retryAfter");
        QTest::addColumn<QString>("line");

        const QString refused = QStringLiteral(
            "WARN POST /receive from 127.0.0.1 dev=3f9a2c71 -> 503 (Nms) receiving paused");
        // 09:26:53.589 to 09:57:00, rounded up.
        const std::optional<QByteArray> halfAnHour = QByteArray("1807");
        QTest::newRow("30 minutes") << Choice::thirtyMinutes << false << QByteArray() << 503
                                    << paused << halfAnHour << refused;
        QTest::newRow("30 minutes, chunked body") << Choice::thirtyMinutes << true << QByteArray()
                                                  << 503 << paused << halfAnHour << refused;
        QTest::newRow("until resumed: no time to come back at")
            << Choice::untilResumed << false << QByteArray() << 503 << paused
            << std::optional<QByteArray>() << refused;
        QTest::newRow("wrong token: refused as ever")
            << Choice::thirtyMinutes << false
            << QByteArray("Bearer 00000000-0000-4000-8000-000000000000") << 401
            << QByteArray("{\"error\":\"unauthorized\"}") << std::optional<QByteArray>()
            << QStringLiteral("WARN POST /receive from 127.0.0.1 dev=3f9a2c71 -> 401 (Nms) token "
                              "mismatch (client token does not match this Mac's token)");
    }
    void uploadsAreRefusedWhilePaused()
    {
        QFETCH(Choice, choice);
        QFETCH(bool, chunked);
        QFETCH(QByteArray, token);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(std::optional<QByteArray>, retryAfter);
        QFETCH(QString, line);
        PausedFixture fixture;
        if (choice == Choice::thirtyMinutes)
            fixture.pause.pauseFor(30min);
        else
            fixture.pause.pauseUntilResumed();

        HttpsClient client(fixture.port());
        QVERIFY(client.connect());
        const QByteArray body = randomBytes(300000, 3);
        const QByteArray authorization = token.isEmpty() ? fixture.bearer() : token;
        if (chunked)
            client.send(fixture.head("photo.jpg", std::nullopt, authorization) + chunks(body)
                        + lastChunk);
        else
            client.send(fixture.head("photo.jpg", body.size(), authorization) + body);
        const HttpReply answer = client.read("POST", 30000);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body, reply);
        QCOMPARE(answer.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(answer.header("Retry-After"), retryAfter);
        QCOMPARE(fixture.lines(QStringLiteral("http")), QStringList {line});
        QCOMPARE(fixture.files(), QStringList());
        QCOMPARE(fixture.saved, 0);
        QVERIFY(fixture.incoming.transfers().isEmpty());
        QCOMPARE(fixture.phoneLastSeen(),
                 status == 503 ? std::optional<LocalDateTime>(fixture.clock.now()) : std::nullopt);
        QVERIFY(connectionStillServes(fixture, client));
    }

    // A text is turned away as an upload is, with when to come back, and nothing is saved.
    void textsAreRefusedWhilePaused()
    {
        PausedFixture fixture;
        fixture.pause.pauseFor(1h);
        HttpsClient client(fixture.port());
        const HttpReply answer = client.request(
            "POST", "/text",
            {{"Authorization", fixture.bearer()}, {"X-Device-Id", phoneId.toUtf8()}}, "Buy milk");
        QCOMPARE(answer.status, 503);
        QCOMPARE(answer.body, paused);
        QVERIFY(answer.header("Retry-After"));
        QCOMPARE(fixture.files(), QStringList());
        QCOMPARE(fixture.saved, 0);
    }

    // A phone that waits for "100 Continue" before its body is refused without sending it.
    void phoneAskingToContinueIsRefusedAtOnce()
    {
        PausedFixture fixture;
        fixture.pause.pauseFor(1h);
        HttpsClient client(fixture.port());
        QVERIFY(client.connect());
        client.send(
            fixture.head("big.bin", 50 * 1048576, fixture.bearer(), {{"Expect", "100-continue"}}));
        const HttpReply answer = client.read();
        QCOMPARE(answer.status, 503);
        QCOMPARE(answer.body, paused);
        QCOMPARE(answer.header("Retry-After"), QByteArray("3607"));
        QVERIFY(client.waitForClose());
        QCOMPARE(fixture.files(), QStringList());
    }

    // The phone still finds the desktop, and a phone can still pair: only files wait.
    void pingAndPairingGoOnWhilePaused()
    {
        PausedFixture fixture;
        fixture.pause.pauseUntilResumed();
        const Headers phone {{"Authorization", fixture.bearer()},
                             {"X-Device-Id", phoneId.toUtf8()}};
        QCOMPARE(fixture.get("/ping", phone).status, 200);
        QCOMPARE(fixture.get("/ping", phone, "HEAD").status, 200);

        HttpsClient client(fixture.port());
        const HttpReply paired = client.request(
            "POST", "/pair",
            {{"Authorization", fixture.bearer()}, {"Content-Type", "application/json"}},
            "{\"deviceId\":\"tablet-1\",\"deviceName\":\"Tablet\"}");
        QCOMPARE(paired.status, 200);
        QCOMPARE(paired.body, QByteArray("{\"success\":true}"));
        QCOMPARE(fixture.pairing.getPairedDevices().size(), 2);
    }

    // Pausing turns new uploads away: one already arriving is saved whole.
    void uploadUnderWayIsSaved()
    {
        PausedFixture fixture;
        const QByteArray body = randomBytes(400000, 4);
        HttpsClient client(fixture.port());
        QVERIFY(client.connect());
        client.send(fixture.head("video.mp4", body.size(), fixture.bearer()) + body.left(100000));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.incoming.transfers().size(), 1, 10000);

        fixture.pause.pauseUntilResumed();
        client.send(body.mid(100000));
        QCOMPARE(client.read("POST", 30000).status, 200);
        QCOMPARE(fixture.files(), QStringList {QStringLiteral("video.mp4")});
        QCOMPARE(sha256(readFile(fixture.downloads.filePath(QStringLiteral("video.mp4")))),
                 sha256(body));
    }

    // Once resumed, or once the time is up (before its timer has said so), uploads are saved.
    void uploadsAreSavedOnceReceivingAgain_data()
    {
        QTest::addColumn<bool>("byTheClock");
        QTest::newRow("resumed") << false;
        QTest::newRow("the time is up") << true;
    }
    void uploadsAreSavedOnceReceivingAgain()
    {
        QFETCH(bool, byTheClock);
        PausedFixture fixture;
        fixture.pause.pauseFor(30min);
        HttpsClient client(fixture.port());
        QVERIFY(client.connect());
        QCOMPARE(fixture.upload(client, "photo.jpg", "hello").status, 503);

        if (byTheClock)
            fixture.clock.set(*fixture.pause.pausedUntil());
        else
            fixture.pause.resume();
        const HttpReply saved = fixture.upload(client, "photo.jpg", "hello");
        QCOMPARE(saved.status, 200);
        QCOMPARE(saved.body, QByteArray("{\"success\":true,\"filename\":\"photo.jpg\"}"));
        QCOMPARE(fixture.files(), QStringList {QStringLiteral("photo.jpg")});
        QCOMPARE(fixture.saved, 1);
    }
};

QTEST_GUILESS_MAIN(TestReceiveWhilePaused)
#include "test_receive_while_paused.moc"
