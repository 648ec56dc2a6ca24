#include "services/browser_invitations.h"
#include "services/browser_name.h"
#include "support/server_fixture.h"
#include "support/wait.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tessaril;
using namespace tessaril::test;
using namespace Qt::StringLiterals;
using Headers = QList<std::pair<QByteArray, QByteArray>>;

namespace {

const QByteArray iPhoneSafari
    = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
      "Gecko) Version/17.4 Mobile/15E148 Safari/604.1";

// A server whose pairing screen shows the browser card, with the page's files in a folder of
// the test's own.
struct BrowserFixture : ServerFixture
{
    BrowserInvitations invitations {clock};
    QTemporaryDir web;

    BrowserFixture()
    {
        writeFile(web.filePath(u"index.html"_s), "<!doctype html><title>Tessaril</title>");
        writeFile(web.filePath(u"app.js"_s), "\"use strict\";");
        writeFile(web.filePath(u".hidden"_s), "not served");
        server.webRoot = web.path();
        server.setBrowserInvitations(&invitations);
        await(server.start());
        invitations.open();
    }

    HttpReply claim(const QByteArray& body, const Headers& extra = {})
    {
        HttpsClient client(port());
        Headers headers {{"Content-Type", "application/json"}, {"User-Agent", iPhoneSafari}};
        headers << extra;
        return client.request("POST", "/browser/claim", headers, body);
    }
    HttpReply claim(const QString& code) { return claim("{\"code\":\"" + code.toUtf8() + "\"}"); }

    // A browser paired through the screen's current code: its id and credential.
    std::pair<QByteArray, QByteArray> pairBrowser()
    {
        const QJsonObject answer
            = QJsonDocument::fromJson(claim(invitations.current().value_or(QString())).body)
                  .object();
        return {answer.value(u"deviceId"_s).toString().toUtf8(),
                answer.value(u"credential"_s).toString().toUtf8()};
    }

    HttpReply as(const std::pair<QByteArray, QByteArray>& browser, const QByteArray& method,
                 const QByteArray& target, Headers headers = {}, const QByteArray& body = {})
    {
        headers << std::pair<QByteArray, QByteArray>("Authorization", "Bearer " + browser.second)
                << std::pair<QByteArray, QByteArray>("X-Device-Id", browser.first);
        HttpsClient client(port());
        return client.request(method, target, headers, body);
    }
};

} // namespace

class TestBrowserEndpoints : public QObject
{
    Q_OBJECT

private slots:
    // The code is traded once for a credential of the browser's own; the registry keeps only
    // the credential's hash, and the log neither the code nor the credential.
    void aCodeIsTradedOnceForACredential()
    {
        BrowserFixture fixture;
        const QString code = *fixture.invitations.current();
        QSignalSpy paired(&fixture.server, &ServerService::devicePaired);
        const HttpReply reply = fixture.claim(code);
        QCOMPARE(reply.status, 200);
        const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
        QCOMPARE(answer.keys(), QStringList({u"credential"_s, u"deviceId"_s, u"deviceName"_s}));
        const QString credential = answer.value(u"credential"_s).toString();
        QCOMPARE(credential.size(), 43);
        QCOMPARE(answer.value(u"deviceName"_s).toString(), u"iPhone · Safari"_s);

        const auto browser
            = fixture.pairing.registry().find(answer.value(u"deviceId"_s).toString());
        QVERIFY(browser);
        QCOMPARE(browser->deviceName, u"iPhone · Safari"_s);
        QCOMPARE(
            *browser->credentialSha256,
            QString::fromLatin1(
                QCryptographicHash::hash(credential.toUtf8(), QCryptographicHash::Sha256).toHex()));
        QVERIFY(!fixture.pairing.settings().value(settingKeys::pairedDevices).contains(credential));
        QCOMPARE(paired.size(), 1);

        // Used: refused, and the screen shows a new code.
        QCOMPARE(fixture.claim(code).status, 403);
        QVERIFY(fixture.invitations.current());
        QVERIFY(*fixture.invitations.current() != code);
        const QString logged = fixture.lines(u"http"_s).join(u'\n');
        QVERIFY(!logged.contains(code));
        QVERIFY(!logged.contains(credential));
        QVERIFY(logged.contains(u"paired browser \"iPhone · Safari\""_s));
        QVERIFY(logged.contains(u"code "_s + code.left(4) + u"… refused"_s));
    }

