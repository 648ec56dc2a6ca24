#include "services/pairing_service.h"
#include "support/pairing_fixture.h"
#include "support/wait.h"

#include <QDir>
#include <QSettings>
#include <QTest>

using namespace tessaril;
using namespace tessaril::test;
using namespace Qt::StringLiterals;

namespace {

struct Registry : PairingFixture
{
    PairingService& service {start()};

    void store(const QString& json)
    {
        service.settings().setValue(settingKeys::pairedDevices, json);
    }
    QString stored() const
    {
        return service.settings()
            .find(settingKeys::pairedDevices)
            .value_or(QStringLiteral("<none>"));
    }
};

PairedDevice device(const QString& id, const QString& name, std::optional<QString> ip = {},
                    std::optional<LocalDateTime> seen = {})
{
    return PairedDevice {id, name, 0, std::move(ip), std::move(seen)};
}

LocalDateTime at(int hour, int minute, int microsecond = 0)
{
    return LocalDateTime(QDateTime(QDate(2025, 3, 14), QTime(hour, minute, 0, 250)), microsecond);
}

// What the registry told its listeners, one line each: "added a", "changed a Kitchen",
// "removed a", "reset".
struct Announcements
{
    explicit Announcements(PairedDeviceRegistry& registry)
    {
        QObject::connect(&registry, &PairedDeviceRegistry::deviceAdded, &registry,
                         [this](const PairedDevice& device) { heard << u"added "_s + device.id; });
        QObject::connect(&registry, &PairedDeviceRegistry::deviceChanged, &registry,
                         [this](const PairedDevice& device) {
                             heard << u"changed "_s + device.id + u' ' + device.deviceName;
                         });
        QObject::connect(&registry, &PairedDeviceRegistry::deviceRemoved, &registry,
                         [this](const QString& id) { heard << u"removed "_s + id; });
        QObject::connect(&registry, &PairedDeviceRegistry::devicesReset, &registry,
                         [this] { heard << u"reset"_s; });
    }
    QStringList heard;
};

using Change = std::function<void(PairedDeviceRegistry&)>;

} // namespace

Q_DECLARE_METATYPE(Change)

