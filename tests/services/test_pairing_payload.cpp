#include "models/json_text.h"
#include "services/pairing_service.h"
#include "support/pairing_fixture.h"

#include <QSettings>
#include <QTest>

using namespace tessaril;
using namespace tessaril::test;

namespace {

// A started pairing service with a known identity over a real INI preferences file and fake
// network interfaces.
struct Fixture : PairingFixture
{
    // An invalid QVariant, the default, leaves server_port unset, so the service falls back to its
    // own default port. The values are stored before start() because the service takes its
    // identity and port from them.
    explicit Fixture(const QVariant& configuredPort = {})
    {
        preset(QStringLiteral("device_id"), QStringLiteral("desk-1"));
        preset(QStringLiteral("device_name"), QStringLiteral("Studio"));
        if (configuredPort.isValid())
            preset(QStringLiteral("server_port"), configuredPort);
        // The token's key is "access-token-" followed by the device_id stored above. With both in
        // place the service finds tok-1234 instead of generating a random token, which is what
        // lets payloadText compare the complete text.
        secure.secrets.insert(QStringLiteral("access-token-desk-1"), QStringLiteral("tok-1234"));
        start();
    }

    // "eth0=10.0.0.5" entries; consecutive entries of one name form one interface.
    void listInterfaces(const QStringList& entries)
    {
        network.interfaces.clear();
        for (const QString& entry : entries) {
            const QString name = entry.section(QLatin1Char('='), 0, 0);
            const QString address = entry.section(QLatin1Char('='), 1);
            // Only the last interface is compared, so a name that returns after another one starts
            // a new interface. For example lo, eth0, eth0, lo gives three interfaces, the last
            // being a second lo with one address.
            if (network.interfaces.isEmpty() || network.interfaces.last().name != name)
                network.interfaces.append({name, {}});
            network.interfaces.last().ipv4.append(address); // clazy:exclude=detaching-member
        }
    }

    // Passes no caller's port and returns the addresses in payload order, so a comparison checks
    // the sorting as well as the content.
    QStringList payloadIps() const
    {
        const auto payload = parseJson(service->generateQRData(std::nullopt).toUtf8());
        QStringList ips;
        for (const auto& ip : payload.at("ips"))
            ips << qStringFromJson(ip);
        return ips;
    }
};

} // namespace

class TestPairingPayload : public QObject
{
    Q_OBJECT

private slots:
    void payloadText_data()
    {
        QTest::addColumn<QVariant>("configuredPort");
        QTest::addColumn<std::optional<int>>("callerPort");
        QTest::addColumn<int>("port");
        // The configured port and the caller's port differ here, so the result shows which one
        // wins: 8080, not 7777.
        QTest::newRow("the caller's port over the configured one")
            << QVariant(7777) << std::optional<int>(8080) << 8080;
        QTest::newRow("the configured port without a caller's port")
            << QVariant(9000) << std::optional<int>() << 9000;
        QTest::newRow("the default port when none is configured")
            << QVariant() << std::optional<int>() << 7777;
    }
    void payloadText()
    {
        QFETCH(QVariant, configuredPort);
        QFETCH(std::optional<int>, callerPort);
        QFETCH(int, port);
        Fixture fixture(configuredPort);
        // The service is already running as "Studio", so this also shows that the payload uses the
        // name set last. The quotation marks need escaping in JSON, while the umlauts, the curly
        // apostrophe and the emoji do not.
        fixture.service->setDeviceName(QStringLiteral("Jürgen’s \"Büro\" 🖥"));
        fixture.listInterfaces({QStringLiteral("eth0=192.168.1.20")});

        // The raw text is compared rather than parsed JSON, because parsing would hide changes in
        // member order, spacing and escaping.
        const QString payload = fixture.service->generateQRData(callerPort);
        // Compact, members in this order, non-ASCII letters as they are rather than escaped; only
        // the quotation marks are escaped.
        QCOMPARE(payload,
                 QStringLiteral("{\"deviceName\":\"Jürgen’s \\\"Büro\\\" 🖥\","
                                "\"deviceId\":\"desk-1\",\"token\":\"tok-1234\",\"port\":")
                     + QString::number(port) + QStringLiteral(",\"ips\":[\"192.168.1.20\"]}"));
    }

