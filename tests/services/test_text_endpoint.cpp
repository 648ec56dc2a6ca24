#include "models/transfer_record.h"
#include "services/browser_invitations.h"
#include "support/server_fixture.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace tessaril;
using namespace tessaril::test;
using namespace Qt::StringLiterals;
using Header = std::pair<QByteArray, QByteArray>;
using Headers = QList<Header>;

namespace {

const QByteArray phoneId = "3f9a2c71-1111-4222-8333-444455556666";

// A started server with one paired phone, whose download folder is a folder of the test's own.
struct TextFixture : ServerFixture
{
    QTemporaryDir downloads;
    BrowserInvitations invitations {clock};
    QList<TransferRecord> records;
    QStringList texts;

    TextFixture()
    {
        pairing.setDownloadPath(downloads.path());
        pairing.savePairedDevices({PairedDevice {QString::fromUtf8(phoneId), u"Pixel 8"_s, 0,
                                                 u"127.0.0.1"_s, std::nullopt}});
        QObject::connect(&server, &ServerService::fileReceived, &server,
                         [this](const TransferRecord& record) { records.append(record); });
        QObject::connect(&server, &ServerService::textReceived, &server,
                         [this](const TransferRecord&, const QString& text) { texts << text; });
        server.setBrowserInvitations(&invitations);
        await(server.start());
    }

    HttpReply send(const QByteArray& body, Headers headers = {})
    {
        if (headers.isEmpty())
            headers = {{"Authorization", bearer()}, {"X-Device-Id", phoneId}};
        HttpsClient client(port());
        return client.request("POST", "/text", headers, body);
    }

    // The files of the download folder, by name.
    QStringList files() const
    {
        return QDir(downloads.path()).entryList(QDir::Files | QDir::Hidden);
    }
};

QString errorOf(const HttpReply& reply)
{
    return QJsonDocument::fromJson(reply.body).object().value(u"error"_s).toString();
}

} // namespace