    // A browser would be one device more than the list holds: its claim is refused and says
    // why; its code is used up, and the screen's next one pairs once a device was removed.
    void aFullListTakesNoNewBrowser()
    {
        BrowserFixture fixture;
        QList<PairedDevice> phones;
        for (int i = 0; i < PairedDeviceRegistry::capacity; ++i)
            phones << PairedDevice {u"phone-%1"_s.arg(i), u"Phone"_s, 0, std::nullopt,
                                    std::nullopt};
        fixture.pairing.savePairedDevices(phones);
        const QString stored = fixture.pairing.settings().value(settingKeys::pairedDevices);
        QSignalSpy paired(&fixture.server, &ServerService::devicePaired);
        const QString code = *fixture.invitations.current();

        const HttpReply refused = fixture.claim(code);
        QCOMPARE(refused.status, 409);
        QCOMPARE(refused.body, QByteArray("{\"error\":\"too many paired devices\"}"));
        QCOMPARE(fixture.lines(u"http"_s),
                 QStringList {u"WARN POST /browser/claim from 127.0.0.1 -> 409 (Nms) device list "
                              "full (500 devices)"_s});
        QCOMPARE(fixture.pairing.settings().value(settingKeys::pairedDevices), stored);
        QCOMPARE(fixture.onDisk(u"paired_devices"_s).toString(), stored);
        QVERIFY(paired.isEmpty());
        QCOMPARE(fixture.claim(code).status, 403);

        fixture.pairing.removePairedDevice(u"phone-7"_s);
        const HttpReply claimed = fixture.claim(*fixture.invitations.current());
        QCOMPARE(claimed.status, 200);
        const QString id
            = QJsonDocument::fromJson(claimed.body).object().value(u"deviceId"_s).toString();
        // Answered once the settings file holds it.
        const auto onDisk = pairedDevicesFromJson(fixture.onDisk(u"paired_devices"_s).toString());
        QCOMPARE(onDisk.size(), PairedDeviceRegistry::capacity);
        QCOMPARE(onDisk.last().id, id);
        QCOMPARE(paired.size(), 1);
    }

