#include "core/app_core.h"
#include "services/log_service.h"
#include "support/platform_fakes.h"
#include "support/test_identity.h"
#include "support/wait.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace tessaril;
using namespace tessaril::test;

namespace {

// What start-up and quitting found done at the moments the tray came and went.
struct Frontend final : AppFrontend
{
    std::function<void()> onStart;
    std::function<void()> onDispose;
    bool tray = false;
    int started = 0;
    int disposed = 0;

    void startTray() override
    {
        ++started;
        if (onStart)
            onStart();
    }
    bool hasTray() const override { return tray; }
    void disposeTray() override
    {
        ++disposed;
        if (onDispose)
            onDispose();
    }
};

// The core over fakes and a real INI preferences file, with no widget anywhere: an identity
// and its token stored earlier, and the server on a loopback port the system picks.
struct CoreFixture : PlatformFakes
{
    const QString deviceId = QStringLiteral("0b0f8a52-6c1e-4d7b-9b53-1f2a3c4d5e6f");
    SettingsPreferencesStore preferences {folder.file(QStringLiteral("settings.ini"))};
    Platform platform = platformOver(preferences);
    Frontend frontend;
    std::unique_ptr<AppCore> core;

    CoreFixture()
    {
        LogService::instance().clear();
        QSettings settings(folder.file(QStringLiteral("settings.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("device_id"), deviceId);
        settings.setValue(QStringLiteral("server_port"), 0);
        settings.sync();
        secure.secrets.insert(QStringLiteral("access-token-") + deviceId,
                              QStringLiteral("9c1e2f3a-0000-4000-8000-000000000001"));
        installTestIdentity(folder);
        core = std::make_unique<AppCore>(platform, frontend);
        core->serverService().bindAddress = QHostAddress::LocalHost;
    }

    bool started(StartOptions options = {})
    {
        QSignalSpy ready(core.get(), &AppCore::initialized);
        core->start(options);
        return core->isInitialized() || ready.wait(10000);
    }

    // Errors the log holds, each "[category] message".
    QStringList errors() const
    {
        QStringList found;
        for (const LogEntry& entry : LogService::instance().entries()) {
            if (entry.level == LogLevel::error)
                found << QLatin1Char('[') + entry.category + QStringLiteral("] ") + entry.message;
        }
        return found;
    }
};

} // namespace

class TestAppCore : public QObject
{
    Q_OBJECT

private slots:
    // Start-up runs in its fixed order and quitting in its own, with no window of widgets: the
    // tray comes once the server listens and is announced and before the window shows; it goes
    // once the server and the announcement have, and before the window closes and the process
    // ends with 0.
    void startUpAndQuitInTheirOrder()
    {
        CoreFixture fixture;
        bool listeningAtTray = false;
        bool announcedAtTray = false;
        bool shownAtTray = true;
        fixture.frontend.onStart = [&] {
            listeningAtTray = fixture.core->serverService().isRunning();
            announcedAtTray = fixture.broadcaster.onAir.has_value();
            shownAtTray = fixture.window.visible;
        };
        bool stoppedAtDispose = false;
        bool withdrawnAtDispose = false;
        bool guardedAtDispose = false;
        fixture.frontend.onDispose = [&] {
            stoppedAtDispose = !fixture.core->serverService().isRunning();
            withdrawnAtDispose = fixture.broadcaster.withdrawals > 0;
            guardedAtDispose = fixture.window.closeGuard && !fixture.window.closed;
        };

        QVERIFY(fixture.started());
        QCOMPARE(fixture.frontend.started, 1);
        QVERIFY(listeningAtTray);
        QVERIFY(announcedAtTray);
        QVERIFY(!shownAtTray);
        QVERIFY(fixture.window.visible);
        QVERIFY(fixture.window.closeGuard);
        QCOMPARE(fixture.window.title, QStringLiteral("Tessaril"));

        fixture.core->quit(QStringLiteral("Quit from tray"));
        QTRY_COMPARE(fixture.exitCode, std::optional<int>(0));
        QCOMPARE(fixture.frontend.disposed, 1);
        QVERIFY(stoppedAtDispose);
        QVERIFY(withdrawnAtDispose);
        QVERIFY(guardedAtDispose);
        QVERIFY(!fixture.window.closeGuard);
        QVERIFY(fixture.window.closed);
        QCOMPARE(fixture.errors(), QStringList());
    }

    // Quitting while start-up still waits for the keyring or the network: the process ends
    // with 0, and what resumes after the core has gone touches nothing of it (the sanitizers'
    // build runs this test, and would stop at the first use after free).
    void quitWhileStartUpWaits_data()
    {
        QTest::addColumn<bool>("forTheKeyring");
        QTest::newRow("a keyring read still pending") << true;
        QTest::newRow("advertising still being set up") << false;
    }
    void quitWhileStartUpWaits()
    {
        QFETCH(bool, forTheKeyring);
        CoreFixture fixture;
        Hold& hold = forTheKeyring ? fixture.secure.readHold : fixture.broadcaster.publishHold;
        hold.held = true;
        fixture.core->start();
        QTRY_COMPARE(hold.waiting, 1);
        QCOMPARE(fixture.core->serverService().isRunning(), !forTheKeyring);

        fixture.core->quit(QStringLiteral("Quit on signal SIGTERM"));
        QTRY_COMPARE(fixture.exitCode, std::optional<int>(0));
        fixture.core.reset();
        hold.release();
        QTRY_COMPARE(hold.waiting, 0);
        QCOMPARE(fixture.errors(), QStringList());
    }

    // Started in the background (at login), the window stays hidden while a tray shows the icon,
    // a panel that comes up after the program being given a moment; without a tray by then the
    // window shows, as nothing else would say the program runs. Another start during the wait
    // shows it once, and the end of the wait leaves it as the user left it.
    void hiddenStartWaitsForATray_data()
    {
        QTest::addColumn<bool>("trayAtStart");
        QTest::addColumn<bool>("trayDuringTheWait");
        QTest::addColumn<bool>("anotherStart");
        QTest::addColumn<QStringList>("calls");
        const QStringList shown {QStringLiteral("show"), QStringLiteral("focus")};
        QTest::newRow("a tray at once") << true << true << false << QStringList();
        QTest::newRow("a tray during the wait") << false << true << false << QStringList();
        QTest::newRow("no tray") << false << false << false << shown;
        QTest::newRow("another start during the wait") << false << false << true << shown;
    }
    void hiddenStartWaitsForATray()
    {
        QFETCH(bool, trayAtStart);
        QFETCH(bool, trayDuringTheWait);
        QFETCH(bool, anotherStart);
        QFETCH(QStringList, calls);
        CoreFixture fixture;
        fixture.core->hiddenStartTrayWait = std::chrono::milliseconds(100);
        fixture.frontend.tray = trayAtStart;
        QVERIFY(fixture.started({.hidden = true}));
        QVERIFY(!fixture.window.visible);
        fixture.frontend.tray = trayDuringTheWait;
        if (anotherStart)
            fixture.core->activate();
        QVERIFY(outlast(fixture.core->hiddenStartTrayWait));
        QCOMPARE(fixture.window.calls, calls);
    }
};

QTEST_GUILESS_MAIN(TestAppCore)
#include "test_app_core.moc"