class TestPairedDeviceRegistry : public QObject
{
    Q_OBJECT

private slots:
    // Every change is announced with what a screen needs to update the one row concerned; what
    // cannot be told row by row is a reset. A and B are paired, and announced, before each row.
    void changesAreAnnounced_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("heard");
        const QString a = QStringLiteral("a");
        const QString b = QStringLiteral("b");
        QTest::newRow("a new phone") << Change([](PairedDeviceRegistry& registry) {
            registry.merge(device(u"c"_s, u"Tab"_s));
        }) << QStringList {u"added c"_s};
        QTest::newRow("a phone pairs again") << Change([a](PairedDeviceRegistry& registry) {
            registry.merge(device(a, u"Other name"_s, u"10.0.0.9"_s));
        }) << QStringList {u"changed a A"_s};
        QTest::newRow("a new phone pairs") << Change([](PairedDeviceRegistry& registry) {
            registry.pair(device(u"c"_s, u"Tab"_s));
        }) << QStringList {u"added c"_s};
        QTest::newRow("a phone pairs again through the endpoint")
            << Change([b](PairedDeviceRegistry& registry) {
                   registry.pair(device(b, u"Other name"_s, u"10.0.0.9"_s, at(12, 0)));
               })
            << QStringList {u"changed b B"_s};
        QTest::newRow("the same pairing again, nothing new")
            << Change([a](PairedDeviceRegistry& registry) { registry.merge(device(a, u"A"_s)); })
            << QStringList();
        QTest::newRow("renamed") << Change([b](PairedDeviceRegistry& registry) {
            registry.rename(b, u"Kitchen"_s);
        }) << QStringList {u"changed b Kitchen"_s};
        QTest::newRow("removed") << Change([a](PairedDeviceRegistry& registry) {
            registry.remove(a);
        }) << QStringList {u"removed a"_s};
        QTest::newRow("all removed")
            << Change([](PairedDeviceRegistry& registry) { registry.save({}); })
            << QStringList({u"removed a"_s, u"removed b"_s});
        QTest::newRow("order changed") << Change([a, b](PairedDeviceRegistry& registry) {
            registry.save({device(b, u"B"_s), device(a, u"A"_s)});
        }) << QStringList {u"reset"_s};
        // Refreshes come with every request: announced together, once the interval has passed.
        QTest::newRow("refreshes of two phones, gathered")
            << Change([](PairedDeviceRegistry& registry) {
                   for (int minute = 0; minute < 3; ++minute) {
                       registry.update([minute](QList<PairedDevice>& devices) {
                           for (PairedDevice& device : devices)
                               device.lastSeen = at(10, minute);
                           return true;
                       });
                   }
               })
            << QStringList({u"changed a A"_s, u"changed b B"_s});
    }
    void changesAreAnnounced()
    {
        QFETCH(Change, change);
        QFETCH(QStringList, heard);
        Registry fixture;
        PairedDeviceRegistry& registry = fixture.service.registry();
        registry.save({device(u"a"_s, u"A"_s), device(u"b"_s, u"B"_s)});
        Announcements announcements(registry);
        change(registry);
        // Refreshes wait for their interval; everything else is told at once.
        if (QByteArray(QTest::currentDataTag()).startsWith("refreshes")) {
            QVERIFY(announcements.heard.isEmpty());
            QTRY_COMPARE(announcements.heard, heard);
        }
        QCOMPARE(announcements.heard, heard);
    }

    // A pairing between refreshes is told at once, the refreshes still after their interval.
    void pairingsBetweenRefreshes()
    {
        Registry fixture;
        PairedDeviceRegistry& registry = fixture.service.registry();
        registry.save({device(u"a"_s, u"A"_s), device(u"b"_s, u"B"_s)});
        Announcements announcements(registry);
        registry.update([](QList<PairedDevice>& devices) {
            devices[1].lastSeen = at(10, 0);
            return true;
        });
        registry.pair(device(u"a"_s, u"x"_s, u"10.0.0.9"_s));
        registry.pair(device(u"c"_s, u"Tab"_s));
        QCOMPARE(announcements.heard, QStringList({u"changed a A"_s, u"added c"_s}));
        QTRY_COMPARE(announcements.heard,
                     QStringList({u"changed a A"_s, u"added c"_s, u"changed b B"_s}));
        QVERIFY(outlast(registry.refreshInterval));
        QCOMPARE(announcements.heard.size(), 3);
    }

    // Pairing writes the list as every other change writes it, entry by entry, and the settings
    // file holds it once saved() has ended; refreshes in between are written with it.
    void pairingStoresTheListAsSaveDoes()
    {
        Registry fixture;
        PairedDeviceRegistry& registry = fixture.service.registry();
        registry.save({device(u"a"_s, u"Jané 📱"_s, u"10.0.0.7"_s, at(9, 5, 589)),
                       device(u"b"_s, u"Tab \"quoted\", with a comma"_s)});
        PairedDevice browser = device(u"c"_s, u"iPhone · Safari"_s, u"10.0.0.8"_s, at(9, 6));
        browser.credentialSha256 = u"ab12"_s;
        const QList<std::function<void()>> steps {
            [&] { registry.pair(browser); },
            [&] { registry.pair(device(u"a"_s, u"ignored"_s, u"10.0.0.9"_s, at(11, 0, 7))); },
            [&] {
                registry.update([](QList<PairedDevice>& devices) {
                    devices[1].lastSeen = at(11, 30);
                    devices[1].lastKnownIP = u"10.0.0.10"_s;
                    return true;
                });
            },
            [&] { registry.pair(device(u"d"_s, QString(), std::nullopt, at(12, 0))); },
            [&] { registry.pair(device(u"b"_s, u"x"_s)); },
        };
        for (qsizetype step = 0; step < steps.size(); ++step) {
            steps.at(step)();
            const QList<PairedDevice> devices = fixture.service.getPairedDevices();
            if (step != 2)
                QCOMPARE(fixture.stored(), pairedDevicesToJson(devices));
            await(registry.saved());
            if (step != 2)
                QCOMPARE(fixture.onDisk(u"paired_devices"_s).toString(),
                         pairedDevicesToJson(devices));
        }
        const QList<PairedDevice> devices = fixture.service.getPairedDevices();
        QCOMPARE(devices.size(), 4);
        QCOMPARE(devices.at(0).deviceName, u"Jané 📱"_s);
        QCOMPARE(devices.at(0).lastSeen, std::optional<LocalDateTime>(at(11, 0, 7)));
        QCOMPARE(devices.at(1).lastKnownIP, std::optional<QString>(u"10.0.0.10"_s));
        QCOMPARE(devices.at(2).credentialSha256, std::optional<QString>(u"ab12"_s));
    }

    // At capacity a new phone changes nothing, is told of to nobody and costs no write; the
    // listed ones pair again.
    void aFullListRefusesNewPhones()
    {
        Registry fixture;
        PairedDeviceRegistry& registry = fixture.service.registry();
        QList<PairedDevice> full;
        for (int i = 0; i < PairedDeviceRegistry::capacity; ++i)
            full << device(u"p%1"_s.arg(i), u"Phone"_s);
        registry.save(full);
        const QString stored = fixture.stored();
        Announcements announcements(registry);
        using Outcome = PairedDeviceRegistry::PairingOutcome;
        QCOMPARE(registry.pair(device(u"new"_s, u"Tab"_s)).outcome, Outcome::refused);
        QVERIFY(!registry.pair(device(u"new"_s, u"Tab"_s)).listed);
        QCOMPARE(fixture.stored(), stored);
        QVERIFY(announcements.heard.isEmpty());
        QVERIFY(!registry.find(u"new"_s));

        const auto again = registry.pair(device(u"p499"_s, u"Other"_s, u"10.0.0.1"_s));
        QCOMPARE(again.outcome, Outcome::refreshed);
        QCOMPARE(again.listed->deviceName, u"Phone"_s);
        QCOMPARE(announcements.heard, QStringList {u"changed p499 Phone"_s});
        registry.remove(u"p3"_s);
        QCOMPARE(registry.pair(device(u"new"_s, u"Tab"_s)).outcome, Outcome::added);
        QCOMPARE(fixture.service.getPairedDevices().size(), PairedDeviceRegistry::capacity);
    }

    // Settings that may not be written keep the list as it was, at every try.
    void pairingIntoUnwritableSettingsChangesNothing()
    {
        PairingFixture fixture;
        QVERIFY(QDir().mkpath(fixture.iniPath()));
        PairingService& service = fixture.start();
        QVERIFY(service.settingsUnavailable());
        for (int attempt = 0; attempt < 2; ++attempt) {
            QVERIFY_THROWS_EXCEPTION(SettingsUnavailable,
                                     service.registry().pair(device(u"a"_s, u"A"_s)));
            QVERIFY(service.getPairedDevices().isEmpty());
        }
    }

    void storedFormIsCompactWithFixedMemberOrder()
    {
        Registry registry;
        registry.service.savePairedDevices({device(QStringLiteral("a"), QStringLiteral("Jané"),
                                                   QStringLiteral("10.0.0.7"), at(9, 5, 589)),
                                            device(QStringLiteral("b"), QStringLiteral("Tab"))});
        QCOMPARE(registry.stored(),
                 QStringLiteral(
                     "[{\"id\":\"a\",\"deviceName\":\"Jané\",\"port\":0,"
                     "\"lastKnownIP\":\"10.0.0.7\",\"lastSeen\":\"2025-03-14T09:05:00.250589\"},"
                     "{\"id\":\"b\",\"deviceName\":\"Tab\",\"port\":0,"
                     "\"lastKnownIP\":null,\"lastSeen\":null}]"));
        const auto back = registry.service.getPairedDevices();
        QCOMPARE(back.size(), 2);
        QCOMPARE(back.at(0).lastSeen, std::optional<LocalDateTime>(at(9, 5, 589)));
        QCOMPARE(back.at(0).deviceName, QStringLiteral("Jané"));
    }

    void readingRules_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("hasIp");
        QTest::addColumn<bool>("hasSeen");
        QTest::newRow("port missing reads 7777")
            << QStringLiteral("[{\"id\":\"a\",\"deviceName\":\"A\"}]") << 7777 << false << false;
        QTest::newRow("nulls mean unknown")
            << QStringLiteral("[{\"id\":\"a\",\"deviceName\":\"A\",\"port\":null,"
                              "\"lastKnownIP\":null,\"lastSeen\":null}]")
            << 7777 << false << false;
        QTest::newRow("lastSeen that is no date means never seen")
            << QStringLiteral("[{\"id\":\"a\",\"deviceName\":\"A\",\"port\":3,"
                              "\"lastKnownIP\":\"1.2.3.4\",\"lastSeen\":\"yesterday\"}]")
            << 3 << true << false;
        QTest::newRow("token member accepted")
            << QStringLiteral("[{\"id\":\"a\",\"deviceName\":\"A\",\"token\":\"old\","
                              "\"lastSeen\":\"2025-03-14T09:05:00.250\"}]")
            << 7777 << false << true;
    }
    void readingRules()
    {
        QFETCH(QString, json);
        QFETCH(int, port);
        QFETCH(bool, hasIp);
        QFETCH(bool, hasSeen);
        Registry registry;
        registry.store(json);
        const auto devices = registry.service.getPairedDevices();
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().port, port);
        QCOMPARE(devices.first().lastKnownIP.has_value(), hasIp);
        QCOMPARE(devices.first().lastSeen.has_value(), hasSeen);
        // The next save writes the five members only.
        registry.service.renamePairedDevice(QStringLiteral("nobody"), QStringLiteral("x"));
        QVERIFY(!registry.stored().contains(QStringLiteral("token")));
    }

    void undecodableListFailsWithoutWriting_data()
    {
        QTest::addColumn<QString>("json");
        QTest::newRow("empty text") << QString();
        QTest::newRow("not JSON") << QStringLiteral("[{");
        QTest::newRow("not an array") << QStringLiteral("{}");
        QTest::newRow("element not an object") << QStringLiteral("[1]");
        QTest::newRow("missing id") << QStringLiteral("[{\"deviceName\":\"A\"}]");
        QTest::newRow("name of the wrong type")
            << QStringLiteral("[{\"id\":\"a\",\"deviceName\":5}]");
        QTest::newRow("port of the wrong type")
            << QStringLiteral("[{\"id\":\"a\",\"deviceName\":\"A\",\"port\":\"80\"}]");
    }
    void undecodableListFailsWithoutWriting()
    {
        QFETCH(QString, json);
        Registry registry;
        registry.store(json);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, registry.service.getPairedDevices());
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            registry.service.mergePairedDevice(device(QStringLiteral("a"), {})));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 registry.service.removePairedDevice(QStringLiteral("a")));
        QCOMPARE(registry.stored(), json);
    }

    void absentOrEmptyArrayReadsEmpty()
    {
        Registry registry;
        QVERIFY(registry.service.getPairedDevices().isEmpty());
        registry.service.removePairedDevice(QStringLiteral("a"));
        QCOMPARE(registry.stored(), QStringLiteral("[]"));
        registry.service.renamePairedDevice(QStringLiteral("a"), QStringLiteral("b"));
        QCOMPARE(registry.stored(), QStringLiteral("[]"));
    }

    // Last-seen refreshes are read back at once and gathered for the store.
    void refreshesReachTheStore_data()
    {
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("storedAfter");

        const QString refreshed = QStringLiteral("T11:00:00.250");
        QTest::newRow("after a tenth of a second") << QStringLiteral("wait") << refreshed;
        QTest::newRow("with a save before that") << QStringLiteral("rename") << refreshed;
        QTest::newRow("when the service ends first") << QStringLiteral("end") << refreshed;
        QTest::newRow("never over a list stored since")
            << QStringLiteral("overwrite") << QStringLiteral("Replaced");
    }

    void refreshesReachTheStore()
    {
        QFETCH(QString, next);
        QFETCH(QString, storedAfter);

        Registry registry;
        const QString key = QStringLiteral("paired_devices");
        registry.service.savePairedDevices(
            {device(QStringLiteral("a"), QStringLiteral("Phone"), {}, at(9, 0))});
        registry.service.updatePairedDevices([](QList<PairedDevice>& devices) {
            devices[0].lastSeen = at(11, 0);
            return true;
        });
        QCOMPARE(registry.service.getPairedDevices().constFirst().lastSeen,
                 std::optional<LocalDateTime>(at(11, 0)));

        if (next == QStringLiteral("rename")) {
            registry.service.renamePairedDevice(QStringLiteral("a"), QStringLiteral("Kitchen"));
            QVERIFY(registry.stored().contains(storedAfter));
            QVERIFY(registry.stored().contains(QStringLiteral("Kitchen")));
        } else if (next == QStringLiteral("overwrite")) {
            registry.store(QStringLiteral(
                R"([{"id":"b","deviceName":"Replaced","port":0,"lastKnownIP":null,"lastSeen":null}])"));
        } else if (next == QStringLiteral("end")) {
            registry.PairingFixture::service.reset();
            QVERIFY(registry.preferences->string(key).value_or(QString()).contains(storedAfter));
            return;
        }
        QVERIFY(outlast(registry.service.registry().refreshInterval));
        QVERIFY2(registry.stored().contains(storedAfter), qPrintable(registry.stored()));
        if (next == QStringLiteral("overwrite"))
            QVERIFY(!registry.stored().contains(QStringLiteral("T11:00")));
    }

    void mergeAppendsOrRefreshesKeepingTheName()
    {
        Registry registry;
        PairingService& service = registry.service;
        QVERIFY(!service.mergePairedDevice(device(QStringLiteral("a"), QStringLiteral("Phone A"),
                                                  QStringLiteral("10.0.0.1"), at(9, 0))));
        QVERIFY(!service.mergePairedDevice(device(QStringLiteral("b"), QStringLiteral("Phone B"))));
        service.renamePairedDevice(QStringLiteral("a"), QStringLiteral("Kitchen"));

        PairedDevice again = device(QStringLiteral("a"), QStringLiteral("Phone A"));
        again.port = 9;
        QVERIFY(service.mergePairedDevice(again));
        auto devices = service.getPairedDevices();
        QCOMPARE(devices.size(), 2);
        QCOMPARE(devices.at(0).id, QStringLiteral("a"));
        QCOMPARE(devices.at(0).deviceName, QStringLiteral("Kitchen"));
        QCOMPARE(devices.at(0).port, 9);
        // Without a new address or time, the old ones stay.
        QCOMPARE(devices.at(0).lastKnownIP, std::optional<QString>(QStringLiteral("10.0.0.1")));
        QCOMPARE(devices.at(0).lastSeen, std::optional<LocalDateTime>(at(9, 0)));

        QVERIFY(service.mergePairedDevice(device(QStringLiteral("a"), QStringLiteral("x"),
                                                 QStringLiteral("10.0.0.2"), at(10, 0))));
        devices = service.getPairedDevices();
        QCOMPARE(devices.at(0).lastKnownIP, std::optional<QString>(QStringLiteral("10.0.0.2")));
        QCOMPARE(devices.at(0).lastSeen, std::optional<LocalDateTime>(at(10, 0)));
    }

    void duplicateIdentifiers()
    {
        Registry registry;
        PairingService& service = registry.service;
        service.savePairedDevices({device(QStringLiteral("d"), QStringLiteral("One")),
                                   device(QStringLiteral("e"), QStringLiteral("Other")),
                                   device(QStringLiteral("d"), QStringLiteral("Two"))});
        QVERIFY(service.mergePairedDevice(
            device(QStringLiteral("d"), QStringLiteral("x"), QStringLiteral("10.1.1.1"))));
        auto devices = service.getPairedDevices();
        QCOMPARE(devices.at(0).lastKnownIP, std::optional<QString>(QStringLiteral("10.1.1.1")));
        QCOMPARE(devices.at(2).lastKnownIP, std::nullopt);

        service.renamePairedDevice(QStringLiteral("d"), QStringLiteral(" Both "));
        devices = service.getPairedDevices();
        QCOMPARE(devices.at(0).deviceName, QStringLiteral(" Both "));
        QCOMPARE(devices.at(2).deviceName, QStringLiteral(" Both "));

        service.removePairedDevice(QStringLiteral("d"));
        devices = service.getPairedDevices();
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().id, QStringLiteral("e"));
    }

    void identityIsCaseSensitive()
    {
        Registry registry;
        registry.service.mergePairedDevice(device(QStringLiteral("abc"), QStringLiteral("A")));
        QVERIFY(!registry.service.mergePairedDevice(
            device(QStringLiteral("ABC"), QStringLiteral("B"))));
        registry.service.removePairedDevice(QStringLiteral("Abc"));
        QCOMPARE(registry.service.getPairedDevices().size(), 2);
    }

    // The clean-up of phones no longer used: a phone never seen, or last seen before the cutoff
    // (a phone's browser as any phone), is counted and removed in one write, announced phone by
    // phone; one seen at the cutoff or after, a refresh not yet stored included, stays.
    void phonesNotSeenSinceACutoffGoInOneWrite()
    {
        Registry registry;
        PairedDeviceRegistry& devices = registry.service.registry();
        const LocalDateTime cutoff = at(12, 0);
        const auto before = [&](qint64 microseconds) {
            return LocalDateTime::fromMicrosecondsSinceEpoch(cutoff.toMicrosecondsSinceEpoch()
                                                             - microseconds);
        };
        PairedDevice browser
            = device(u"browser"_s, u"iPhone · Safari"_s, {}, before(3'600'000'000));
        browser.credentialSha256 = QString(64, u'c');
        devices.save({device(u"recent"_s, u"Recent"_s, {}, at(13, 0)),
                      device(u"never"_s, u"Never seen"_s),
                      device(u"atCutoff"_s, u"At the cutoff"_s, {}, cutoff),
                      device(u"justBefore"_s, u"Just before"_s, {}, before(1)), browser,
                      device(u"refreshed"_s, u"Refreshed"_s, {}, before(60'000'000))});
        devices.update([&](QList<PairedDevice>& list) {
            list.last().lastSeen = at(12, 30);
            return true;
        });
        QCOMPARE(devices.countNotSeenSince(cutoff), 3);

        Announcements announcements(devices);
        QCOMPARE(devices.removeNotSeenSince(cutoff), 3);
        // The refresh gathered before is told with the write that takes it along.
        QCOMPARE(announcements.heard,
                 QStringList({u"removed never"_s, u"removed justBefore"_s, u"removed browser"_s,
                              u"changed refreshed Refreshed"_s}));
        QStringList left;
        for (const PairedDevice& kept : devices.devices())
            left << kept.id;
        QCOMPARE(left, QStringList({u"recent"_s, u"atCutoff"_s, u"refreshed"_s}));
        // What was stored is what is left, the refresh with it.
        QCOMPARE(pairedDevicesFromJson(registry.stored()), devices.devices());
        QCOMPARE(pairedDevicesFromJson(registry.stored()).constLast().lastSeen,
                 std::optional<LocalDateTime>(at(12, 30)));

        // None left to remove: nothing is written or announced.
        const QString stored = registry.stored();
        QCOMPARE(devices.countNotSeenSince(cutoff), 0);
        QCOMPARE(devices.removeNotSeenSince(cutoff), 0);
        QCOMPARE(registry.stored(), stored);
        QCOMPARE(announcements.heard.size(), 4);
    }
};

QTEST_GUILESS_MAIN(TestPairedDeviceRegistry)
#include "test_paired_device_registry.moc"
