#include "http/errors.h"
#include "support/server_fixture.h"

#include <QSslKey>
#include <QTest>
#include <cerrno>
#include <functional>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

using namespace tessaril;
using namespace tessaril::test;
using SocketError = tessaril::http::SocketError;

namespace {

// Builds the stored form of a list with one device that has not been seen yet. An empty ip becomes
// a bare null, not an empty string: pairedJson("tab", "") yields "lastKnownIP":null. Nothing is
// escaped, so id and ip must not contain quotes or backslashes.
QString pairedJson(const QString& id, const QString& ip)
{
    return QStringLiteral("[{\"id\":\"%1\",\"deviceName\":\"Phone\",\"port\":0,\"lastKnownIP\":%2,"
                          "\"lastSeen\":null}]")
        .arg(id, ip.isEmpty() ? QStringLiteral("null") : QLatin1Char('"') + ip + QLatin1Char('"'));
}

template<auto release>
struct Release
{
    template<typename T>
    void operator()(T* object) const
    {
        release(object);
    }
};

QByteArray pemOf(const std::function<int(BIO*)>& write)
{
    const std::unique_ptr<BIO, Release<BIO_free>> out(BIO_new(BIO_s_mem()));
    if (!out || write(out.get()) != 1)
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

// A self-signed identity that loads like the server's own, but whose RSA key is too short for
// OpenSSL to serve TLS with (below its security level's 1024 bits, wherever it is set).
void writeShortKeyIdentity(const TempDataFolder& folder)
{
    const std::unique_ptr<EVP_PKEY, Release<EVP_PKEY_free>> key(EVP_RSA_gen(512));
    const std::unique_ptr<X509, Release<X509_free>> certificate(X509_new());
    QVERIFY(key && certificate);
    X509* cert = certificate.get();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Tessaril Local"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key.get());
    QVERIFY(X509_sign(cert, key.get(), EVP_sha256()) > 0);
    writeFile(folder.file(QStringLiteral("cert.pem")),
              pemOf([&](BIO* out) { return PEM_write_bio_X509(out, cert); }));
    writeFile(folder.file(QStringLiteral("key.pem")), pemOf([&](BIO* out) {
                  return PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr,
                                                  nullptr);
              }));
}

} // namespace

