#include "services/incoming_transfers.h"
#include "services/log_service.h"
#include "services/receiving_pause.h"
#include "support/fakes.h"
#include "tray/tray_app.h"

#include <QAction>
#include <QLocale>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <vector>

using namespace tessaril;

namespace {

// A started tray whose handlers count their calls.
struct Tray
{
    // The counters stand before `app` because its handlers write to them: members are destroyed in
    // reverse order, so the counters outlive the handlers.
    int shows = 0;
    int quits = 0;
    TrayApp app {[this] { ++shows; },
                 [this] {
                     ++quits;
                 }};

    Tray() { app.init(); }
    ~Tray()
    {
        // A test may end, or fail, with the menu still open; hiding it here keeps it from staying
        // open while `app` is destroyed.
        if (app.menu())
            app.menu()->hide();
    }

    // Returns the first action whose text is exactly `label`, or null. An empty label finds the
    // separator, which has no text; the data row "the separator" relies on this.
    QAction* actionLabelled(const QString& label) const
    {
        for (QAction* action : app.menu()->actions()) {
            if (action->text() == label)
                return action;
        }
        return nullptr;
    }
};

// The item of `menu` labelled `label`, or null.
QAction* menuItem(const QMenu* menu, const QString& label)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == label)
            return action;
    }
    return nullptr;
}

// The items of `menu` that show, as "Label", "Label >" for a submenu and "---" for a separator.
QStringList shownItems(const QMenu* menu)
{
    QStringList shown;
    for (const QAction* action : menu->actions()) {
        if (action->isVisible())
            shown << (action->isSeparator()
                          ? QStringLiteral("---")
                          : action->text() + (action->menu() ? QStringLiteral(" >") : QString()));
    }
    return shown;
}

// A started tray that follows a pause over a clock the test moves.
struct PausingTray : Tray
{
    tessaril::test::FakeClock clock;
    ReceivingPause pause {clock};

    PausingTray()
    {
        using namespace std::chrono_literals;
        pause.checkInterval = 20ms;
        app.followPause(pause);
    }

    QMenu* pauseMenu() const
    {
        QAction* entry = actionLabelled(QStringLiteral("Pause Receiving"));
        return entry ? entry->menu() : nullptr;
    }
};

// One upload as the tray's test starts it.
struct UploadState
{
    // No value means the sender gave no length. The data rows fill these fields by position, so
    // {1000, 300, true} is 300 of 1000 bytes received and then a failure.
    std::optional<qint64> length;
    qint64 received = 0;
    bool failed = false;
};
using UploadStates = QList<UploadState>;

} // namespace

Q_DECLARE_METATYPE(UploadStates)

class TestTrayApp : public QObject
{
    Q_OBJECT

private slots:
    // The times as a German desktop writes them.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    void init() { LogService::instance().clear(); }

