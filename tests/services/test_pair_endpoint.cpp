#include "support/server_fixture.h"

#include <QDir>
#include <QStringEncoder>
#include <QTest>

using namespace tessaril;
using namespace tessaril::test;
using Header = std::pair<QByteArray, QByteArray>;
using Headers = QList<Header>;

namespace {

const QString phoneId = QStringLiteral("3f9a2c71-1111-4222-8333-444455556666");

// A started server that remembers every pairing it reports to the shell.
struct PairFixture : ServerFixture
{
    QList<std::pair<QString, bool>> reported;

    PairFixture()
    {
        QObject::connect(&server, &ServerService::devicePaired, &server,
                         [this](const QString& name, bool repaired) {
                             reported.append({name, repaired});
                         });
        await(server.start());
    }

    HttpReply pair(const QByteArray& body, const QByteArray& contentType = "application/json",
                   Headers headers = {})
    {
        headers.prepend({"Authorization", bearer()});
        if (!contentType.isEmpty())
            headers.append({"Content-Type", contentType});
        HttpsClient client(port());
        return client.request("POST", "/pair", headers, body);
    }

    QString registry() const { return pairedDevicesToJson(pairing.getPairedDevices()); }
};

PairedDevice device(const QString& id, const QString& name, int port, const QString& address,
                    const std::optional<LocalDateTime>& seen)
{
    return PairedDevice {id, name, port, address, seen};
}

const LocalDateTime earlier(QDateTime(QDate(2025, 3, 1), QTime(8, 0)));
const LocalDateTime now = FakeClock().now();
const PairedDevice tablet = device(QStringLiteral("tab-1"), QStringLiteral("Tablet"), 7777,
                                   QStringLiteral("10.0.0.5"), earlier);

// `count` phones, as a list an earlier run left: "phone-0000" named "Phone 0", and so on.
QList<PairedDevice> phones(int count)
{
    QList<PairedDevice> devices;
    for (int i = 0; i < count; ++i)
        devices << device(QStringLiteral("phone-%1").arg(i, 4, 10, QLatin1Char('0')),
                          QStringLiteral("Phone %1").arg(i), 0, QStringLiteral("10.0.0.9"),
                          earlier);
    return devices;
}

QStringList idsOf(const QList<PairedDevice>& devices)
{
    QStringList ids;
    for (const PairedDevice& device : devices)
        ids << device.id;
    return ids;
}

// The ids in the settings file on the disk.
QStringList idsOnDisk(const PairingFixture& fixture)
{
    return idsOf(
        pairedDevicesFromJson(fixture.onDisk(QStringLiteral("paired_devices")).toString()));
}

QByteArray encoded(const QString& text, QStringConverter::Encoding encoding)
{
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

} // namespace

class TestPairEndpoint : public QObject
{
    Q_OBJECT

private slots:
    // The answer, the log line, the registry afterwards and what the shell is told, for each
    // kind of pairing body.
    void pairing_data()
    {
        QTest::addColumn<QList<PairedDevice>>("before");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QList<PairedDevice>>("after");
        QTest::addColumn<QString>("reportedName");

        const QByteArray json = "application/json";
        const QByteArray success = "{\"success\":true}";
        const QByteArray invalid = "{\"error\":\"invalid JSON body\"}";
        const QByteArray missingId = "{\"error\":\"missing deviceId\"}";
        const QString typeError
            = QStringLiteral("[json.exception.type_error.302] type must be string, but is ");
        const auto fresh = [](const QString& id, const QString& name) {
            return device(id, name, 0, QStringLiteral("127.0.0.1"), now);
        };
        const auto failed = [](const QString& error) -> QByteArray {
            return QByteArray("{\"error\":\"failed to process pairing: ") + error.toUtf8() + "\"}";
        };

        QTest::newRow("new phone")
            << QList {tablet} << json
            << QByteArray("{\"deviceId\":\"3f9a2c71-1111-4222-8333-444455556666\","
                          "\"deviceName\":\"Pixel 8\"}")
            << 200 << success << QStringLiteral("paired \"Pixel 8\" dev=3f9a2c71")
            << QList {tablet, fresh(phoneId, QStringLiteral("Pixel 8"))}
            << QStringLiteral("Pixel 8");
        QTest::newRow("re-pair after the user renamed the phone")
            << QList {device(phoneId, QStringLiteral("Kitchen tablet"), 7777,
                             QStringLiteral("10.0.0.9"), earlier),
                      tablet}
            << json
            << QByteArray("{\"deviceId\":\"3f9a2c71-1111-4222-8333-444455556666\","
                          "\"deviceName\":\"Pixel 8\"}")
            << 200 << success << QStringLiteral("re-paired \"Kitchen tablet\" dev=3f9a2c71")
            << QList {fresh(phoneId, QStringLiteral("Kitchen tablet")), tablet}
            << QStringLiteral("Kitchen tablet");
        QTest::newRow("no name") << QList<PairedDevice>() << json
                                 << QByteArray("{\"deviceId\":\"tab\"}") << 200 << success
                                 << QStringLiteral("paired \"Unknown\" dev=tab")
                                 << QList {fresh(QStringLiteral("tab"), QStringLiteral("Unknown"))}
                                 << QStringLiteral("Unknown");
        QTest::newRow("null name")
            << QList<PairedDevice>() << json
            << QByteArray("{\"deviceName\":null,\"deviceId\":\"tab\"}") << 200 << success
            << QStringLiteral("paired \"Unknown\" dev=tab")
            << QList {fresh(QStringLiteral("tab"), QStringLiteral("Unknown"))}
            << QStringLiteral("Unknown");
        QTest::newRow("empty identifier")
            << QList<PairedDevice>() << json
            << QByteArray("{\"deviceId\":\"\",\"deviceName\":\"Tab\"}") << 200 << success
            << QStringLiteral("paired \"Tab\" dev=")
            << QList {fresh(QString(), QStringLiteral("Tab"))} << QStringLiteral("Tab");
        QTest::newRow("other members ignored")
            << QList<PairedDevice>() << json
            << QByteArray("{\"deviceId\":\"tab\",\"deviceName\":\"Tab\",\"port\":9,"
                          "\"lastKnownIP\":\"1.2.3.4\",\"extra\":[1,{}]}")
            << 200 << success << QStringLiteral("paired \"Tab\" dev=tab")
            << QList {fresh(QStringLiteral("tab"), QStringLiteral("Tab"))} << QStringLiteral("Tab");
        QTest::newRow("name with a line break stays one log line")
            << QList<PairedDevice>() << json
            << QByteArray("{\"deviceId\":\"tab\",\"deviceName\":\"Pixel\\n8\"}") << 200 << success
            << QStringLiteral("paired \"Pixel\\n8\" dev=tab")
            << QList {fresh(QStringLiteral("tab"), QStringLiteral("Pixel\n8"))}
            << QStringLiteral("Pixel\n8");

        QTest::newRow("UTF-8 without charset")
            << QList<PairedDevice>() << json
            << QByteArray("{\"deviceId\":\"tab\",\"deviceName\":\"Caf\xc3\xa9 \xf0\x9f\x93\xb1\"}")
            << 200 << success << QStringLiteral("paired \"Café 📱\" dev=tab")
            << QList {fresh(QStringLiteral("tab"), QStringLiteral("Café 📱"))}
            << QStringLiteral("Café 📱");
        QTest::newRow("quoted UTF-8 charset")
            << QList<PairedDevice>() << QByteArray("application/json; charset=\"UTF-8\"")
            << QByteArray("{\"deviceId\":\"tab\",\"deviceName\":\"Caf\xc3\xa9\"}") << 200 << success
            << QStringLiteral("paired \"Café\" dev=tab")
            << QList {fresh(QStringLiteral("tab"), QStringLiteral("Café"))}
            << QStringLiteral("Café");
        QTest::newRow("US-ASCII charset")
            << QList<PairedDevice>() << QByteArray("application/json; charset=US-ASCII")
            << QByteArray("{\"deviceId\":\"tab\",\"deviceName\":\"Tab\"}") << 200 << success
            << QStringLiteral("paired \"Tab\" dev=tab")
            << QList {fresh(QStringLiteral("tab"), QStringLiteral("Tab"))} << QStringLiteral("Tab");
        QTest::newRow("Latin-1 charset")
            << QList<PairedDevice>() << QByteArray("application/json; charset=ISO-8859-1")
            << QByteArray("{\"deviceId\":\"tab\",\"deviceName\":\"Caf\xe9\"}") << 200 << success
            << QStringLiteral("paired \"Café\" dev=tab")
            << QList {fresh(QStringLiteral("tab"), QStringLiteral("Café"))}
            << QStringLiteral("Café");
        QTest::newRow("UTF-16 charset")
            << QList<PairedDevice>() << QByteArray("application/json;charset=utf-16le")
            << encoded(QStringLiteral("{\"deviceId\":\"tab\",\"deviceName\":\"Ünï 📱\"}"),
                       QStringConverter::Utf16LE)
            << 200 << success << QStringLiteral("paired \"Ünï 📱\" dev=tab")
            << QList {fresh(QStringLiteral("tab"), QStringLiteral("Ünï 📱"))}
            << QStringLiteral("Ünï 📱");

        QTest::newRow("array") << QList {tablet} << json << QByteArray("[]") << 400 << invalid
                               << QStringLiteral("invalid JSON body") << QList {tablet}
                               << QString();
        QTest::newRow("not JSON") << QList {tablet} << json << QByteArray("deviceId=tab") << 400
                                  << invalid << QStringLiteral("invalid JSON body")
                                  << QList {tablet} << QString();
        QTest::newRow("empty body")
            << QList {tablet} << json << QByteArray() << 400 << invalid
            << QStringLiteral("invalid JSON body") << QList {tablet} << QString();
        QTest::newRow("JSON text, not an object")
            << QList {tablet} << json << QByteArray("\"tab\"") << 400 << invalid
            << QStringLiteral("invalid JSON body") << QList {tablet} << QString();
        QTest::newRow("UTF-8 declared, Latin-1 sent")
            << QList {tablet} << json
            << QByteArray("{\"deviceId\":\"tab\",\"deviceName\":\"Caf\xe9\"}") << 400 << invalid
            << QStringLiteral("invalid JSON body") << QList {tablet} << QString();
        QTest::newRow("no deviceId")
            << QList {tablet} << json << QByteArray("{\"deviceName\":\"Tab\"}") << 400 << missingId
            << QStringLiteral("missing deviceId") << QList {tablet} << QString();
        QTest::newRow("null deviceId")
            << QList {tablet} << json << QByteArray("{\"deviceId\":null,\"deviceName\":\"Tab\"}")
            << 400 << missingId << QStringLiteral("missing deviceId") << QList {tablet}
            << QString();
        QTest::newRow("number as deviceId")
            << QList {tablet} << json << QByteArray("{\"deviceId\":42,\"deviceName\":\"Tab\"}")
            << 500 << failed(typeError + QStringLiteral("number"))
            << QStringLiteral("pairing failed: ") + typeError + QStringLiteral("number")
            << QList {tablet} << QString();
        // The name is taken first, so its type fails the request even without an identifier.
        QTest::newRow("array as deviceName")
            << QList {tablet} << json << QByteArray("{\"deviceName\":[\"Tab\"]}") << 500
            << failed(typeError + QStringLiteral("array"))
            << QStringLiteral("pairing failed: ") + typeError + QStringLiteral("array")
            << QList {tablet} << QString();
        QTest::newRow("charset that cannot be read")
            << QList {tablet} << QByteArray("application/json; charset=x-klingon")
            << QByteArray("{\"deviceId\":\"tab\"}") << 500
            << failed(QStringLiteral("unsupported charset x-klingon"))
            << QStringLiteral("pairing failed: unsupported charset x-klingon") << QList {tablet}
            << QString();
    }
    void pairing()
    {
        QFETCH(QList<PairedDevice>, before);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, reason);
        QFETCH(QList<PairedDevice>, after);
        QFETCH(QString, reportedName);
        PairFixture fixture;
        if (!before.isEmpty())
            fixture.pairing.savePairedDevices(before);

