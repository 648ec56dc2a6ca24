#include "services/discovery_service.h"
#include "services/log_service.h"
#include "services/pairing_service.h"
#include "support/coro.h"
#include "support/fake_broadcaster.h"
#include "support/fakes.h"
#include "support/pairing_fixture.h"

#include <QByteArrayList>
#include <QSettings>
#include <QTest>
#include <memory>
#include <optional>

using namespace tessaril;
using namespace tessaril::test;

// Lets an optional port be a column of a test table and be read back by QFETCH. The macro has to
// stand outside any namespace and ahead of the first addColumn that uses the type.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// The tests repeat this value as literals: whole in the TXT record, and its first eight characters
// in the service name. Changing it here means changing those too.
const QString deviceId = QStringLiteral("3f9a2c71-5b6e-4d2a-9c1f-7e8d9a0b1c2d");

// A discovery service over a fake broadcaster, a pairing service on a real INI file with a known
// identity, and a log of its own.
struct Fixture : PairingFixture
{
    // The broadcaster and the log are declared before the discovery service, so they are destroyed
    // after it: members go in reverse order.
    FakeBroadcaster broadcaster;
    LogService log;
    // Points at what start() returns and is not deleted here. Tests use it to change the device
    // name after the service has been built.
    PairingService* pairing = nullptr;
    std::unique_ptr<DiscoveryService> discovery;

    explicit Fixture(const QString& deviceName = QStringLiteral("Studio"),
                     std::optional<int> configuredPort = std::nullopt)
    {
        preset(QStringLiteral("device_id"), deviceId);
        preset(QStringLiteral("device_name"), deviceName);
        if (configuredPort)
            preset(QStringLiteral("server_port"), *configuredPort);
        pairing = &start();
        discovery = std::make_unique<DiscoveryService>(pairing->settings(), broadcaster, log);
    }

    // One string per log entry, oldest first, such as "INFO [mdns] Stopped advertising". Tests
    // compare whole lists, so an extra line fails them just as a missing one does.
    QStringList lines() const
    {
        QStringList result;
        for (const LogEntry& entry : log.entries())
            result << logLevelText(entry.level) + QStringLiteral(" [") + entry.category
                    + QStringLiteral("] ") + entry.message;
        return result;
    }
};

// The TXT record as it goes on the network, one "key=value" per entry.
QByteArrayList txtOf(const MdnsAnnouncement& announcement)
{
    // Keeps the order of the record, which the tests rely on: deviceId is at index 0 and
    // deviceName at index 1.
    QByteArrayList entries;
    for (const MdnsTxtEntry& entry : announcement.txt)
        entries << entry.key + '=' + entry.value;
    return entries;
}

} // namespace

class TestDiscoveryService : public QObject
{
    Q_OBJECT

private slots:
    void announcesThisDesktop()
    {
        // The name has a two-byte letter and double quotes. Both reach the TXT record as plain
        // UTF-8, and the log line puts the inner quotes between its own without escaping them.
        Fixture fixture(QStringLiteral("Zoë's \"Studio\""));
        await(fixture.discovery->startAdvertising(7778));

        QVERIFY(fixture.broadcaster.onAir);
        // Only valid after the QVERIFY above, which leaves the test when nothing is on air.
        const MdnsAnnouncement& onAir = *fixture.broadcaster.onAir;
        QCOMPARE(onAir.name, QStringLiteral("tessaril-3f9a2c71"));
        QCOMPARE(onAir.type, QStringLiteral("_tessaril._tcp"));
        QCOMPARE(onAir.port, 7778);
        QCOMPARE(txtOf(onAir),
                 QByteArrayList({"deviceId=3f9a2c71-5b6e-4d2a-9c1f-7e8d9a0b1c2d",
                                 QStringLiteral("deviceName=Zoë's \"Studio\"").toUtf8()}));
        QCOMPARE(fixture.lines(),
                 QStringList({QStringLiteral("INFO [mdns] Advertising _tessaril._tcp as "
                                             "\"tessaril-3f9a2c71\" on port 7778 "
                                             "(deviceName=\"Zoë's \"Studio\"\")")}));
    }