    void iconAndMenuAsTheUserSeesThem()
    {
        Tray tray;
        QSystemTrayIcon* icon = tray.app.icon();
        QVERIFY(icon);
        QCOMPARE(icon->toolTip(), QStringLiteral("Tessaril"));
        // Its pictures are those of the panel's shade (test_tray_icon).
        QVERIFY(!icon->icon().isMask());
        QVERIFY(!icon->icon().isNull());
        QCOMPARE(icon->contextMenu(), tray.app.menu());

        QStringList shown;
        for (const QAction* action : tray.app.menu()->actions()) {
            shown << (action->isSeparator() ? QStringLiteral("---") : action->text())
                    + (action->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
        }
        QCOMPARE(shown,
                 QStringList({QStringLiteral("Show Tessaril"), QStringLiteral("--- (disabled)"),
                              QStringLiteral("Quit")}));
    }

    void desktopWithoutTrayIsLoggedOnce()
    {
        Tray tray;
        // The Tray constructor has already called init(); this second call must add neither a
        // second warning nor a second set of menu items.
        tray.app.init();
        int warnings = 0;
        for (const LogEntry& entry : LogService::instance().entries()) {
            // The condition adds 1 for a matching entry and 0 for another.
            warnings += entry.level == LogLevel::warn && entry.category == QStringLiteral("app")
                && entry.message.startsWith(QStringLiteral("No system tray available; "));
        }
        QCOMPARE(warnings, QSystemTrayIcon::isSystemTrayAvailable() ? 0 : 1);
        // The menu is there all the same, ready for when a tray appears.
        QCOMPARE(tray.app.menu()->actions().size(), 3);
    }

    // What the system does when the user picks an item: it triggers the item's action.
    void menuItemTriggered_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("shows");
        QTest::addColumn<int>("quits");
        QTest::newRow("Show Tessaril") << QStringLiteral("Show Tessaril") << 1 << 0;
        QTest::newRow("Quit") << QStringLiteral("Quit") << 0 << 1;
        QTest::newRow("the separator") << QString() << 0 << 0;
    }
    void menuItemTriggered()
    {
        QFETCH(QString, label);
        QFETCH(int, shows);
        QFETCH(int, quits);
        Tray tray;
        QAction* action = tray.actionLabelled(label);
        QVERIFY(action);
        // Makes sure that the empty label really found the separator, and that the other labels
        // did not.
        QCOMPARE(action->isSeparator(), label.isEmpty());

        action->trigger();
        QCOMPARE(tray.shows, shows);
        QCOMPARE(tray.quits, quits);
        QVERIFY(!tray.app.menu()->isVisible());
    }