class TestTextEndpoint : public QObject
{
    Q_OBJECT

private slots:
    // A text is saved as a .txt file named from its first line, answered like an upload, and
    // told as a received file that the history keeps as a text.
    void aTextIsSavedAsAFile_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("name");
        QTest::newRow("one line") << QByteArray("Buy milk") << u"Buy milk.txt"_s;
        QTest::newRow("first line of several")
            << QByteArray("\n  Shopping list\r\neggs\nbread") << u"Shopping list.txt"_s;
        QTest::newRow("long line, cut at 40 characters")
            << QByteArray("The quick brown fox jumps over the lazy dog again and again")
            << u"The quick brown fox jumps over the lazy.txt"_s;
        QTest::newRow("folders and hidden names are no way out")
            << QByteArray("../../etc/passwd") << u"etc passwd.txt"_s;
        QTest::newRow("nothing usable") << QByteArray("...\nsecond line") << u"Text.txt"_s;
        QTest::newRow("only blanks") << QByteArray(" \t ") << u"Text.txt"_s;
        QTest::newRow("not ASCII") << QByteArray("Grüße 🌅") << u"Grüße 🌅.txt"_s;
        QTest::newRow("a link, named without its scheme")
            << QByteArray("https://example.com/recipes/soup") << u"example.com recipes soup.txt"_s;
        QTest::newRow("a link in capitals")
            << QByteArray("HTTP://Example.com/") << u"Example.com.txt"_s;
        QTest::newRow("a scheme alone") << QByteArray("https://") << u"Text.txt"_s;
    }
    void aTextIsSavedAsAFile()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, name);
        TextFixture fixture;
        const HttpReply reply = fixture.send(body);
        QCOMPARE(reply.status, 200);
        const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
        QCOMPARE(answer.value(u"success"_s).toBool(), true);
        QCOMPARE(answer.value(u"filename"_s).toString(), name);
        QCOMPARE(fixture.files(), QStringList {name});
        QCOMPARE(readFile(fixture.downloads.filePath(name)), body);
        QCOMPARE(fixture.records.size(), 1);
        const TransferRecord& record = fixture.records.constFirst();
        QCOMPARE(record.filename, name);
        QCOMPARE(record.deviceName, u"Pixel 8"_s);
        QCOMPARE(record.fileSizeBytes, body.size());
        QVERIFY(record.isText());
        QCOMPARE(TransferRecord::fromJson(record.toJson()), record);
        QCOMPARE(fixture.texts, QStringList {QString::fromUtf8(body)});

        // A second text of the same first line gets a name of its own.
        QCOMPARE(fixture.send(body).status, 200);
        QCOMPARE(fixture.files().size(), 2);
    }

    // What is refused leaves nothing behind and tells nobody of a received file.
    void refusedTexts_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QByteArray over(65537, 'a');
        QTest::newRow("over 64 KiB, declared") << over << false << 413 << u"text too large"_s;
        QTest::newRow("over 64 KiB, chunked") << over << true << 413 << u"text too large"_s;
        QTest::newRow("not UTF-8")
            << QByteArray("caf\xe9") << false << 400 << u"text is not valid UTF-8"_s;
        QTest::newRow("cut in a character")
            << QByteArray("\xf0\x9f\x8c") << false << 400 << u"text is not valid UTF-8"_s;
        QTest::newRow("empty") << QByteArray() << false << 400 << u"empty text"_s;
    }
    void refusedTexts()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, chunked);
        QFETCH(int, status);
        QFETCH(QString, error);
        TextFixture fixture;
        HttpReply reply;
        if (chunked) {
            HttpsClient client(fixture.port());
            QVERIFY(client.connect());
            client.send("POST /text HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: "
                        + fixture.bearer() + "\r\nX-Device-Id: " + phoneId
                        + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks(body, 1000)
                        + lastChunk);
            reply = client.read("POST", 30000);
        } else {
            reply = fixture.send(body);
        }
        QCOMPARE(reply.status, status);
        QCOMPARE(errorOf(reply), error);
        QCOMPARE(fixture.files(), QStringList());
        QVERIFY(fixture.records.isEmpty());
    }

    // 64 KiB exactly is still a text.
    void aTextAtTheLimitIsSaved()
    {
        TextFixture fixture;
        const QByteArray body(65536, 'x');
        QCOMPARE(fixture.send(body).status, 200);
        QCOMPARE(readFile(fixture.downloads.filePath(fixture.files().value(0))), body);
    }

    // The token, or a paired browser's own credential with its identifier; nobody else.
    void whoMaySend()
    {
        TextFixture fixture;
        fixture.invitations.open();
        HttpsClient claimer(fixture.port());
        const QJsonObject claimed
            = QJsonDocument::fromJson(
                  claimer
                      .request("POST", "/browser/claim", {{"Content-Type", "application/json"}},
                               "{\"code\":\"" + fixture.invitations.current()->toUtf8() + "\"}")
                      .body)
                  .object();
        const QByteArray browserId = claimed.value(u"deviceId"_s).toString().toUtf8();
        const Headers browser {
            {"Authorization", "Bearer " + claimed.value(u"credential"_s).toString().toUtf8()},
            {"X-Device-Id", browserId}};
        QCOMPARE(fixture.send("from the browser", browser).status, 200);
        QCOMPARE(fixture.files(), QStringList {u"from the browser.txt"_s});

        fixture.pairing.removePairedDevice(QString::fromUtf8(browserId));
        const HttpReply removed = fixture.send("again", browser);
        QCOMPARE(removed.status, 401);
        QCOMPARE(errorOf(removed), u"unauthorized"_s);
        QCOMPARE(fixture.send("no token", {{"X-Device-Id", phoneId}}).status, 401);
        const HttpReply unknown = fixture.send(
            "removed phone", {{"Authorization", fixture.bearer()}, {"X-Device-Id", "not-paired"}});
        QCOMPARE(unknown.status, 403);
        QCOMPARE(fixture.files().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestTextEndpoint)
#include "test_text_endpoint.moc"