    // The order of choice is the bound port, then the configured one, then 7777. With 9000
    // configured and 9001 bound, 9001 is announced; with nothing bound, 9000 is.
    void portIsTheBoundOrTheConfiguredOne_data()
    {
        QTest::addColumn<std::optional<int>>("configured");
        QTest::addColumn<std::optional<int>>("bound");
        QTest::addColumn<int>("announced");
        QTest::newRow("bound after a fallback")
            << std::optional<int>() << std::optional<int>(7778) << 7778;
        QTest::newRow("bound wins over the configured port")
            << std::optional<int>(9000) << std::optional<int>(9001) << 9001;
        QTest::newRow("server did not start, default port")
            << std::optional<int>() << std::optional<int>() << 7777;
        QTest::newRow("server did not start, configured port")
            << std::optional<int>(9000) << std::optional<int>() << 9000;
    }
    void portIsTheBoundOrTheConfiguredOne()
    {
        QFETCH(std::optional<int>, configured);
        QFETCH(std::optional<int>, bound);
        QFETCH(int, announced);
        Fixture fixture(QStringLiteral("Studio"), configured);
        await(fixture.discovery->startAdvertising(bound));
        QVERIFY(fixture.broadcaster.onAir);
        QCOMPARE(fixture.broadcaster.onAir->port, announced);
        // The space before the number and the " (" after it make the whole number match, not just
        // some of its digits. value(0) gives an empty string when nothing was logged, so that case
        // fails the check instead of reading past the list.
        QVERIFY(fixture.lines().value(0).contains(QStringLiteral(" on port %1 (").arg(announced)));
    }