    // The rows fix the rule for the address list: private LAN addresses first, other usable ones
    // after them, each group in the order the system gave. Shared address space, loopback and
    // link-local addresses are left out, and duplicates stay.
    void addressList_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("ips");
        QTest::newRow("two private addresses keep the system's order")
            << QStringList {QStringLiteral("eth0=10.0.0.5"), QStringLiteral("wlan0=192.168.1.20")}
            << QStringList {QStringLiteral("10.0.0.5"), QStringLiteral("192.168.1.20")};
        QTest::newRow("shared address space dropped at its edges, neighbours after private")
            << QStringList {QStringLiteral("tun0=100.63.0.1"), QStringLiteral("tun0=100.64.0.1"),
                            QStringLiteral("tun0=100.127.255.254"),
                            QStringLiteral("tun0=100.128.0.1"), QStringLiteral("eth0=10.0.0.5")}
            << QStringList {QStringLiteral("10.0.0.5"), QStringLiteral("100.63.0.1"),
                            QStringLiteral("100.128.0.1")};
        QTest::newRow("172.16/12 private at its edges, neighbours after")
            << QStringList {QStringLiteral("br0=172.15.0.1"), QStringLiteral("br0=172.16.0.1"),
                            QStringLiteral("br1=172.32.0.1"), QStringLiteral("br1=172.31.255.1")}
            << QStringList {QStringLiteral("172.16.0.1"), QStringLiteral("172.31.255.1"),
                            QStringLiteral("172.15.0.1"), QStringLiteral("172.32.0.1")};
        QTest::newRow("public address listed first ends up after the private one")
            << QStringList {QStringLiteral("eth0=203.0.113.7"),
                            QStringLiteral("wlan0=192.168.1.20")}
            << QStringList {QStringLiteral("192.168.1.20"), QStringLiteral("203.0.113.7")};
        QTest::newRow("each group keeps the system's order across interfaces")
            << QStringList {QStringLiteral("eth0=203.0.113.7"), QStringLiteral("eth0=10.1.1.1"),
                            QStringLiteral("wlan0=198.51.100.2"),
                            QStringLiteral("wlan0=192.168.0.3"),
                            QStringLiteral("docker0=172.17.0.1")}
            << QStringList {QStringLiteral("10.1.1.1"), QStringLiteral("192.168.0.3"),
                            QStringLiteral("172.17.0.1"), QStringLiteral("203.0.113.7"),
                            QStringLiteral("198.51.100.2")};
        QTest::newRow("loopback and link-local never listed, even when the system lists them")
            << QStringList {QStringLiteral("lo=127.0.0.1"), QStringLiteral("eth0=169.254.10.10"),
                            QStringLiteral("eth0=192.168.1.20"), QStringLiteral("lo=127.1.2.3")}
            << QStringList {QStringLiteral("192.168.1.20")};
        QTest::newRow("an address on two interfaces is listed twice")
            << QStringList {QStringLiteral("eth0=192.168.1.20"), QStringLiteral("br0=192.168.1.20")}
            << QStringList {QStringLiteral("192.168.1.20"), QStringLiteral("192.168.1.20")};
        // Having no addresses is a valid state: the payload is still built, with an empty ips
        // array. A listing that fails is a different case, tested further down.
        QTest::newRow("no network at all") << QStringList() << QStringList();
    }
    void addressList()
    {
        QFETCH(QStringList, listed);
        QFETCH(QStringList, ips);
        Fixture fixture;
        fixture.listInterfaces(listed);
        QCOMPARE(fixture.payloadIps(), ips);
    }

    void everyCallReadsTheCurrentStateAfresh()
    {
        Fixture fixture;
        fixture.listInterfaces({QStringLiteral("wlan0=192.168.1.20")});
        QCOMPARE(fixture.payloadIps(), QStringList {QStringLiteral("192.168.1.20")});

        // Everything changed from here on happens after a payload was already built, so a cached
        // address list, name or port would show up as an old value below.
        fixture.listInterfaces({QStringLiteral("wlan0=192.168.7.7")});
        fixture.service->setDeviceName(QStringLiteral("Renamed"));
        fixture.service->setPort(7001);
        const auto payload = parseJson(fixture.service->generateQRData(std::nullopt).toUtf8());
        QCOMPARE(qStringFromJson(payload.at("deviceName")), QStringLiteral("Renamed"));
        QCOMPARE(payload.at("port").get<int>(), 7001);
        QCOMPARE(fixture.payloadIps(), QStringList {QStringLiteral("192.168.7.7")});
    }

    // An error while listing interfaces must reach the caller with its message intact. Swallowing
    // it would make the failure look like a computer without a network.
    void failingInterfaceListingFailsThePayload()
    {
        Fixture fixture;
        fixture.network.fails = true;
        try {
            const QString payload = fixture.service->generateQRData(8080);
            QFAIL(qPrintable(QStringLiteral("a payload was built: ") + payload));
        } catch (const std::runtime_error& failure) {
            QCOMPARE(QString::fromUtf8(failure.what()), QStringLiteral("netlink socket refused"));
        }
    }

    void addressRanges_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("privateLan");
        QTest::addColumn<bool>("cgnat");
        QTest::newRow("192.168/16") << QStringLiteral("192.168.0.1") << true << false;
        QTest::newRow("192.169 is public") << QStringLiteral("192.169.0.1") << false << false;
        QTest::newRow("10/8") << QStringLiteral("10.255.255.254") << true << false;
        QTest::newRow("100.64 is not 10/8") << QStringLiteral("100.64.0.1") << false << true;
        QTest::newRow("shared space, upper edge")
            << QStringLiteral("100.127.255.254") << false << true;
        QTest::newRow("below the shared space")
            << QStringLiteral("100.63.255.255") << false << false;
        QTest::newRow("above the shared space") << QStringLiteral("100.128.0.1") << false << false;
        QTest::newRow("172.16/12, lower edge") << QStringLiteral("172.16.0.1") << true << false;
        QTest::newRow("172.16/12, upper edge") << QStringLiteral("172.31.255.1") << true << false;
        QTest::newRow("below 172.16/12") << QStringLiteral("172.15.0.1") << false << false;
        QTest::newRow("above 172.16/12") << QStringLiteral("172.32.0.1") << false << false;
        QTest::newRow("second part no integer") << QStringLiteral("172.1x.0.1") << false << false;
        QTest::newRow("second part empty") << QStringLiteral("100..0.1") << false << false;
        QTest::newRow("shared space, second part no integer")
            << QStringLiteral("100.6a.0.1") << false << false;
        QTest::newRow("three parts") << QStringLiteral("172.16.0") << false << false;
        QTest::newRow("five parts") << QStringLiteral("100.64.0.1.1") << false << false;
        QTest::newRow("first part not exactly 172")
            << QStringLiteral("0172.16.0.1") << false << false;
    }
    void addressRanges()
    {
        QFETCH(QString, address);
        QFETCH(bool, privateLan);
        QFETCH(bool, cgnat);
        QCOMPARE(PairingPayload::isPrivateLan(address), privateLan);
        QCOMPARE(PairingPayload::isCgnat(address), cgnat);
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestPairingPayload)
#include "test_pairing_payload.moc"
