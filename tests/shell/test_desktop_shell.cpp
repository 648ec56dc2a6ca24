#include "support/coro.h"
#include "support/https_client.h"
#include "support/qr_reader.h"
#include "support/screen_fixture.h"
#include "support/shell_fixture.h"
#include "tray/tray_app.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <vector>

using namespace tessaril;
using namespace tessaril::test;

namespace {

// The last `count` lines of a log file, without their time.
QList<QByteArray> lastLines(const QByteArray& log, int count)
{
    // trimmed() takes off the last line break, which would otherwise count as an empty last line.
    // With fewer lines than asked for, the start is held at 0 and all of them are returned.
    QList<QByteArray> lines = log.trimmed().split('\n');
    lines = lines.mid(std::max<qsizetype>(0, lines.size() - count));
    // Cuts through the first space only, which works as long as the time holds none. The two
    // spaces after INFO stay, and a line without a space is kept whole, since indexOf() gives -1
    // and the cut starts at 0.
    for (QByteArray& line : lines)
        line = line.mid(line.indexOf(' ') + 1);
    return lines;
}

// Sends an authorized request to the running server and returns the HTTP status: the tests expect
// 200 for the token in force and 401 for one that was revoked.
int ping(quint16 port, const QString& token)
{
    HttpsClient client(port);
    return client.request("GET", "/ping", {{"Authorization", "Bearer " + token.toUtf8()}}).status;
}

const QString knownToken = QStringLiteral("5d0c7a3e-2b1f-4e8d-9c6a-0f1e2d3c4b5a");

// A port free on 127.0.0.1 a moment ago: the system's choice for a listener closed at once.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    // The port is read before the destructor closes the listener. From then on it is free but not
    // reserved, so another program could still take it before the test does.
    return probe.serverPort();
}

// Whether 127.0.0.1 turns a connection on `port` away.
bool refusesConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The result is not needed, because the socket's error tells the cases apart: a connection
    // that succeeds sets none, and running out of time sets a different one. Only an active
    // refusal counts as nobody listening.
    socket.waitForConnected(5000);
    return socket.error() == QAbstractSocket::ConnectionRefusedError;
}

// Ten ports in a row held by listeners of the test's own, as other programs would hold them;
// empty when no such row could be found.
std::vector<std::unique_ptr<QTcpServer>> holdTenPorts()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const quint16 first = freePort();
        // The last port of the row is first + 9, so first may be 65526 at most. Beyond that the
        // cast to quint16 would wrap round, and port 0 would let the system pick a port outside
        // the row.
        if (first == 0 || first > 65535 - 9)
            continue;
        std::vector<std::unique_ptr<QTcpServer>> held;
        for (int offset = 0; offset < 10; ++offset) {
            auto listener = std::make_unique<QTcpServer>();
            // One port in use spoils the row. The listeners gathered so far are closed when held
            // goes out of scope, and the next attempt asks for a new first port.
            if (!listener->listen(QHostAddress::LocalHost, quint16(first + offset)))
                break;
            held.push_back(std::move(listener));
        }
        if (held.size() == 10)
            return held;
    }
    return {};
}