    void choosingFromTheOpenMenuRunsTheHandler_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("shows");
        QTest::addColumn<int>("quits");
        QTest::newRow("Show Tessaril") << QStringLiteral("Show Tessaril") << 1 << 0;
        QTest::newRow("Quit") << QStringLiteral("Quit") << 0 << 1;
    }
    void choosingFromTheOpenMenuRunsTheHandler()
    {
        QFETCH(QString, label);
        QFETCH(int, shows);
        QFETCH(int, quits);
        Tray tray;
        emit tray.app.icon()->activated(QSystemTrayIcon::Trigger);
        QMenu* menu = tray.app.menu();
        QVERIFY(menu->isVisible());
        QAction* action = tray.actionLabelled(label);
        QVERIFY(action);

        // The action's rectangle is in the menu's own coordinates, as mouseClick expects. Unlike
        // trigger(), the click goes through the menu's mouse handling, which also has to close it.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        QCOMPARE(tray.shows, shows);
        QCOMPARE(tray.quits, quits);
        QVERIFY(!menu->isVisible());
    }

    void iconPress_data()
    {
        QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
        QTest::addColumn<bool>("menuOpens");
        QTest::newRow("left button") << QSystemTrayIcon::Trigger << true;
        QTest::newRow("right button") << QSystemTrayIcon::Context << true;
        QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << false;
        QTest::newRow("middle button") << QSystemTrayIcon::MiddleClick << false;
        QTest::newRow("unknown") << QSystemTrayIcon::Unknown << false;
    }
    void iconPress()
    {
        QFETCH(QSystemTrayIcon::ActivationReason, reason);
        QFETCH(bool, menuOpens);
        Tray tray;
        emit tray.app.icon()->activated(reason);
        QCOMPARE(tray.app.menu()->isVisible(), menuOpens);
        // Opening the menu chooses nothing.
        QCOMPARE(tray.shows, 0);
        QCOMPARE(tray.quits, 0);
    }

    // While files arrive the tooltip says how many and how far they are, then says the name
    // alone again.
    void toolTipFollowsTheUploads_data()
    {
        QTest::addColumn<UploadStates>("uploads");
        QTest::addColumn<QString>("toolTip");
        const std::optional<qint64> unknown;
        QTest::newRow("nothing arriving") << UploadStates {} << QStringLiteral("Tessaril");
        QTest::newRow("one file") << UploadStates {{1000, 450}}
                                  << QStringLiteral("Tessaril — receiving 1 file (45%)");
        // (900 + 900) of (1000 + 3000) bytes is 45%; averaging the files' own shares, 90% and 30%,
        // would give 60%.
        QTest::newRow("two files, the share of all their bytes")
            << UploadStates {{1000, 900}, {3000, 900}}
            << QStringLiteral("Tessaril — receiving 2 files (45%)");
        // 999 of 1000 bytes is 99.9%, which must show as 99%.
        QTest::newRow("rounded down, never 100% before the end")
            << UploadStates {{1000, 999}} << QStringLiteral("Tessaril — receiving 1 file (99%)");
        // Both files are counted, but the share is 250 of 1000 bytes; the other file's 5000 bytes
        // enter neither side.
        QTest::newRow("a body of unknown length is left out of the share")
            << UploadStates {{unknown, 5000}, {1000, 250}}
            << QStringLiteral("Tessaril — receiving 2 files (25%)");
        QTest::newRow("only bodies of unknown length")
            << UploadStates {{unknown, 5000}} << QStringLiteral("Tessaril — receiving 1 file");
        // Only the second upload counts: 600 of 1000 bytes. With the failed one included it would
        // be 900 of 2000, or 45%.
        QTest::newRow("failed uploads do not count")
            << UploadStates {{1000, 300, true}, {1000, 600}}
            << QStringLiteral("Tessaril — receiving 1 file (60%)");
        QTest::newRow("only failed uploads")
            << UploadStates {{1000, 300, true}} << QStringLiteral("Tessaril");
    }
    void toolTipFollowsTheUploads()
    {
        QFETCH(UploadStates, uploads);
        QFETCH(QString, toolTip);
        tessaril::test::FakeClock clock;
        IncomingTransfers transfers(clock);
        Tray tray;
        tray.app.followTransfers(transfers);
        QSignalSpy changes(&transfers, &IncomingTransfers::changed);
        // Keeps the uploads beyond the loop, so that they are still unfinished when the tooltip is
        // compared.
        std::vector<IncomingTransfers::Upload> running;
        for (const UploadState& state : uploads) {
            IncomingTransfers::Upload upload
                = transfers.begin(QStringLiteral("phone"), QStringLiteral("Pixel 8"),
                                  QStringLiteral("a.bin"), state.length, [] {});
            upload.setReceived(state.received);
            if (state.failed)
                upload.fail(QStringLiteral("The connection was lost"));
            running.push_back(std::move(upload));
        }
        // The change signal may arrive only once the event loop runs. With no uploads there is
        // nothing to wait for, and the wait would time out.
        if (!uploads.isEmpty())
            QTRY_VERIFY(!changes.isEmpty());
        QCOMPARE(tray.app.icon()->toolTip(), toolTip);

        // This includes uploads that have already failed: finish() after fail() must leave the
        // plain name too.
        for (IncomingTransfers::Upload& upload : running)
            upload.finish();
        QTRY_COMPARE(tray.app.icon()->toolTip(), QStringLiteral("Tessaril"));
    }

    // "Pause Receiving" offers three lengths; while paused the entry is "Resume Receiving" and
    // the tooltip says until when. Resuming brings both back.
    void pauseFromTheMenu_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("toolTip");
        // The clock stands at 09:26:53; a pause ends on a whole minute.
        QTest::newRow("30 Minutes") << QStringLiteral("30 Minutes")
                                    << QStringLiteral("Tessaril\nReceiving paused until 09:57");
        QTest::newRow("1 Hour") << QStringLiteral("1 Hour")
                                << QStringLiteral("Tessaril\nReceiving paused until 10:27");
        QTest::newRow("Until I Resume")
            << QStringLiteral("Until I Resume") << QStringLiteral("Tessaril\nReceiving paused");
    }
    void pauseFromTheMenu()
    {
        QFETCH(QString, choice);
        QFETCH(QString, toolTip);
        PausingTray tray;
        const QStringList receiving {QStringLiteral("Show Tessaril"),
                                     QStringLiteral("Pause Receiving >"), QStringLiteral("---"),
                                     QStringLiteral("Quit")};
        QCOMPARE(shownItems(tray.app.menu()), receiving);
        QVERIFY(tray.pauseMenu());
        QCOMPARE(shownItems(tray.pauseMenu()),
                 QStringList({QStringLiteral("30 Minutes"), QStringLiteral("1 Hour"),
                              QStringLiteral("Until I Resume")}));

        QAction* item = menuItem(tray.pauseMenu(), choice);
        QVERIFY(item);
        item->trigger();
        QVERIFY(tray.pause.isPaused());
        QCOMPARE(tray.app.icon()->toolTip(), toolTip);
        QCOMPARE(shownItems(tray.app.menu()),
                 QStringList({QStringLiteral("Show Tessaril"), QStringLiteral("Resume Receiving"),
                              QStringLiteral("---"), QStringLiteral("Quit")}));

        tray.actionLabelled(QStringLiteral("Resume Receiving"))->trigger();
        QVERIFY(!tray.pause.isPaused());
        QCOMPARE(tray.app.icon()->toolTip(), QStringLiteral("Tessaril"));
        QCOMPARE(shownItems(tray.app.menu()), receiving);
        QCOMPARE(tray.shows, 0);
        QCOMPARE(tray.quits, 0);
    }

    // However the pause ends or begins (the window, the end of its time), the tray follows; the
    // tooltip tells of arriving files too.
    void trayFollowsThePause()
    {
        using namespace std::chrono_literals;
        PausingTray tray;
        IncomingTransfers transfers(tray.clock);
        tray.app.followTransfers(transfers);
        IncomingTransfers::Upload upload
            = transfers.begin(QStringLiteral("phone"), QStringLiteral("Pixel 8"),
                              QStringLiteral("a.bin"), 1000, [] {});
        upload.setReceived(450);

        tray.pause.pauseFor(30min);
        QTRY_COMPARE(tray.app.icon()->toolTip(),
                     QStringLiteral("Tessaril — receiving 1 file (45%)\n"
                                    "Receiving paused until 09:57"));
        QVERIFY(tray.actionLabelled(QStringLiteral("Resume Receiving"))->isVisible());

        tray.clock.set(*tray.pause.pausedUntil());
        QTRY_VERIFY_WITH_TIMEOUT(
            !tray.actionLabelled(QStringLiteral("Resume Receiving"))->isVisible(), 5000);
        QVERIFY(tray.actionLabelled(QStringLiteral("Pause Receiving"))->isVisible());
        QCOMPARE(tray.app.icon()->toolTip(), QStringLiteral("Tessaril — receiving 1 file (45%)"));
        upload.finish();
    }

    void disposedTrayIgnoresItsEvents()
    {
        Tray tray;
        tray.app.dispose();
        emit tray.app.icon()->activated(QSystemTrayIcon::Trigger);
        emit tray.app.icon()->activated(QSystemTrayIcon::Context);
        QVERIFY(!tray.app.menu()->isVisible());
        tray.actionLabelled(QStringLiteral("Show Tessaril"))->trigger();
        tray.actionLabelled(QStringLiteral("Quit"))->trigger();
        QCOMPARE(tray.shows, 0);
        QCOMPARE(tray.quits, 0);
        PausingTray pausing;
        pausing.app.dispose();
        menuItem(pausing.pauseMenu(), QStringLiteral("Until I Resume"))->trigger();
        QVERIFY(!pausing.pause.isPaused());
        // The icon stays until the process ends.
        QVERIFY(tray.app.icon()->isVisible());
    }
};

QTEST_MAIN(TestTrayApp)
#include "test_tray_app.moc"
