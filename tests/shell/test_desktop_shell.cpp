#include "support/coro.h"
#include "support/shell_fixture.h"

#include <QTest>

using namespace tessaril;
using namespace tessaril::test;

class TestDesktopShell : public QObject
{
    Q_OBJECT

private slots:
    void diagnostics_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("tokenText");
        QTest::newRow("token shown by its first four characters")
            << QStringLiteral("0f1e2d3c-aaaa-4bbb-8ccc-dddddddddddd") << QStringLiteral("0f1e…");
        QTest::newRow("token shorter than four characters")
            << QStringLiteral("ab") << QStringLiteral("ab…");
    }
    void diagnostics()
    {
        QFETCH(QString, token);
        QFETCH(QString, tokenText);
        ShellFixture fixture;
        fixture.preset(QStringLiteral("device_id"), QStringLiteral("desk-42"));
        fixture.preset(QStringLiteral("device_name"), QStringLiteral("Studio"));
        fixture.preset(QStringLiteral("server_port"), 8080);
        fixture.preset(QStringLiteral("paired_devices"),
                       QStringLiteral("[{\"id\":\"3f9a2c71-1111-4222-8333-444455556666\","
                                      "\"deviceName\":\"Jane's iPhone\",\"port\":0,"
                                      "\"lastKnownIP\":\"192.168.1.23\","
                                      "\"lastSeen\":\"2025-03-14T09:20:00.000\"},"
                                      "{\"id\":\"tab8char\",\"deviceName\":\"Tab\",\"port\":0,"
                                      "\"lastKnownIP\":null,\"lastSeen\":null}]"));
        fixture.secure.secrets.insert(QStringLiteral("access-token-desk-42"), token);
        fixture.network.interfaces
            = {{QStringLiteral("eth0"), {QStringLiteral("192.168.1.20")}},
               {QStringLiteral("wlan0"), {QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.6")}}};
        fixture.start();

        QCOMPARE(fixture.messages(QStringLiteral("app")),
                 QStringList(
                     {QStringLiteral("Tessaril 1.2.3 starting on Debian GNU/Linux 12 (bookworm)"),
                      QStringLiteral("deviceId=desk-42 deviceName=\"Studio\" token=") + tokenText
                          + QStringLiteral(" port=8080 maxFileSizeMB=1024"),
                      QStringLiteral("Paired device \"Jane's iPhone\" dev=3f9a2c71 "
                                     "lastIP=192.168.1.23 lastSeen=2025-03-14T09:20:00.000"),
                      QStringLiteral("Paired device \"Tab\" dev=tab8char lastIP=- lastSeen=-")}));
        QCOMPARE(fixture.messages(QStringLiteral("net")),
                 QStringList {QStringLiteral(
                     "Local IPv4 addresses: eth0=192.168.1.20, wlan0=10.0.0.5, wlan0=10.0.0.6")});
    }

    void diagnosticsWithoutPairedDevicesOrInterfaces()
    {
        ShellFixture fixture;
        fixture.network.fails = true;
        fixture.start();
        QVERIFY(
            fixture.messages(QStringLiteral("app")).contains(QStringLiteral("No paired devices")));
        const auto entries = LogService::instance().entries();
        const auto net = std::find_if(entries.begin(), entries.end(), [](const LogEntry& entry) {
            return entry.category == QStringLiteral("net");
        });
        QVERIFY(net != entries.end());
        QCOMPARE(net->level, LogLevel::warn);
        QCOMPARE(net->message,
                 QStringLiteral("Could not list network interfaces: netlink socket refused"));
    }

    void defaultNameIsReplacedByHostName_data()
    {
        QTest::addColumn<QVariant>("storedName");
        QTest::addColumn<QString>("loggedName");
        QTest::addColumn<QString>("finalName");
        QTest::newRow("first run")
            << QVariant() << QStringLiteral("Tessaril Device") << QStringLiteral("studio-pc");
        QTest::newRow("default again on a later run")
            << QVariant(QStringLiteral("Tessaril Device")) << QStringLiteral("Tessaril Device")
            << QStringLiteral("studio-pc");
        QTest::newRow("a chosen name stays")
            << QVariant(QStringLiteral("Jane's Mac")) << QStringLiteral("Jane's Mac")
            << QStringLiteral("Jane's Mac");
    }
    void defaultNameIsReplacedByHostName()
    {
        QFETCH(QVariant, storedName);
        QFETCH(QString, loggedName);
        QFETCH(QString, finalName);
        ShellFixture fixture;
        if (storedName.isValid()) {
            fixture.preset(QStringLiteral("device_id"), QStringLiteral("desk"));
            fixture.preset(QStringLiteral("device_name"), storedName);
        }
        DesktopShell& shell = fixture.start();
        QVERIFY(fixture.messages(QStringLiteral("app"))
                    .at(1)
                    .contains(QStringLiteral("deviceName=\"") + loggedName + QLatin1Char('"')));
        QCOMPARE(shell.pairingService().deviceName(), finalName);
    }

    void windowIsConfiguredAndShown()
    {
        ShellFixture fixture;
        DesktopShell& shell = fixture.start();
        QVERIFY(shell.isInitialized());
        QVERIFY(fixture.window.closeGuard);
        QCOMPARE(fixture.window.title, QStringLiteral("Tessaril"));
        QCOMPARE(fixture.window.minimumSize, QSize(750, 500));
        QCOMPARE(fixture.window.size, QSize(900, 600));
        QCOMPARE(fixture.window.calls,
                 QStringList({QStringLiteral("show"), QStringLiteral("focus")}));
        QVERIFY(!shell.findChild<QWidget*>(QStringLiteral("busy_indicator"))->isVisibleTo(&shell));
    }

    void failingStartUpStepIsLoggedAndStartUpGoesOn()
    {
        ShellFixture fixture;
        QFile::remove(fixture.iniPath());
        QDir().mkpath(fixture.iniPath());
        DesktopShell& shell = fixture.start();
        QVERIFY(shell.isInitialized());
        QVERIFY(fixture.window.visible);
        const auto entries = LogService::instance().entries();
        QVERIFY(std::any_of(entries.begin(), entries.end(), [](const LogEntry& entry) {
            return entry.level == LogLevel::error && entry.category == QStringLiteral("app")
                && entry.message.startsWith(
                    QStringLiteral("Start-up: loading settings and identity failed: "));
        }));
    }

    void closeOnlyHides()
    {
        ShellFixture fixture;
        fixture.start();
        fixture.window.close();
        QVERIFY(!fixture.window.visible);
        QVERIFY(!fixture.window.closed);
        QVERIFY(!fixture.exitCode);

        fixture.window.minimized = true;
        fixture.app->shell()->_showWindow();
        QVERIFY(fixture.window.visible);
        QVERIFY(!fixture.window.minimized);
    }

    void quitEndsWithExitCodeZeroAfterTheLogIsWritten()
    {
        ShellFixture fixture;
        DesktopShell& shell = fixture.start();
        await(shell._quit(QStringLiteral("Quit from tray")));
        QCOMPARE(fixture.exitCode, std::optional<int>(0));
        QVERIFY(fixture.window.closed);
        const QByteArray log = readFile(fixture.folder.file(QStringLiteral("tessaril.log")));
        const QList<QByteArray> lines = log.trimmed().split('\n');
        QVERIFY(lines.size() > 2);
        QVERIFY(lines.at(lines.size() - 2).endsWith("INFO  [app] Quit from tray"));
        QVERIFY(lines.last().endsWith("INFO  [server] HTTPS server stopped"));
    }
};

QTEST_MAIN(TestDesktopShell)
#include "test_desktop_shell.moc"