// Types `port` into the settings screen of `layout` and saves.
void savePort(QWidget* layout, int port)
{
    // The button is clicked only when the screen is not open yet, so the helper can be called
    // twice in a row. layout has to be the current one, because pairing a phone rebuilds it.
    if (!visible(layout, QStringLiteral("settings_screen")))
        QTest::mouseClick(button(layout, QStringLiteral("Settings")), Qt::LeftButton);
    visible<QLineEdit>(layout, QStringLiteral("port_field"))->setText(QString::number(port));
    QTest::mouseClick(visible<QAbstractButton>(layout, QStringLiteral("save_button")),
                      Qt::LeftButton);
}

} // namespace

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
        // The list is stored as JSON text in a single setting. The second phone has an id of
        // exactly eight characters and nulls for address and time, so the log shows the id whole
        // and a dash for each null; the first id is cut to 3f9a2c71.
        fixture.preset(QStringLiteral("paired_devices"),
                       QStringLiteral("[{\"id\":\"3f9a2c71-1111-4222-8333-444455556666\","
                                      "\"deviceName\":\"Jane's iPhone\",\"port\":0,"
                                      "\"lastKnownIP\":\"192.168.1.23\","
                                      "\"lastSeen\":\"2025-03-14T09:20:00.000\"},"
                                      "{\"id\":\"tab8char\",\"deviceName\":\"Tab\",\"port\":0,"
                                      "\"lastKnownIP\":null,\"lastSeen\":null}]"));
        // The name of the secret ends in the device id set above. With another id, start-up would
        // find no token for this desktop.
        fixture.secure.secrets.insert(QStringLiteral("access-token-desk-42"), token);
        fixture.network.interfaces
            = {{QStringLiteral("eth0"), {QStringLiteral("192.168.1.20")}},
               {QStringLiteral("wlan0"), {QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.6")}}};
        fixture.start();

        // Only the first four messages are compared, because their order is fixed by the
        // diagnostics while later start-up steps may add more. The size limit was not set here, so
        // 1024 is the default.
        QCOMPARE(fixture.messages(QStringLiteral("app")).mid(0, 4),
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
        // Listing the interfaces fails from the start, and that must cost no more than a warning
        // under net.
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
        // An invalid QVariant means nothing is stored. The log still shows the default name,
        // because the diagnostics run before the host name replaces it; the pairing service has
        // the new name once start() returns.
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
        // The id goes in along with the name to make this a later run; for the first run both are
        // left out.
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
        // isVisibleTo() tells whether the indicator would show inside the shell. isVisible() would
        // be false anyway as long as the shell has not been shown, and would prove nothing.
        QVERIFY(!shell.findChild<QWidget*>(QStringLiteral("busy_indicator"))->isVisibleTo(&shell));
    }

    void failingStartUpStepIsLoggedAndStartUpGoesOn()
    {
        ShellFixture fixture;
        // The diagnostics list the paired devices, whose list cannot be decoded.
        fixture.preset(QStringLiteral("paired_devices"), QStringLiteral("[{\"id\":"));
        DesktopShell& shell = fixture.start();
        QVERIFY(shell.isInitialized());
        QVERIFY(fixture.window.visible);
        const auto entries = LogService::instance().entries();
        QVERIFY(std::any_of(entries.begin(), entries.end(), [](const LogEntry& entry) {
            return entry.level == LogLevel::error && entry.category == QStringLiteral("app")
                && entry.message.startsWith(
                    QStringLiteral("Start-up: start-up diagnostics failed: "));
        }));
    }

    // A keyring still locked at start (autologin, autostart): the token is left unread rather
    // than replaced, the user is asked once to unlock, and the server and its advertising start
    // by themselves once the token can be read, with the token the phones already hold.
    void lockedKeyringStartsTheServerOnceUnlocked_data()
    {
        QTest::addColumn<bool>("paired");
        QTest::newRow("desktop set up earlier") << true;
        QTest::newRow("first start") << false;
    }
    void lockedKeyringStartsTheServerOnceUnlocked()
    {
        QFETCH(bool, paired);
        ShellFixture fixture;
        if (paired) {
            fixture.preset(QStringLiteral("device_id"), QStringLiteral("desk-42"));
            fixture.secure.secrets.insert(QStringLiteral("access-token-desk-42"), knownToken);
        }
        fixture.secure.locked = true;
        DesktopShell& shell = fixture.start();
        QVERIFY(shell.isInitialized());
        QWidget* layout = fixture.showLayout();
        QVERIFY(!shell.serverRunning());
        QVERIFY(!shell.serverService().isRunning());
        QCOMPARE(fixture.messages(QStringLiteral("server")),
                 QStringList {QStringLiteral(
                     "Failed to start server: access token not available: the keyring is locked")});
        QCOMPARE(textOf(layout, QStringLiteral("error_banner_text")),
                 QStringLiteral("Unlock your keyring to receive files"));
        QCOMPARE(textOf(layout, QStringLiteral("listening_label")),
                 QStringLiteral("Server not running"));
        // A first identity is announced only once it exists.
        QCOMPARE(fixture.broadcaster.published.isEmpty(), !paired);

        // The shell keeps looking, but the desktop's prompt is asked for once; the banner's
        // button asks again.
        const int calls = fixture.secure.calls;
        QTRY_VERIFY_WITH_TIMEOUT(fixture.secure.calls >= calls + 3, 5000);
        QCOMPARE(fixture.secure.unlockRequests, 1);
        QTest::mouseClick(button(layout, QStringLiteral("Unlock Keyring")), Qt::LeftButton);
        QCOMPARE(fixture.secure.unlockRequests, 2);
        QCOMPARE(fixture.secure.writes, 0);
        QVERIFY(!shell.serverService().isRunning());
        QTest::mouseClick(button(layout, QStringLiteral("Log")), Qt::LeftButton);
        QCOMPARE(textOf(layout, QStringLiteral("server_status")),
                 QStringLiteral("Server not running"));

        // The screens show the running server as if it had started at once.
        fixture.secure.locked = false;
        QTRY_VERIFY_WITH_TIMEOUT(shell.serverRunning(), 5000);
        const int port = shell.serverService().boundPort().value();
        QVERIFY(!visible(layout, QStringLiteral("error_banner")));
        QCOMPARE(textOf(layout, QStringLiteral("server_status")),
                 QStringLiteral("Server on port %1").arg(port));
        QTest::mouseClick(button(layout, QStringLiteral("Pair New Device")), Qt::LeftButton);
        QCOMPARE(textOf(layout, QStringLiteral("listening_label")),
                 QStringLiteral("Listening · Port %1").arg(port));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.broadcaster.onAir.value_or(MdnsAnnouncement {}).port,
                                  port, 5000);
        const QString deviceId = shell.pairingService().deviceId();
        QCOMPARE(fixture.broadcaster.onAir->name, QStringLiteral("tessaril-") + deviceId.left(8));
        const QString token = shell.pairingService().token();
        QCOMPARE(fixture.secure.secrets.value(QStringLiteral("access-token-") + deviceId), token);
        if (paired) {
            QCOMPARE(token, knownToken);
            QCOMPARE(fixture.secure.writes, 0);
        }
        QCOMPARE(ping(static_cast<quint16>(port), token), 200);
    }

    // A keyring that answers but no longer holds this desktop's token (reset, or the entry
    // deleted) has nothing to wait for: the banner offers a new token, made only when asked.
    void missingTokenIsReplacedOnlyWhenTheUserAsks()
    {
        ShellFixture fixture;
        fixture.preset(QStringLiteral("device_id"), QStringLiteral("desk-42"));
        DesktopShell& shell = fixture.start();
        QWidget* layout = fixture.showLayout();
        QVERIFY(fixture.messages(QStringLiteral("server"))
                    .contains(QStringLiteral("Failed to start server: access token not available: "
                                             "the keyring holds none for this desktop")));
        QCOMPARE(textOf(layout, QStringLiteral("error_banner_text")),
                 QStringLiteral("This desktop's access token is missing from the keyring, so no "
                                "phone can connect. Make a new one, then pair your phones "
                                "again."));
        // Nor does the shell look again.
        const int calls = fixture.secure.calls;
        QVERIFY(outlast(shell.core().tokenRetryInterval));
        QCOMPARE(fixture.secure.calls, calls);
        QCOMPARE(fixture.secure.writes, 0);
        QVERIFY(!shell.serverService().isRunning());

        QTest::mouseClick(button(layout, QStringLiteral("Make New Token")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(shell.serverRunning(), 5000);
        QCOMPARE(fixture.secure.writes, 1);
        const QString token = fixture.secure.secrets.value(QStringLiteral("access-token-desk-42"));
        QCOMPARE(shell.pairingService().token(), token);
        QVERIFY(!visible(layout, QStringLiteral("error_banner")));
        QCOMPARE(ping(static_cast<quint16>(shell.serverService().boundPort().value()), token), 200);
    }

    // The token is shared by every phone, so removing one phone revokes nothing; resetting the
    // pairing does, for all of them at once.
    void resetPairingRevokesEveryPhone_data()
    {
        // A cancelled and a successful reset both leave error empty, so the test needs the answer
        // as well to know which outcome to expect.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("keyring");
        // Empty when the pairing is reset.
        QTest::addColumn<QString>("error");
        QTest::newRow("reset") << "Reset"
                               << "open"
                               << "";
        QTest::newRow("cancelled") << "Cancel"
                                   << "open"
                                   << "";
        QTest::newRow("keyring locked")
            << "Reset"
            << "locked"
            << "Could not reset pairing: the keyring is locked; unlock it and try again";
        // Never into the file instead: the keyring, read first, would bring the old token back.
        QTest::newRow("keyring gone")
            << "Reset"
            << "gone"
            << "Could not reset pairing: the keyring cannot be reached (The name "
               "org.freedesktop.secrets was not provided)";
    }

    void resetPairingRevokesEveryPhone()
    {
        QFETCH(QString, answer);
        QFETCH(QString, keyring);
        QFETCH(QString, error);
        ShellFixture fixture;
        DesktopShell& shell = fixture.start();
        fixture.showLayout();
        const auto port = static_cast<quint16>(shell.serverService().boundPort().value());
        const QString oldToken = shell.pairingService().token();
        const int generation = shell.layoutGeneration();
        HttpsClient phone(port);
        QCOMPARE(phone
                     .request("POST", "/pair",
                              {{"Authorization", "Bearer " + oldToken.toUtf8()},
                               {"Content-Type", "application/json"}},
                              R"({"deviceId":"3f9a2c71-1111-4222-8333-444455556666",)"
                              R"("deviceName":"Tab"})")
                     .status,
                 200);
        QTRY_COMPARE_WITH_TIMEOUT(shell.layoutGeneration(), generation + 1, 5000);
        // The pairing has reached the window.
        QWidget* layout = fixture.showLayout();
        QTest::mouseClick(button(layout, QStringLiteral("Settings")), Qt::LeftButton);
        fixture.secure.locked = keyring == QStringLiteral("locked");
        fixture.secure.unavailable = keyring == QStringLiteral("gone");
        QTest::mouseClick(button(layout, QStringLiteral("Reset Pairing")), Qt::LeftButton);
        QWidget* dialog = modalDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QStringLiteral("reset_pairing_dialog"));
        QTest::mouseClick(button(dialog, answer), Qt::LeftButton);

        if (answer != QStringLiteral("Reset") || !error.isEmpty()) {
            if (error.isEmpty())
                QVERIFY(nextTurn());
            else
                QTRY_COMPARE_WITH_TIMEOUT(textOf(layout, QStringLiteral("reset_pairing_error")),
                                          error, 5000);
            QVERIFY(visible(layout, QStringLiteral("settings_screen")));
            QCOMPARE(shell.pairingService().token(), oldToken);
            QCOMPARE(shell.pairingService().getPairedDevices().size(), 1);
            fixture.secure.locked = fixture.secure.unavailable = false;
            QCOMPARE(ping(port, oldToken), 200);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(visible(layout, QStringLiteral("pair_new_device_view")), 5000);
        const QString newToken = shell.pairingService().token();
        QVERIFY(!newToken.isEmpty() && newToken != oldToken);
        QCOMPARE(fixture.secure.secrets.value(QStringLiteral("access-token-")
                                              + shell.pairingService().deviceId()),
                 newToken);
        QVERIFY(shell.pairingService().getPairedDevices().isEmpty());
        QCOMPARE(ping(port, oldToken), 401);
        QCOMPARE(ping(port, newToken), 200);

        // The code on screen is the new one: a phone that scans it can pair.
        QWidget* card = visible(layout, QStringLiteral("qr_card"));
        QVERIFY(card);
        QTRY_VERIFY_WITH_TIMEOUT(!visible(card, QStringLiteral("busy_indicator")), 5000);
        const QString payload = decode(card->grab().toImage());
        QVERIFY2(payload.contains(newToken), qPrintable(payload));
        QVERIFY(fixture.messages(QStringLiteral("app"))
                    .contains(QStringLiteral("Pairing was reset at the user's request: a new "
                                             "access token, and every paired phone removed")));
    }

    // A new port takes effect at once: the server listens there and no longer on the old one,
    // the advertising and every screen that shows the port follow.
    void portChangeMovesTheServer()
    {
        ShellFixture fixture;
        DesktopShell& shell = fixture.start();
        QWidget* layout = fixture.showLayout();
        const auto oldPort = static_cast<quint16>(shell.serverService().boundPort().value());
        const QString token = shell.pairingService().token();
        QTRY_COMPARE_WITH_TIMEOUT(fixture.broadcaster.onAir.value_or(MdnsAnnouncement {}).port,
                                  int(oldPort), 5000);
        const quint16 newPort = freePort();
        QVERIFY(newPort != 0 && newPort != oldPort);

        savePort(layout, newPort);
        QTRY_COMPARE_WITH_TIMEOUT(shell.serverService().boundPort(), std::optional<int>(newPort),
                                  5000);
        QVERIFY(shell.serverRunning());
        QCOMPARE(ping(newPort, token), 200);
        QVERIFY(refusesConnections(oldPort));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.broadcaster.onAir.value_or(MdnsAnnouncement {}).port,
                                  int(newPort), 5000);
        QVERIFY(!visible(layout, QStringLiteral("error_banner")));

        QTest::mouseClick(button(layout, QStringLiteral("Pair New Device")), Qt::LeftButton);
        QCOMPARE(textOf(layout, QStringLiteral("listening_label")),
                 QStringLiteral("Listening · Port %1").arg(newPort));
        QWidget* card = visible(layout, QStringLiteral("qr_card"));
        QVERIFY(card);
        QTRY_VERIFY_WITH_TIMEOUT(!visible(card, QStringLiteral("busy_indicator")), 5000);
        const QString payload = decode(card->grab().toImage());
        QVERIFY2(payload.contains(QStringLiteral("\"port\":%1,").arg(newPort)),
                 qPrintable(payload));
        QTest::mouseClick(button(layout, QStringLiteral("Log")), Qt::LeftButton);
        QCOMPARE(textOf(layout, QStringLiteral("server_status")),
                 QStringLiteral("Server on port %1").arg(newPort));

        // Saving the same port again leaves the server as it is.
        const QStringList before = fixture.messages(QStringLiteral("server"));
        const int published = int(fixture.broadcaster.published.size());
        savePort(layout, newPort);
        QVERIFY(nextTurn());
        QCOMPARE(fixture.messages(QStringLiteral("server")), before);
        QCOMPARE(fixture.broadcaster.published.size(), published);
        QCOMPARE(ping(newPort, token), 200);
    }

    // A port range held by other programs stops the server with the banner that start-up shows;
    // a free port brings it back.
    void portThatCannotBeHadShowsTheBanner()
    {
        ShellFixture fixture;
        DesktopShell& shell = fixture.start();
        QWidget* layout = fixture.showLayout();
        const auto oldPort = static_cast<quint16>(shell.serverService().boundPort().value());
        // The listeners live until the end of the test, so the ten ports stay taken during both
        // saves.
        const auto held = holdTenPorts();
        QVERIFY2(held.size() == 10, "no ten free ports in a row on 127.0.0.1");
        const int first = held.front()->serverPort();

        // The server tries the port that was set and the nine after it. With first at 40000 it
        // would go through 40000 to 40009, which is exactly the row held, and the banner names
        // both ends.
        savePort(layout, first);
        QTRY_VERIFY_WITH_TIMEOUT(visible(layout, QStringLiteral("error_banner")), 5000);
        QCOMPARE(textOf(layout, QStringLiteral("error_banner_text")),
                 QStringLiteral("Server failed to start — no available ports found. Change the "
                                "port in Settings or close other applications using ports %1-%2.")
                     .arg(first)
                     .arg(first + 9));
        QVERIFY(!shell.serverRunning());
        // The old port is given up as well: the server does not fall back to it when the new range
        // fails.
        QVERIFY(refusesConnections(oldPort));
        QVERIFY(fixture.messages(QStringLiteral("server"))
                    .contains(QStringLiteral("Failed to start server: Could not find an available "
                                             "port (tried %1-%2)")
                                  .arg(first)
                                  .arg(first + 9)));

        // The ten are still held, so the system cannot hand out one of them here.
        const quint16 freed = freePort();
        savePort(layout, freed);
        QTRY_VERIFY_WITH_TIMEOUT(shell.serverRunning(), 5000);
        QVERIFY(!visible(layout, QStringLiteral("error_banner")));
        QCOMPARE(ping(freed, shell.pairingService().token()), 200);
    }

    void closeOnlyHides()
    {
        ShellFixture fixture;
        fixture.start();
        fixture.window.close();
        QVERIFY(!fixture.window.visible);
        // visible and closed are separate: the window is out of sight but not destroyed, and no
        // exit code has been set, so the program runs on.
        QVERIFY(!fixture.window.closed);
        QVERIFY(!fixture.exitCode);

        // A window can be both hidden and minimized, so _showWindow() has to undo both; showing
        // alone would leave it in the taskbar.
        fixture.window.minimized = true;
        fixture.app->shell()->_showWindow();
        QVERIFY(fixture.window.visible);
        QVERIFY(!fixture.window.minimized);
    }

    // Without a tray nothing on screen shows the program still runs: the first close says so.
    void withoutATrayTheFirstCloseSaysWhereTheWindowWent()
    {
        ShellFixture fixture;
        DesktopShell& shell = fixture.start();
        QVERIFY(!shell.trayApp()->isAvailable());
        fixture.window.close();
        fixture.window.close();
        QVERIFY(!fixture.window.visible);
        QCOMPARE(fixture.notifier.shown.size(), 1);
        QCOMPARE(fixture.notifier.shown.first().title, QStringLiteral("Tessaril"));
        QCOMPARE(fixture.notifier.shown.first().body,
                 QStringLiteral("Tessaril keeps receiving files in the background. To show its "
                                "window again, start Tessaril again from the applications "
                                "menu."));
    }

    void windowKeepsItsSizeAndPlace_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QSize>("opensAt");
        QTest::newRow("first start") << QVariant() << QSize(900, 600);
        QTest::newRow("stored and still fitting")
            << QVariant(QStringLiteral("1024x700")) << QSize(1024, 700);
        QTest::newRow("stored but fitting no screen any more")
            << QVariant(QStringLiteral("0x0")) << QSize(900, 600);
        QTest::newRow("damaged") << QVariant(QStringLiteral("??")) << QSize(900, 600);
    }
    void windowKeepsItsSizeAndPlace()
    {
        QFETCH(QVariant, stored);
        QFETCH(QSize, opensAt);
        ShellFixture fixture;
        if (stored.isValid())
            fixture.preset(AppCore::windowGeometryKey, stored);
        DesktopShell& shell = fixture.start();
        QCOMPARE(fixture.window.size, opensAt);
        const auto storedNow = [&] {
            return QSettings(fixture.iniPath(), QSettings::IniFormat)
                .value(AppCore::windowGeometryKey);
        };

        // Moved or resized by the user, then closed: kept for the next start.
        fixture.window.size = QSize(1100, 720);
        fixture.window.close();
        QCOMPARE(storedNow(), QVariant(QStringLiteral("1100x720")));
        shell._showWindow();
        fixture.window.size = QSize(800, 560);
        await(shell._quit(QStringLiteral("Quit from tray")));
        QCOMPARE(storedNow(), QVariant(QStringLiteral("800x560")));
    }

    // Started in the background (at login), the window waits until another start asks for it.
    void hiddenStartShowsTheWindowOnlyWhenAskedFor()
    {
        ShellFixture fixture;
        DesktopShell& shell = fixture.start({.hidden = true});
        QVERIFY(shell.isInitialized());
        QVERIFY(!fixture.window.visible);
        QVERIFY(!fixture.window.calls.contains(QStringLiteral("show")));
        // What a second start of the program leads to: the window is shown and then focused, the
        // same calls as in a normal start.
        shell.activate();
        QVERIFY(fixture.window.visible);
        QCOMPARE(fixture.window.calls,
                 QStringList({QStringLiteral("show"), QStringLiteral("focus")}));
        QVERIFY(fixture.messages(QStringLiteral("app"))
                    .contains(QStringLiteral("Shown for another start of Tessaril")));
    }

    void keysCloseAndQuit_data()
    {
        QTest::addColumn<QKeyCombination>("keys");
        QTest::addColumn<bool>("quits");
        QTest::newRow("Ctrl+W hides") << QKeyCombination(Qt::ControlModifier, Qt::Key_W) << false;
        QTest::newRow("Escape hides") << QKeyCombination(Qt::Key_Escape) << false;
        QTest::newRow("Ctrl+Q quits") << QKeyCombination(Qt::ControlModifier, Qt::Key_Q) << true;
    }
    void keysCloseAndQuit()
    {
        QFETCH(QKeyCombination, keys);
        QFETCH(bool, quits);
        ShellFixture fixture;
        fixture.start();
        // The fake window manager has no window of its own: the application is the window.
        fixture.app->show();
        // Shortcuts go to the active window only, so the key is sent after the window has become
        // active.
        QApplication::setActiveWindow(fixture.app.get());
        QVERIFY(QTest::qWaitForWindowActive(fixture.app.get()));

        QTest::keyClick(fixture.app.get(), keys.key(), keys.keyboardModifiers());
        if (quits) {
            // Quitting runs on after the key press, so the exit code is waited for; hiding takes
            // effect within the key press and is checked directly.
            QTRY_COMPARE_WITH_TIMEOUT(fixture.exitCode, std::optional<int>(0), 5000);
            QVERIFY(fixture.messages(QStringLiteral("app"))
                        .contains(QStringLiteral("Quit from the window (Ctrl+Q)")));
        } else {
            QVERIFY(!fixture.window.visible);
            QVERIFY(fixture.window.calls.contains(QStringLiteral("hide")));
            QVERIFY(!fixture.exitCode);
        }
    }

    void receivedFileGoesToHistoryNotificationAndListeners()
    {
        ShellFixture fixture;
        DesktopShell& shell = fixture.start();
        ServerService& server = shell.serverService();
        // Each listener sees the record after the shell has put it into the history.
        QList<TransferRecord> seen;
        QList<TransferRecord> seenByAnother;
        auto listener = std::make_unique<QObject>();
        QObject another;
        const auto listen = [&](QObject* context, QList<TransferRecord>& into) {
            QObject::connect(&server, &ServerService::fileReceived, context,
                             [&shell, &into](const TransferRecord& record) {
                                 if (shell.historyService().records().value(0) == record)
                                     into << record;
                             });
        };
        listen(listener.get(), seen);
        listen(&another, seenByAnother);
        const TransferRecord record {QStringLiteral("1741944413589793"),
                                     QStringLiteral("photo.jpg"),
                                     1234,
                                     QStringLiteral("phone"),
                                     QStringLiteral("Jane's iPhone"),
                                     fixture.clock.now(),
                                     fixture.folder.file(QStringLiteral("photo.jpg"))};
        writeFile(record.savedPath, "jpeg");
        emit server.fileReceived(record);
        QCOMPARE(shell.historyService().records(), QList<TransferRecord> {record});
        QCOMPARE(seen, QList<TransferRecord> {record});
        QCOMPARE(seenByAnother, QList<TransferRecord> {record});
        QCOMPARE(fixture.notifier.shown.size(), 1);
        QCOMPARE(fixture.notifier.shown.first().title, QStringLiteral("Tessaril"));
        QCOMPARE(fixture.notifier.shown.first().body, QStringLiteral("Received: photo.jpg"));
        // Its actions, where the desktop offers them, lead to the saved file.
        for (const NotificationAction& action : fixture.notifier.shown.constFirst().actions)
            action.run(QString());
        QCOMPARE(fixture.launcher.openedFiles, QStringList {record.savedPath});
        QCOMPARE(fixture.launcher.revealedFiles, QStringList {record.savedPath});

        // A listener that has gone is not called; the others still are.
        listener.reset();
        emit server.fileReceived(record);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seenByAnother.size(), 2);
        QCOMPARE(shell.historyService().records().size(), 2);
    }

    void pairingNotifiesAndStartsTheLayoutOver()
    {
        ShellFixture fixture;
        DesktopShell& shell = fixture.start();
        QStringList paired;
        QObject listener;
        QObject::connect(&shell.serverService(), &ServerService::devicePaired, &listener,
                         [&](const QString& name) { paired << name; });
        emit shell.serverService().devicePaired(QStringLiteral("Tab"), false);
        emit shell.serverService().devicePaired(QStringLiteral("Kitchen"), true);
        QCOMPARE(paired, QStringList({QStringLiteral("Tab"), QStringLiteral("Kitchen")}));
        QCOMPARE(shell.layoutGeneration(), 2);
        QCOMPARE(fixture.notifier.shown.size(), 2);
        QCOMPARE(fixture.notifier.shown.at(0).body, QStringLiteral("Received: Paired with Tab"));
        QCOMPARE(fixture.notifier.shown.at(1).body,
                 QStringLiteral("Received: Re-paired with Kitchen"));
        QVERIFY(fixture.notifier.shown.at(0).id != fixture.notifier.shown.at(1).id);
        QVERIFY(fixture.notifier.shown.at(0).actions.isEmpty());
        QVERIFY(fixture.notifier.shown.at(1).actions.isEmpty());
    }

    void trayShowsTheWindowAndQuits()
    {
        ShellFixture fixture;
        DesktopShell& shell = fixture.start();
        // The menu exists although the fixture offers no tray, so its actions can be triggered
        // directly.
        TrayApp* tray = shell.trayApp();
        QVERIFY(tray);
        // The system triggers the action of the item the user picks.
        const auto choose = [&](const QString& label) {
            for (QAction* action : tray->menu()->actions()) {
                if (action->text() == label) {
                    action->trigger();
                    return;
                }
            }
            // QFAIL inside the lambda leaves only the lambda. The test goes on after it, but is
            // already marked as failed.
            QFAIL("no such item in the tray's menu");
        };
        fixture.window.close();
        QVERIFY(!fixture.window.visible);
        choose(QStringLiteral("Show Tessaril"));
        QVERIFY(fixture.window.visible);
        QVERIFY(!fixture.exitCode);

        choose(QStringLiteral("Quit"));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.exitCode, std::optional<int>(0), 5000);
        QVERIFY(fixture.window.closed);
    }

    void quitEndsWithExitCodeZeroAfterTheLogIsWritten()
    {
        ShellFixture fixture;
        DesktopShell& shell = fixture.start();
        // await() returns when quitting has finished, so the log file can be read right after it.
        await(shell._quit(QStringLiteral("Quit from tray")));
        QCOMPARE(fixture.exitCode, std::optional<int>(0));
        QVERIFY(fixture.window.closed);
        const QByteArray log = readFile(fixture.folder.file(QStringLiteral("tessaril.log")));
        // The order matters: reason first, then the server, then the advertising. Any message
        // logged after these would shift the last three lines and fail the comparison.
        QCOMPARE(
            lastLines(log, 3),
            QList<QByteArray>({"INFO  [app] Quit from tray", "INFO  [server] HTTPS server stopped",
                               "INFO  [mdns] Stopped advertising"}));
    }
};

QTEST_MAIN(TestDesktopShell)
#include "test_desktop_shell.moc"