    // Whatever else comes, the one answer is "invalid_code", and it costs the right code
    // nothing: after a flood of wrong ones it still pairs.
    void wrongCodesAreRefusedAlike_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("unknown code") << QByteArray("{\"code\":\"AAAAAAAAAAAAAAAAAAAAAA\"}") << 403
                                      << QByteArray("invalid_code");
        QTest::newRow("empty code")
            << QByteArray("{\"code\":\"\"}") << 403 << QByteArray("invalid_code");
        QTest::newRow("no code") << QByteArray("{}") << 400 << QByteArray("missing code");
        QTest::newRow("a number for a code")
            << QByteArray("{\"code\":7}") << 400 << QByteArray("missing code");
        QTest::newRow("not JSON") << QByteArray("code=abc") << 400
                                  << QByteArray("invalid JSON body");
    }
    void wrongCodesAreRefusedAlike()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, error);
        BrowserFixture fixture;
        const QString code = *fixture.invitations.current();
        for (int i = 0; i < 50; ++i) {
            const HttpReply reply = fixture.claim(body);
            QCOMPARE(reply.status, status);
            QCOMPARE(reply.body, "{\"error\":\"" + error + "\"}");
        }
        QCOMPARE(*fixture.invitations.current(), code);
        QCOMPARE(fixture.claim(code).status, 200);
    }

    // A code is valid only while the card shows it and for its lifetime.
    void codesAreValidOnlyWhileShown()
    {
        BrowserFixture fixture;
        const qsizetype paired = fixture.pairing.getPairedDevices().size();
        const QString shown = *fixture.invitations.current();
        fixture.invitations.close();
        QCOMPARE(fixture.claim(shown).status, 403);

        fixture.invitations.open();
        const QString second = *fixture.invitations.current();
        QVERIFY(second != shown);
        QCOMPARE(fixture.claim(shown).status, 403);
        // Expired: the clock is the server's, so the test moves it.
        fixture.clock.set(LocalDateTime::fromMicrosecondsSinceEpoch(
            fixture.clock.now().toMicrosecondsSinceEpoch() + 10LL * 60 * 1000 * 1000));
        QCOMPARE(fixture.claim(second).status, 403);
        QCOMPARE(fixture.pairing.getPairedDevices().size(), paired);
    }

    // The browser's credential opens the ping and the upload, nothing else; a browser removed
    // on the desktop, or after a reset, is refused at its next request.
    void theCredentialOpensPingAndUploadOnly()
    {
        BrowserFixture fixture;
        fixture.pairing.setDownloadPath(fixture.web.path());
        const auto browser = fixture.pairBrowser();
        QVERIFY(!browser.second.isEmpty());

        QCOMPARE(fixture.as(browser, "GET", "/ping").status, 200);
        const HttpReply saved
            = fixture.as(browser, "POST", "/receive", {{"X-Filename", "%F0%9F%8C%85.jpg"}}, "jpeg");
        QCOMPARE(saved.status, 200);
        QCOMPARE(readFile(fixture.web.filePath(u"🌅.jpg"_s)), QByteArray("jpeg"));
        QCOMPARE(fixture
                     .as(browser, "POST", "/pair", {{"Content-Type", "application/json"}},
                         "{\"deviceId\":\"x\",\"deviceName\":\"x\"}")
                     .status,
                 401);
        QCOMPARE(fixture.as({browser.first, "not-the-credential"}, "GET", "/ping").status, 401);
        QCOMPARE(fixture.as({"another-id", browser.second}, "GET", "/ping").status, 401);

        fixture.pairing.removePairedDevice(QString::fromUtf8(browser.first));
        QCOMPARE(fixture.as(browser, "GET", "/ping").status, 401);

        const auto second = fixture.pairBrowser();
        QCOMPARE(fixture.as(second, "GET", "/ping").status, 200);
        await(fixture.pairing.resetPairing());
        QCOMPARE(fixture.as(second, "GET", "/ping").status, 401);
    }

    // The page: its own files only, each with the headers that keep a browser from running or
    // loading anything else, and nothing that would let another site read an answer.
    void thePageIsServedSafely_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("the page") << QByteArray("/") << 200
                                  << QByteArray("text/html; charset=utf-8");
        QTest::newRow("its script")
            << QByteArray("/web/app.js") << 200 << QByteArray("text/javascript; charset=utf-8");
        QTest::newRow("a hidden file") << QByteArray("/web/.hidden") << 404 << QByteArray();
        QTest::newRow("a way out of the folder")
            << QByteArray("/web/../index.html") << 404 << QByteArray();
        QTest::newRow("a file that is not there")
            << QByteArray("/web/secret.txt") << 404 << QByteArray();
    }
    void thePageIsServedSafely()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        BrowserFixture fixture;
        HttpsClient client(fixture.port());
        const HttpReply reply = client.request("GET", target, {{"Origin", "https://evil.test"}});
        QCOMPARE(reply.status, status);
        for (const auto& [name, value] : reply.headers) {
            QVERIFY2(!name.toLower().startsWith("access-control-"), name.constData());
            QVERIFY(name.compare("Strict-Transport-Security", Qt::CaseInsensitive) != 0);
        }
        if (status != 200)
            return;
        QCOMPARE(reply.header("Content-Type"), std::optional<QByteArray>(type));
        QCOMPARE(reply.header("Content-Security-Policy"),
                 std::optional<QByteArray>(
                     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' "
                     "data: blob:; connect-src 'self'; form-action 'none'; base-uri 'none'; "
                     "frame-ancestors 'none'"));
        QCOMPARE(reply.header("X-Content-Type-Options"), std::optional<QByteArray>("nosniff"));
        QCOMPARE(reply.header("Referrer-Policy"), std::optional<QByteArray>("no-referrer"));
        QCOMPARE(reply.header("Cache-Control"), std::optional<QByteArray>("no-store"));
    }

    // A page of another origin cannot upload: its preflight gets no leave to.
    void preflightsAreRefused()
    {
        BrowserFixture fixture;
        HttpsClient client(fixture.port());
        const HttpReply reply = client.request(
            "OPTIONS", "/receive",
            {{"Origin", "https://evil.test"},
             {"Access-Control-Request-Method", "POST"},
             {"Access-Control-Request-Headers", "authorization,x-device-id,x-filename"}});
        QVERIFY(reply.status >= 400);
        QVERIFY(!reply.header("Access-Control-Allow-Origin"));
        QVERIFY(!reply.header("Access-Control-Allow-Headers"));
    }

    void browserNames_data()
    {
        QTest::addColumn<QString>("userAgent");
        QTest::addColumn<QString>("name");
        QTest::newRow("iPhone, Safari")
            << QString::fromLatin1(iPhoneSafari) << u"iPhone · Safari"_s;
        QTest::newRow("iPhone, Chrome")
            << u"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 "
               "(KHTML, like Gecko) CriOS/123.0 Mobile/15E148 Safari/604.1"_s
            << u"iPhone · Chrome"_s;
        QTest::newRow("Android, Chrome")
            << u"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
               "Chrome/123.0 Mobile Safari/537.36"_s
            << u"Android · Chrome"_s;
        QTest::newRow("Android, Samsung Internet")
            << u"Mozilla/5.0 (Linux; Android 14; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) "
               "SamsungBrowser/24.0 Chrome/117.0 Mobile Safari/537.36"_s
            << u"Android · Samsung Internet"_s;
        QTest::newRow("Windows, Edge")
            << u"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
               "Chrome/123.0 Safari/537.36 Edg/123.0"_s
            << u"Windows · Edge"_s;
        QTest::newRow("Mac, Firefox")
            << u"Mozilla/5.0 (Macintosh; Intel Mac OS X 14.4; rv:124.0) Gecko/20100101 Firefox/124.0"_s
            << u"Mac · Firefox"_s;
        QTest::newRow("nothing known") << u"curl/7.88.1"_s << u"Browser"_s;
        QTest::newRow("none at all") << QString() << u"Browser"_s;
        // Nothing of the text itself reaches the name.
        QTest::newRow("a line break and markup")
            << u"<b>\nChrome/1 (Linux"_s << u"Linux · Chrome"_s;
    }
    void browserNames()
    {
        QFETCH(QString, userAgent);
        QFETCH(QString, name);
        QCOMPARE(browserNameFromUserAgent(userAgent), name);
    }

    // One valid code at a time, renewed when it is used or has expired while shown.
    void invitationsRenewThemselves()
    {
        FakeClock clock;
        BrowserInvitations invitations(clock);
        invitations.lifetime = std::chrono::milliseconds(100);
        QVERIFY(!invitations.current());
        QSignalSpy changed(&invitations, &BrowserInvitations::codeChanged);
        invitations.open();
        QCOMPARE(changed.size(), 1);
        const QString first = *invitations.current();
        QCOMPARE(first.size(), 22);
        // Another first character: the last one holds only two of the 128 bits, so "A" in
        // its place is the code itself once in four.
        const QString wrong = (first.startsWith(u'A') ? u'B' : u'A') + first.mid(1);
        QVERIFY(!invitations.redeem(wrong));
        QVERIFY(invitations.redeem(first));
        QCOMPARE(changed.size(), 2);
        QVERIFY(!invitations.redeem(first));
        QVERIFY(changed.wait(2000));
        QCOMPARE(changed.size(), 3);
        invitations.close();
        QVERIFY(!invitations.current());
    }
};

QTEST_GUILESS_MAIN(TestBrowserEndpoints)
#include "test_browser_endpoints.moc"