    void deviceNameIsCutToFitTxtEntry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("announced");
        // "deviceName=" takes 11 of the 255 bytes, so 244 are left for the name.
        const QString emoji = QStringLiteral("\U0001F600"); // 4 bytes, a surrogate pair
        QTest::newRow("short name unchanged")
            << QStringLiteral("Zoë's MacBook") << QStringLiteral("Zoë's MacBook");
        QTest::newRow("exactly 255 bytes unchanged") << QString(244, u'a') << QString(244, u'a');
        QTest::newRow("one byte over") << QString(245, u'a') << QString(244, u'a');
        QTest::newRow("600 ASCII letters") << QString(600, u'a') << QString(244, u'a');
        // 244 bytes hold 122 letters of two bytes each.
        QTest::newRow("600 two-byte letters") << QString(600, u'é') << QString(122, u'é');
        // One group takes 1 + 2 + 3 = 6 bytes, so 40 groups take 240. Of the 4 bytes left, "a" and
        // "é" use 3, and the next character needs 3 more.
        QTest::newRow("600 letters of one, two and three bytes")
            << QStringLiteral("aé中").repeated(200)
            << QStringLiteral("aé中").repeated(40) + QStringLiteral("aé");
        // 242 + 4 = 246 bytes is over the limit, so the emoji goes whole. The letters after it
        // must not move up into the two free bytes: the result is a prefix of the name.
        QTest::newRow("emoji across the limit")
            << QString(242, u'a') + emoji + QString(356, u'b') << QString(242, u'a');
        // 240 + 4 = 244, so the emoji is kept whole.
        QTest::newRow("emoji ending on the limit")
            << QString(240, u'a') + emoji + QString(358, u'b') << QString(240, u'a') + emoji;
        QTest::newRow("600 emoji") << emoji.repeated(600) << emoji.repeated(61);
    }
    void deviceNameIsCutToFitTxtEntry()
    {
        QFETCH(QString, name);
        QFETCH(QString, announced);
        Fixture fixture(name);
        await(fixture.discovery->startAdvertising(7777));

        QVERIFY(fixture.broadcaster.onAir);
        const QByteArrayList txt = txtOf(*fixture.broadcaster.onAir);
        QCOMPARE(txt.size(), 2);
        QCOMPARE(txt.at(0), QByteArray("deviceId=3f9a2c71-5b6e-4d2a-9c1f-7e8d9a0b1c2d"));
        // A cut inside a character would decode to a replacement character here and fail the
        // comparison.
        QCOMPARE(QString::fromUtf8(txt.at(1)), QStringLiteral("deviceName=") + announced);
        // Each string of a TXT record is preceded by a single length byte, hence 255 for key,
        // equals sign and value together.
        QVERIFY(txt.at(1).size() <= 255);
        // The log shows the name as it is set, not as it fits on the network.
        QVERIFY(fixture.lines().value(0).endsWith(QStringLiteral("(deviceName=\"") + name
                                                  + QStringLiteral("\")")));
    }

    void logLineStaysOneLine()
    {
        // The line break must come out as a backslash and an "n", so that a device name cannot
        // make one entry look like two.
        Fixture fixture(QStringLiteral("Den\nINFO [mdns] forged"));
        await(fixture.discovery->startAdvertising(7777));
        QCOMPARE(fixture.lines(),
                 QStringList({QStringLiteral("INFO [mdns] Advertising _tessaril._tcp as "
                                             "\"tessaril-3f9a2c71\" on port 7777 "
                                             "(deviceName=\"Den\\nINFO [mdns] forged\")")}));
    }

    void failureIsLoggedAndReported()
    {
        Fixture fixture;
        fixture.broadcaster.failure = QStringLiteral("the Avahi daemon is not running");
        // The error must reach the caller as MdnsError with the broadcaster's text unchanged.
        // QFAIL is reached only if await returns normally.
        try {
            await(fixture.discovery->startAdvertising(7777));
            QFAIL("startAdvertising did not report the failure");
        } catch (const MdnsError& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("the Avahi daemon is not running"));
        }
        // The error is the only line: "Advertising" must not be logged for an attempt that failed.
        QCOMPARE(fixture.lines(),
                 QStringList({QStringLiteral("ERROR [mdns] Failed to advertise _tessaril._tcp: "
                                             "the Avahi daemon is not running")}));

        // What failed is still the current announcement, so stopping withdraws it.
        await(fixture.discovery->stopAdvertising());
        QCOMPARE(fixture.broadcaster.withdrawals, 1);
        QCOMPARE(fixture.lines().value(1), QStringLiteral("INFO [mdns] Stopped advertising"));
    }

    void stopWithdrawsOnce()
    {
        Fixture fixture;
        // Stopping before any start neither reaches the broadcaster nor logs.
        await(fixture.discovery->stopAdvertising());
        QCOMPARE(fixture.broadcaster.withdrawals, 0);
        QVERIFY(fixture.lines().isEmpty());

        await(fixture.discovery->startAdvertising(7777));
        await(fixture.discovery->stopAdvertising());
        await(fixture.discovery->stopAdvertising());
        QVERIFY(!fixture.broadcaster.onAir);
        QCOMPARE(fixture.broadcaster.withdrawals, 1);
        QCOMPARE(fixture.lines().count(QStringLiteral("INFO [mdns] Stopped advertising")), 1);
        QCOMPARE(fixture.lines().size(), 2);
    }

    void startAgainReplacesTheAnnouncement()
    {
        Fixture fixture;
        await(fixture.discovery->startAdvertising(7777));
        fixture.pairing->setDeviceName(QStringLiteral("Den"));
        await(fixture.discovery->startAdvertising(7778));

        QCOMPARE(fixture.broadcaster.published.size(), 2);
        QCOMPARE(fixture.broadcaster.withdrawals, 1);
        QVERIFY(fixture.broadcaster.onAir);
        QCOMPARE(fixture.broadcaster.onAir->port, 7778);
        QCOMPARE(txtOf(*fixture.broadcaster.onAir).value(1), QByteArray("deviceName=Den"));
        QVERIFY(fixture.lines().constLast().endsWith(
            QStringLiteral("on port 7778 (deviceName=\"Den\")")));

        // Only the latest announcement is current: one stop takes everything off.
        await(fixture.discovery->stopAdvertising());
        QVERIFY(!fixture.broadcaster.onAir);
        QCOMPARE(fixture.broadcaster.withdrawals, 2);
    }

    void disposeWithdrawsEvenWhenDestroyedAtOnce()
    {
        Fixture fixture;
        await(fixture.discovery->startAdvertising(7777));
        // dispose() is not awaited and the service is destroyed on the next line, so the
        // withdrawal has to finish without it. QTRY_VERIFY keeps the event loop running for up to
        // five seconds meanwhile.
        fixture.discovery->dispose();
        fixture.discovery.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.broadcaster.onAir, 5000);
        QCOMPARE(fixture.lines().constLast(), QStringLiteral("INFO [mdns] Stopped advertising"));
    }

    void broadcasterEventsAreLogged()
    {
        Fixture fixture;
        await(fixture.discovery->startAdvertising(7777));
        // Drops the line from starting, so that the list below holds only what the signals caused.
        fixture.log.clear();
        emit fixture.broadcaster.renamed(QStringLiteral("tessaril-3f9a2c71"),
                                         QStringLiteral("tessaril-3f9a2c71 #2"));
        emit fixture.broadcaster.responderLost();
        // The name logged is the one the signal carries, not the "#2" name from the earlier
        // rename.
        emit fixture.broadcaster.republished(QStringLiteral("tessaril-3f9a2c71"));
        emit fixture.broadcaster.failed(QStringLiteral("the Avahi daemon failed: no memory"));
        // No event loop runs between the signals and this comparison, so each line has to be
        // logged while its signal is being emitted.
        QCOMPARE(fixture.lines(),
                 QStringList({
                     QStringLiteral("WARN [mdns] Name \"tessaril-3f9a2c71\" is taken on the "
                                    "network; advertising _tessaril._tcp as "
                                    "\"tessaril-3f9a2c71 #2\""),
                     QStringLiteral("WARN [mdns] mDNS responder went away; _tessaril._tcp is "
                                    "announced again when it is back"),
                     QStringLiteral("INFO [mdns] Advertising _tessaril._tcp again as "
                                    "\"tessaril-3f9a2c71\""),
                     QStringLiteral("ERROR [mdns] Failed to advertise _tessaril._tcp: the Avahi "
                                    "daemon failed: no memory"),
                 }));
    }
};

// Runs with a QCoreApplication, so there is an event loop but no need for a display. The moc file
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDiscoveryService)
#include "test_discovery_service.moc"