        const HttpReply answer = fixture.pair(body, contentType);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body, reply);
        QCOMPARE(answer.header("Content-Type"), QByteArray("application/json"));
        const QString level = status >= 500 ? QStringLiteral("ERROR ")
            : status >= 400                 ? QStringLiteral("WARN ")
                                            : QStringLiteral("INFO ");
        QCOMPARE(fixture.lines(QStringLiteral("http")),
                 QStringList {level
                              + QStringLiteral("POST /pair from 127.0.0.1 -> %1 (Nms) ").arg(status)
                              + reason});
        QCOMPARE(fixture.registry(), pairedDevicesToJson(after));
        const bool repaired = reason.startsWith(QStringLiteral("re-paired"));
        QCOMPARE(fixture.reported,
                 (status == 200 ? QList {std::pair(reportedName, repaired)}
                                : QList<std::pair<QString, bool>>()));
    }

    // The list holds at most PairedDeviceRegistry::capacity devices: a phone not on it is then
    // refused and told why, the phones on it pair again as always, also on a longer list that
    // an earlier version let grow. A pairing is answered once the settings file holds it.
    void aFullListTakesNoNewPhone_data()
    {
        QTest::addColumn<int>("listed");
        QTest::addColumn<QByteArray>("deviceId");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("reason");

        const QByteArray success = "{\"success\":true}";
        const QByteArray full = "{\"error\":\"too many paired devices\"}";
        const QString fullReason = QStringLiteral("device list full (500 devices)");
        QTest::newRow("the last place") << 499 << QByteArray("tab-1") << 200 << success
                                        << QStringLiteral("paired \"Tab\" dev=tab-1");
        QTest::newRow("a new phone, the list full")
            << 500 << QByteArray("tab-1") << 409 << full << fullReason;
        QTest::newRow("a listed phone, the list full")
            << 500 << QByteArray("phone-0499") << 200 << success
            << QStringLiteral("re-paired \"Phone 499\" dev=phone-04");
        QTest::newRow("a new phone, a longer list from earlier")
            << 620 << QByteArray("tab-1") << 409 << full << fullReason;
        QTest::newRow("a listed phone, a longer list from earlier")
            << 620 << QByteArray("phone-0617") << 200 << success
            << QStringLiteral("re-paired \"Phone 617\" dev=phone-06");
    }
    void aFullListTakesNoNewPhone()
    {
        QFETCH(int, listed);
        QFETCH(QByteArray, deviceId);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, reason);
        PairFixture fixture;
        const QList<PairedDevice> before = phones(listed);
        fixture.pairing.savePairedDevices(before);

        const HttpReply answer
            = fixture.pair("{\"deviceId\":\"" + deviceId + "\",\"deviceName\":\"Tab\"}");
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body, reply);
        QCOMPARE(fixture.lines(QStringLiteral("http")),
                 QStringList {(status == 200 ? QStringLiteral("INFO ") : QStringLiteral("WARN "))
                              + QStringLiteral("POST /pair from 127.0.0.1 -> %1 (Nms) ").arg(status)
                              + reason});
        QStringList ids = idsOf(before);
        if (status == 200 && !ids.contains(QString::fromUtf8(deviceId)))
            ids << QString::fromUtf8(deviceId);
        QCOMPARE(idsOf(fixture.pairing.getPairedDevices()), ids);
        QCOMPARE(idsOnDisk(fixture), ids);
        if (status == 200) {
            const auto paired = pairedDevicesFromJson(
                fixture.onDisk(QStringLiteral("paired_devices")).toString());
            const auto entry = std::find_if(paired.cbegin(), paired.cend(), [&](const auto& d) {
                return d.id == QString::fromUtf8(deviceId);
            });
            QCOMPARE(entry->lastSeen, std::optional<LocalDateTime>(now));
        }
        QCOMPARE(fixture.reported.size(), status == 200 ? 1 : 0);
    }

    // Phones pairing at once all land in the list, and in the settings file before any of
    // them is answered, though they share its writes.
    void pairingsAtOnceAllLand()
    {
        PairFixture fixture;
        fixture.pairing.savePairedDevices(phones(300));
        QList<std::shared_ptr<HttpsClient>> clients;
        QStringList sent;
        for (int i = 0; i < 24; ++i) {
            const QByteArray id = "tab-" + QByteArray::number(i);
            const QByteArray body = "{\"deviceId\":\"" + id + "\",\"deviceName\":\"Tab\"}";
            auto client = std::make_shared<HttpsClient>(fixture.port());
            QVERIFY(client->connect());
            client->send("POST /pair HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: "
                         + fixture.bearer() + "\r\nContent-Type: application/json\r\n"
                         + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
                         + body);
            clients << client;
            sent << QString::fromUtf8(id);
        }
        for (qsizetype i = 0; i < clients.size(); ++i) {
            QCOMPARE(clients.at(i)->read("POST").status, 200);
            // Answered: in the file, whatever else is still on its way.
            QVERIFY2(idsOnDisk(fixture).contains(sent.at(i)), qPrintable(sent.at(i)));
        }
        const QStringList ids = idsOf(phones(300)) + sent;
        QStringList inMemory = idsOf(fixture.pairing.getPairedDevices());
        QStringList onDisk = idsOnDisk(fixture);
        QCOMPARE(inMemory.size(), ids.size());
        inMemory.sort();
        onDisk.sort();
        QStringList expected = ids;
        expected.sort();
        QCOMPARE(inMemory, expected);
        QCOMPARE(onDisk, expected);
        QCOMPARE(fixture.reported.size(), 24);
    }

    // The phone's identifier header names the caller in the log, but pairing goes by the body:
    // an identifier the registry does not know is no reason to refuse.
    void deviceHeaderPlaysNoPart()
    {
        PairFixture fixture;
        const HttpReply reply
            = fixture.pair("{\"deviceId\":\"tab\",\"deviceName\":\"Tab\"}", "application/json",
                           {{"X-Device-Id", "removed-phone-1"}});
        QCOMPARE(reply.status, 200);
        QCOMPARE(fixture.lines(QStringLiteral("http")),
                 QStringList {QStringLiteral("INFO POST /pair from 127.0.0.1 dev=removed- -> 200 "
                                             "(Nms) paired \"Tab\" dev=tab")});
        QCOMPARE(fixture.pairing.getPairedDevices().size(), 1);
    }

    // A wrong token is refused before the body is read: a client that asks before sending its
    // body is never asked to send it.
    void wrongTokenReadsNoBodyAndStoresNothing()
    {
        PairFixture fixture;
        fixture.pairing.savePairedDevices({tablet});
        HttpsClient client(fixture.port());
        QVERIFY(client.connect());
        client.send("POST /pair HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    "Authorization: Bearer 00000000-0000-4000-8000-000000000000\r\n"
                    "Content-Type: application/json\r\nExpect: 100-continue\r\n"
                    "Content-Length: 40\r\n\r\n");
        const HttpReply reply = client.read("POST");
        QCOMPARE(reply.status, 401);
        QCOMPARE(reply.body, QByteArray("{\"error\":\"unauthorized\"}"));
        QVERIFY(client.waitForClose());

        HttpsClient other(fixture.port());
        QCOMPARE(other
                     .request("POST", "/pair", {{"Content-Type", "application/json"}},
                              "{\"deviceId\":\"intruder\",\"deviceName\":\"Intruder\"}")
                     .status,
                 401);
        QCOMPARE(fixture.lines(QStringLiteral("http")),
                 (QStringList {QStringLiteral("WARN POST /pair from 127.0.0.1 -> 401 (Nms) token "
                                              "mismatch (client token does not match this Mac's "
                                              "token)"),
                               QStringLiteral("WARN POST /pair from 127.0.0.1 -> 401 (Nms) no "
                                              "Authorization header")}));
        QCOMPARE(fixture.registry(), pairedDevicesToJson({tablet}));
        QVERIFY(fixture.reported.isEmpty());
    }

    // A pairing failure after the body was read: the phone is told why, the log says so.
    void storeFailureIsAnsweredWithItsError()
    {
        PairFixture fixture;
        const QByteArray body = "{\"deviceId\":\"tab\",\"deviceName\":\"Tab\"}";
        fixture.pairing.settings().setValue(settingKeys::pairedDevices, QStringLiteral("{broken"));
        const HttpReply broken = fixture.pair(body);
        QCOMPARE(broken.status, 500);
        QVERIFY2(broken.body.startsWith("{\"error\":\"failed to process pairing: "),
                 broken.body.constData());
        QCOMPARE(fixture.pairing.settings().find(settingKeys::pairedDevices),
                 QStringLiteral("{broken"));

        QVERIFY(fixture.reported.isEmpty());

        const QStringList lines = fixture.lines(QStringLiteral("http"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.last().startsWith(QStringLiteral(
                     "ERROR POST /pair from 127.0.0.1 -> 500 (Nms) pairing failed: ")),
                 qPrintable(lines.last()));
    }

    // A pairing the settings file could not take is not answered as paired; the next write,
    // once the file can be written, takes it along.
    void unwrittenPairingIsAnsweredWithItsError()
    {
        PairFixture fixture;
        fixture.pairing.savePairedDevices({tablet});
        // A folder where the settings file was: QSettings can neither read nor replace it.
        QVERIFY(QFile::remove(fixture.iniPath()));
        QVERIFY(QDir().mkdir(fixture.iniPath()));
        const HttpReply failed = fixture.pair("{\"deviceId\":\"tab-2\",\"deviceName\":\"Tab\"}");
        QCOMPARE(failed.status, 500);
        QCOMPARE(failed.body,
                 "{\"error\":\"failed to process pairing: cannot access the settings file "
                     + fixture.iniPath().toUtf8() + "\"}");
        QVERIFY(fixture.reported.isEmpty());

        QVERIFY(QDir().rmdir(fixture.iniPath()));
        QCOMPARE(fixture.pair("{\"deviceId\":\"tab-3\",\"deviceName\":\"Tab\"}").status, 200);
        QCOMPARE(idsOnDisk(fixture),
                 (QStringList {QStringLiteral("tab-1"), QStringLiteral("tab-2"),
                               QStringLiteral("tab-3")}));
        QCOMPARE(fixture.reported.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestPairEndpoint)
#include "test_pair_endpoint.moc"