class TestServerService : public QObject
{
    Q_OBJECT

private slots:
    // TOKEN in a row is a placeholder, because the real token exists only once the fixture does.
    // The expected lines have a literal N where the milliseconds would stand, so the time a
    // request took plays no part in the comparison.
    void authentication_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        QTest::newRow("no header")
            << QByteArray() << 401
            << QStringLiteral("WARN GET /ping from 127.0.0.1 -> 401 (Nms) no Authorization header");
        // The token itself is right here. The scheme is matched with its case, so the header
        // counts as malformed and not as a mismatch.
        QTest::newRow("scheme in lower case")
            << QByteArray("bearer TOKEN") << 401
            << QStringLiteral(
                   "WARN GET /ping from 127.0.0.1 -> 401 (Nms) malformed Authorization header");
        // This header has the right form, so it gets past the format check and fails on the
        // token's value, which gives a different reason in the log.
        QTest::newRow("wrong token of the same length")
            << QByteArray("Bearer 00000000-0000-4000-8000-000000000000") << 401
            << QStringLiteral("WARN GET /ping from 127.0.0.1 -> 401 (Nms) token mismatch (client "
                              "token does not match this Mac's token)");
        QTest::newRow("two spaces")
            << QByteArray("Bearer  TOKEN") << 401
            << QStringLiteral(
                   "WARN GET /ping from 127.0.0.1 -> 401 (Nms) malformed Authorization header");
        QTest::newRow("right token")
            << QByteArray("Bearer TOKEN") << 200
            << QStringLiteral("INFO GET /ping from 127.0.0.1 -> 200 (Nms)");
    }
    void authentication()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        QFETCH(QString, line);
        ServerFixture fixture;
        await(fixture.server.start());
        QList<std::pair<QByteArray, QByteArray>> headers;
        // An empty value means that no Authorization header is sent at all, which is not the same
        // as sending an empty one.
        if (!authorization.isEmpty())
            headers.append(std::pair<QByteArray, QByteArray>(
                "Authorization", authorization.replace("TOKEN", fixture.pairing.token().toUtf8())));
        const HttpReply reply = fixture.get("/ping", headers);
        QCOMPARE(reply.status, status);
        // The client gets the same body for each kind of refusal. The exact reason appears in the
        // log line only.
        if (status == 401) {
            QCOMPARE(reply.body, QByteArray("{\"error\":\"unauthorized\"}"));
            QCOMPARE(reply.header("Content-Type"), QByteArray("application/json"));
        }
        // The whole list is compared, so a request must leave exactly one line, whether refused or
        // accepted.
        QCOMPARE(fixture.lines(QStringLiteral("http")), QStringList {line});
    }

    // Header values as a handler may see them, beyond what survives HTTP's own whitespace rules.
    void tokenCheckOnHeaderValues_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<bool>("initialised");
        QTest::addColumn<bool>("keyringLocked");
        QTest::addColumn<QString>("reason");
        QTest::newRow("right token with a trailing space")
            << QByteArray("Bearer TOKEN ") << true << false
            << QStringLiteral("malformed Authorization header");
        QTest::newRow("token with a space in it")
            << QByteArray("Bearer TO KEN") << true << false
            << QStringLiteral("malformed Authorization header");
        QTest::newRow("empty desktop token and an empty bearer")
            << QByteArray("Bearer ") << false << false
            << QStringLiteral("token mismatch (client token does not match this Mac's token)");
        QTest::newRow("token left unread in a locked keyring and an empty bearer")
            << QByteArray("Bearer ") << true << true
            << QStringLiteral("token mismatch (client token does not match this Mac's token)");
    }
    void tokenCheckOnHeaderValues()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(bool, initialised);
        QFETCH(bool, keyringLocked);
        QFETCH(QString, reason);
        TempDataFolder folder;
        FakeSecureStore secure;
        secure.locked = keyringLocked;
        FileSecureStore fallback(folder);
        SettingsPreferencesStore preferences(folder.file(QStringLiteral("s.ini")));
        FakeNetworkInterfaces network;
        PairingService pairing(preferences, secure, fallback, network);
        if (initialised)
            await(pairing.init());
        QCOMPARE(pairing.token().isEmpty(), !initialised || keyringLocked);
        FakeClock clock;
        LogService log(&clock);
        ServerService server(pairing.settings(), pairing.tokens(), pairing.registry(), log, folder,
                             clock);
        http::RequestHead head;
        head.method = "GET";
        head.target = "/ping";
        head.headers.append(std::pair<QByteArray, QByteArray>(
            "Authorization", authorization.replace("TOKEN", pairing.token().toUtf8())));
        const http::Request request(head);
        QVERIFY(!server._validateToken(request));
        QCOMPARE(ServerService::_authFailureReason(request), reason);
    }

    void constantTimeComparison_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << QStringLiteral("abc") << QStringLiteral("abc") << true;
        QTest::newRow("last byte differs")
            << QStringLiteral("abc") << QStringLiteral("abd") << false;
        QTest::newRow("prefix") << QStringLiteral("abc") << QStringLiteral("ab") << false;
        // Both strings are one character long, but in UTF-8 "é" takes two bytes and "e" takes one.
        QTest::newRow("same characters, other UTF-8 length")
            << QStringLiteral("é") << QStringLiteral("e") << false;
        // Two empty strings are equal for this function, so its caller has to rule out an empty
        // token itself, as the empty bearer rows above require.
        QTest::newRow("both empty") << QString() << QString() << true;
    }
    // Checks only the result for each pair; how long the comparison takes is not measured.
    void constantTimeComparison()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, equal);
        QCOMPARE(ServerService::_constantTimeEquals(a, b), equal);
    }

    void pingAnswersNameAndVersionAndRecordsPresence()
    {
        ServerFixture fixture;
        fixture.pairing.setDeviceName(QStringLiteral("Studio Mäc"));
        fixture.pairing.settings().setValue(
            settingKeys::pairedDevices,
            QStringLiteral(
                "[{\"id\":\"phone-1\",\"deviceName\":\"A\",\"lastKnownIP\":\"127.0.0.1\"},"
                "{\"id\":\"phone-2\",\"deviceName\":\"B\",\"lastKnownIP\":\"10.0.0.9\"}]"));
        await(fixture.server.start());
        const HttpReply reply = fixture.get("/ping", {{"authorization", fixture.bearer()}});
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, QByteArray("{\"deviceName\":\"Studio Mäc\",\"version\":\"dev\"}"));
        QCOMPARE(reply.header("content-type"), QByteArray("application/json; charset=utf-8"));
        QVERIFY(reply.header("Date"));
        // Without a device id, the device last seen at the caller's address is refreshed.
        const auto devices = fixture.pairing.getPairedDevices();
        QCOMPARE(devices.at(0).lastSeen, std::optional<LocalDateTime>(fixture.clock.now()));
        QCOMPARE(devices.at(1).lastSeen, std::nullopt);
    }

    // An empty device name is sent as it is, with no substitute put in its place.
    void emptyDisplayNameAndNewVersion()
    {
        ServerFixture fixture;
        fixture.pairing.setDeviceName(QString());
        fixture.server.version = QStringLiteral("1.4.0");
        await(fixture.server.start());
        QCOMPARE(fixture.get("/ping", {{"Authorization", fixture.bearer()}}).body,
                 QByteArray("{\"deviceName\":\"\",\"version\":\"1.4.0\"}"));
    }

    void removedDeviceIsRefused()
    {
        ServerFixture fixture;
        fixture.pairing.settings().setValue(
            settingKeys::pairedDevices,
            pairedJson(QStringLiteral("other"), QStringLiteral("127.0.0.1")));
        await(fixture.server.start());
        const HttpReply reply
            = fixture.get("/ping",
                          {{"Authorization", fixture.bearer()},
                           {"X-Device-Id", "3f9a2c71-1111-4222-8333-444455556666"}});
        QCOMPARE(reply.status, 403);
        QCOMPARE(reply.body, QByteArray("{\"error\":\"device_removed\"}"));
        QCOMPARE(
            fixture.lines(QStringLiteral("http")),
            QStringList {QStringLiteral("WARN GET /ping from 127.0.0.1 dev=3f9a2c71 -> 403 (Nms) "
                                        "device not in paired list (1 paired)")});
        QCOMPARE(fixture.pairing.getPairedDevices().constFirst().lastSeen, std::nullopt);
    }

    void knownDeviceFromNewAddress_data()
    {
        QTest::addColumn<QString>("oldIp");
        QTest::addColumn<QString>("reason");
        QTest::newRow("address changed")
            << QStringLiteral("10.0.0.9")
            << QStringLiteral(" device IP changed 10.0.0.9 -> 127.0.0.1");
        QTest::newRow("no address before")
            << QString() << QStringLiteral(" device IP changed - -> 127.0.0.1");
        QTest::newRow("same address") << QStringLiteral("127.0.0.1") << QString();
    }
    void knownDeviceFromNewAddress()
    {
        QFETCH(QString, oldIp);
        QFETCH(QString, reason);
        ServerFixture fixture;
        fixture.pairing.settings().setValue(settingKeys::pairedDevices,
                                            pairedJson(QStringLiteral("tab"), oldIp));
        await(fixture.server.start());
        QCOMPARE(fixture.get("/ping", {{"Authorization", fixture.bearer()}, {"x-device-id", "tab"}})
                     .status,
                 200);
        QCOMPARE(fixture.lines(QStringLiteral("http")),
                 QStringList {QStringLiteral("INFO GET /ping from 127.0.0.1 dev=tab -> 200 (Nms)")
                              + reason});
        const PairedDevice device = fixture.pairing.getPairedDevices().constFirst();
        QCOMPARE(device.lastKnownIP, std::optional<QString>(QStringLiteral("127.0.0.1")));
        QCOMPARE(device.lastSeen, std::optional<LocalDateTime>(fixture.clock.now()));
    }

    // All devices are kept in one stored string, so an update written from an older copy of the
    // list would wipe out another device's update or the rename. The test looks for such losses.
    void overlappingUpdatesAllSurvive()
    {
        ServerFixture fixture;
        QList<PairedDevice> devices;
        for (int i = 0; i < 6; ++i)
            devices << PairedDevice {QStringLiteral("phone-%1").arg(i),
                                     QStringLiteral("Phone %1").arg(i), 0,
                                     QStringLiteral("10.0.0.%1").arg(i), std::nullopt};
        fixture.pairing.savePairedDevices(devices);
        await(fixture.server.start());

        // Six pings in flight at once, and a rename from the window while they are.
        std::vector<std::unique_ptr<HttpsClient>> clients;
        // All connections are opened first, so that no TLS handshake separates the requests and
        // they can overlap.
        for (int i = 0; i < 6; ++i) {
            clients.push_back(std::make_unique<HttpsClient>(fixture.port()));
            QVERIFY(clients.back()->connect());
        }
        for (int i = 0; i < 6; ++i) {
            // Only sends; the replies are read after the loop, which leaves up to six requests
            // open together.
            clients[i]->send("GET /ping HTTP/1.1\r\nHost: x\r\nAuthorization: " + fixture.bearer()
                             + "\r\nX-Device-Id: phone-" + QByteArray::number(i) + "\r\n\r\n");
            // The rename falls after the request of phone-2 and before that of phone-3, the
            // renamed device. Its own ping then has to keep the new name while updating address
            // and time.
            if (i == 2)
                fixture.pairing.renamePairedDevice(QStringLiteral("phone-3"),
                                                   QStringLiteral("Kitchen"));
        }
        for (auto& client : clients)
            QCOMPARE(client->read().status, 200);

        const auto stored = fixture.pairing.getPairedDevices();
        QCOMPARE(stored.size(), 6);
        for (const PairedDevice& device : stored) {
            QCOMPARE(device.lastKnownIP, std::optional<QString>(QStringLiteral("127.0.0.1")));
            QVERIFY(device.lastSeen);
        }
        // The updates must keep the order of the list too, since index 3 is still expected to be
        // phone-3.
        QCOMPARE(stored.at(3).deviceName, QStringLiteral("Kitchen"));
    }

    void headPingHasNoBodyButCounts()
    {
        ServerFixture fixture;
        fixture.pairing.settings().setValue(
            settingKeys::pairedDevices,
            pairedJson(QStringLiteral("tab"), QStringLiteral("127.0.0.1")));
        await(fixture.server.start());
        const HttpReply reply = fixture.get("/ping", {{"Authorization", fixture.bearer()}}, "HEAD");
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.header("Content-Length"), QByteArray("0"));
        QVERIFY(reply.body.isEmpty());
        QVERIFY(fixture.pairing.getPairedDevices().constFirst().lastSeen);
        QCOMPARE(fixture.lines(QStringLiteral("http")),
                 QStringList {QStringLiteral("INFO HEAD /ping from 127.0.0.1 -> 200 (Nms)")});
    }

    // Paths must match exactly, including case and trailing slash. A known path with the wrong
    // method gives 404, not 405. The query is left out of the match, and the method's case does
    // not matter.
    void routeTable_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::newRow("trailing slash") << QByteArray("GET") << QByteArray("/ping/") << 404;
        QTest::newRow("other case") << QByteArray("GET") << QByteArray("/Ping") << 404;
        QTest::newRow("POST on the ping") << QByteArray("POST") << QByteArray("/ping") << 404;
        QTest::newRow("GET on the upload") << QByteArray("GET") << QByteArray("/receive") << 404;
        QTest::newRow("query ignored") << QByteArray("GET") << QByteArray("/ping?since=1") << 200;
        QTest::newRow("method in lower case") << QByteArray("get") << QByteArray("/ping") << 200;
    }
    void routeTable()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        ServerFixture fixture;
        await(fixture.server.start());
        // Each row sends the valid token, so a 404 can come only from the route and not from the
        // token check.
        const HttpReply reply = fixture.get(target, {{"Authorization", fixture.bearer()}}, method);
        QCOMPARE(reply.status, status);
        // The log shows the path without its query. indexOf gives -1 when there is no "?", and
        // then the whole target is taken; "/ping?since=1" is cut to "/ping".
        const QString path = QString::fromLatin1(
            target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')));
        if (status == 404) {
            QCOMPARE(reply.body, QByteArray("Route not found"));
            QCOMPARE(fixture.lines(QStringLiteral("http")),
                     QStringList {QStringLiteral("WARN ") + QString::fromLatin1(method)
                                  + QLatin1Char(' ') + path
                                  + QStringLiteral(" from 127.0.0.1 -> 404 (Nms)")});
        }
    }

    void failingHandlerGives500AndTheUncaughtLine()
    {
        ServerFixture fixture;
        fixture.pairing.settings().setValue(settingKeys::pairedDevices, QStringLiteral("{broken"));
        await(fixture.server.start());
        const HttpReply reply = fixture.get(
            "/ping", {{"Authorization", fixture.bearer()}, {"X-Device-Id", "12345678"}});
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.body, QByteArray("Internal Server Error"));
        const QStringList lines = fixture.lines(QStringLiteral("http"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral(
                     "ERROR GET /ping from 127.0.0.1 dev=12345678 -> 500 (Nms) uncaught: ")),
                 qPrintable(lines.first()));
        QVERIFY(lines.first().size() > 70);
        // The server goes on answering.
        QCOMPARE(fixture.get("/ping", {{"Authorization", fixture.bearer()}}).status, 500);
        fixture.pairing.settings().setValue(settingKeys::pairedDevices, QStringLiteral("[]"));
        QCOMPARE(fixture.get("/ping", {{"Authorization", fixture.bearer()}}).status, 200);
    }

    void malformedRequestDoesNotStopOthers_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not HTTP") << QByteArray("\x01\x02 not http at all\r\n\r\n");
        // A method the parser does not know is refused with 400 before any routing, unlike a known
        // method on the wrong path, which gets 404.
        QTest::newRow("unknown method")
            << QByteArray("FOO /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QTest::newRow("WebDAV method")
            << QByteArray("PROPFIND /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    void malformedRequestDoesNotStopOthers()
    {
        QFETCH(QByteArray, bytes);
        ServerFixture fixture;
        await(fixture.server.start());
        // A second client asks before and after the bad request, to show that the failure stays
        // with the connection that caused it.
        HttpsClient steady(fixture.port());
        QCOMPARE(steady.request("GET", "/ping", {{"Authorization", fixture.bearer()}}).status, 200);
        HttpsClient garbage(fixture.port());
        QVERIFY(garbage.connect());
        garbage.send(bytes);
        const HttpReply bad = garbage.read();
        QCOMPARE(bad.status, 400);
        QCOMPARE(bad.body, QByteArray("Bad Request"));
        QCOMPARE(bad.header("Connection"), QByteArray("close"));
        // After bytes that cannot be parsed there is no telling where a next request would begin,
        // so the server must close the connection and not wait for more.
        QVERIFY(garbage.waitForClose());
        QCOMPARE(steady.request("GET", "/ping", {{"Authorization", fixture.bearer()}}).status, 200);
        // A bad request never reaches the request log.
        QCOMPARE(fixture.lines(QStringLiteral("http")).size(), 2);
    }

    void portSearch_data()
    {
        QTest::addColumn<int>("taken");
        QTest::newRow("first port free") << 0;
        QTest::newRow("first port taken") << 1;
        QTest::newRow("nine taken") << 9;
        // Ten is the full length of the search, so this is the row in which start() has to fail.
        QTest::newRow("all ten taken") << 10;
    }
    void portSearch()
    {
        QFETCH(int, taken);
        // Eleven ports are asked for, one more than the search tries. With ten taken, base + 10 is
        // not occupied by the test, so the failure shows that the search really ends at base + 9.
        const auto base = freePortRange(11);
        QVERIFY(base);
        std::vector<std::unique_ptr<QTcpServer>> occupied;
        // The sockets stay in the vector and so keep listening until the test ends. They use the
        // same wildcard address as the server below, which makes the ports clash.
        for (int i = 0; i < taken; ++i) {
            occupied.push_back(std::make_unique<QTcpServer>());
            QVERIFY(
                occupied.back()->listen(QHostAddress::AnyIPv4, static_cast<quint16>(*base + i)));
        }
        ServerFixture fixture;
        fixture.server.bindAddress = QHostAddress::AnyIPv4;
        fixture.pairing.setPort(*base);

        // Lines are collected in the order they must be logged. With base 40000 and nine taken:
        // warnings for 40000 to 40008, then the fall back to 40009, then the listening line.
        QStringList expected;
        for (int i = 0; i < taken; ++i)
            expected
                << QStringLiteral("WARN Port %1 is in use, trying next port...").arg(*base + i);
        if (taken == 10) {
            const QString message = QStringLiteral("Could not find an available port (tried %1-%2)")
                                        .arg(*base)
                                        .arg(*base + 9);
            // Caught by hand because the text of the message matters here, not just the type of
            // the exception.
            try {
                await(fixture.server.start());
                QFAIL("start did not fail");
            } catch (const std::exception& failure) {
                QCOMPARE(QString::fromUtf8(failure.what()), message);
            }
            expected << QStringLiteral("ERROR ") + message;
            QVERIFY(!fixture.server.isRunning());
            // A failed start leaves no bound port behind, not even the last one tried.
            QCOMPARE(fixture.server.boundPort(), std::nullopt);
        } else {
            await(fixture.server.start());
            const int port = *base + taken;
            // The fall back line appears only when the port in use differs from the configured
            // one.
            if (taken > 0)
                expected << QStringLiteral("WARN Port %1 was in use, fell back to port %2")
                                .arg(*base)
                                .arg(port);
            expected << QStringLiteral("INFO HTTPS server listening on port %1").arg(port);
            QCOMPARE(fixture.server.boundPort(), std::optional<int>(port));
            QCOMPARE(fixture.get("/ping", {{"Authorization", fixture.bearer()}}).status, 200);
        }
        QCOMPARE(fixture.lines(QStringLiteral("server")), expected);
    }

    void otherBindFailureStopsTheSearch()
    {
        ServerFixture fixture;
        // An address this machine does not have: the system refuses it at once.
        fixture.server.bindAddress = QHostAddress(QStringLiteral("192.0.2.77"));
        fixture.pairing.setPort(40123);
        QVERIFY_THROWS_EXCEPTION(SocketError, await(fixture.server.start()));
        const QStringList lines = fixture.lines(QStringLiteral("server"));
        // A single line means that no next port was tried: only a port in use moves the search on,
        // and any other bind error ends it. The system's own error text follows the compared
        // start.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("ERROR Failed to bind port 40123: ")),
                 qPrintable(lines.first()));
    }

    void portZeroReportsThePortReallyBound()
    {
        ServerFixture fixture;
        await(fixture.server.start());
        // An empty result counts as 0 here, so the check fails both when nothing is bound and when
        // the configured 0 is reported back.
        QVERIFY(fixture.server.boundPort().value_or(0) > 0);
        QCOMPARE(fixture.lines(QStringLiteral("server")),
                 QStringList {
                     QStringLiteral("INFO HTTPS server listening on port %1").arg(fixture.port())});
    }

    void startTwiceThenStopAndStartAgain()
    {
        ServerFixture fixture;
        await(fixture.server.start());
        const int first = *fixture.server.boundPort();
        // Starting a running server does nothing: no second listening line is logged.
        await(fixture.server.start());
        QCOMPARE(fixture.lines(QStringLiteral("server")).size(), 1);

        await(fixture.server.stop());
        QVERIFY(!fixture.server.isRunning());
        // The last port stays readable after stop(), so boundPort() cannot be used to tell whether
        // the server runs; isRunning() does that.
        QCOMPARE(fixture.server.boundPort(), std::optional<int>(first));
        // A second stop() is harmless and silent, which the count of one below confirms.
        await(fixture.server.stop());
        QCOMPARE(fixture.lines(QStringLiteral("server")).constLast(),
                 QStringLiteral("INFO HTTPS server stopped"));
        QCOMPARE(fixture.lines(QStringLiteral("server"))
                     .count(QStringLiteral("INFO HTTPS server stopped")),
                 1);

        // The port is changed while the server is stopped. The next start() must read the setting
        // afresh and not reuse the earlier port.
        fixture.pairing.setPort(*freePortRange(1));
        fixture.server.bindAddress = QHostAddress::AnyIPv4;
        await(fixture.server.start());
        QCOMPARE(fixture.server.boundPort(), std::optional<int>(fixture.pairing.port()));
    }

    void servesTheCertificateOfItsDataFolder()
    {
        ServerFixture fixture;
        await(fixture.server.start());
        // No token is sent, so the request itself is not authorised. That does not matter here, as
        // the certificate is taken from the TLS handshake that comes before it.
        const HttpReply reply = fixture.get("/ping");
        const auto certificate
            = QSslCertificate::fromPath(fixture.folder.file(QStringLiteral("cert.pem")));
        QCOMPARE(certificate.size(), 1);
        QCOMPARE(reply.peerCertificate, certificate.first());
        QCOMPARE(reply.peerCertificate.subjectInfo(QSslCertificate::CommonName),
                 QStringList {QStringLiteral("Tessaril Local")});
        QCOMPARE(reply.peerCertificate.serialNumber(), QByteArray("01"));
    }

    void identityIsMadeOnceAndRemadeWhenAFileIsMissing()
    {
        // With false the data folder starts without a certificate and key, so the first start has
        // to make them.
        ServerFixture fixture(false);
        await(fixture.server.start());
        QVERIFY(fixture.lines(QStringLiteral("server"))
                    .contains(QStringLiteral("INFO TLS: generated self-signed certificate")));
        const QByteArray cert = readFile(fixture.folder.file(QStringLiteral("cert.pem")));
        await(fixture.server.stop());
        // Cleared so that the next check sees only the lines of the second start.
        fixture.log.clear();

        await(fixture.server.start());
        QVERIFY(!fixture.lines(QStringLiteral("server"))
                     .join(QLatin1Char('\n'))
                     .contains(QStringLiteral("TLS:")));
        // The files must be reused byte for byte, because a new certificate at each start would
        // look like a different server to clients that remember the old one.
        QCOMPARE(readFile(fixture.folder.file(QStringLiteral("cert.pem"))), cert);
        await(fixture.server.stop());

        // Only the key is removed. A certificate cannot be used without its private key, so both
        // have to be made again, and the certificate is expected to change.
        QFile::remove(fixture.folder.file(QStringLiteral("key.pem")));
        await(fixture.server.start());
        QVERIFY(fixture.lines(QStringLiteral("server"))
                    .contains(QStringLiteral("INFO TLS: generated self-signed certificate")));
        const QByteArray remade = readFile(fixture.folder.file(QStringLiteral("cert.pem")));
        QVERIFY(remade != cert);
        // The served certificate must be the one now on disk, not one kept in memory from the
        // earlier starts.
        QCOMPARE(fixture.get("/ping").peerCertificate, QSslCertificate(remade));
    }

    void identityThatCannotServeTlsIsLoggedOnce_data()
    {
        QTest::addColumn<int>("taken");
        QTest::newRow("first port free") << 0;
        QTest::newRow("first port taken") << 1;
    }
    void identityThatCannotServeTlsIsLoggedOnce()
    {
        QFETCH(int, taken);
        const auto base = freePortRange(2);
        QVERIFY(base);
        QTcpServer occupied;
        if (taken > 0)
            QVERIFY(occupied.listen(QHostAddress::AnyIPv4, static_cast<quint16>(*base)));
        ServerFixture fixture(false);
        fixture.server.bindAddress = QHostAddress::AnyIPv4;
        fixture.pairing.setPort(*base);
        writeShortKeyIdentity(fixture.folder);
        if (QTest::currentTestFailed())
            return;

        await(fixture.server.start());
        QCOMPARE(fixture.server.boundPort(), std::optional<int>(*base + taken));
        // No phone can finish a handshake; the log says why, once, whatever ports were tried.
        HttpsClient phone(fixture.port());
        QVERIFY(!phone.connect(3000));
        const QStringList lines = fixture.lines(QStringLiteral("http"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral(
                     "WARN HTTPS server: TLS cannot be served (the certificate cannot be used: ")),
                 qPrintable(lines.first()));
    }

    void damagedCertificateFailsStartAndIsLeftAlone()
    {
        ServerFixture fixture;
        const QString certPath = fixture.folder.file(QStringLiteral("cert.pem"));
        // The file exists and its PEM frame is intact, but the content is no certificate. This is
        // the opposite case to a missing file, which is replaced.
        writeFile(certPath, "-----BEGIN CERTIFICATE-----\ngarbage\n-----END CERTIFICATE-----");
        const QByteArray key = readFile(fixture.folder.file(QStringLiteral("key.pem")));
        QVERIFY_THROWS_EXCEPTION(std::exception, await(fixture.server.start()));
        QVERIFY(!fixture.server.isRunning());
        // Both files must be unchanged after the failure: a damaged identity is reported, not
        // overwritten with a new one.
        QCOMPARE(readFile(certPath),
                 QByteArray("-----BEGIN CERTIFICATE-----\ngarbage\n-----END CERTIFICATE-----"));
        QCOMPARE(readFile(fixture.folder.file(QStringLiteral("key.pem"))), key);
        // The failure reaches the caller only as an exception; nothing is logged for it under
        // "server".
        QVERIFY(fixture.lines(QStringLiteral("server")).isEmpty());
    }
};

// Creates a QCoreApplication, so the tests have an event loop for sockets and timers but need no
// display. The moc file has to be included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestServerService)
#include "test_server_service.moc"
