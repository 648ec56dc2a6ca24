// A tray that comes after the program, as when the user enables GNOME's AppIndicator extension
// while Tessaril runs, or when the panel starts after Tessaril at login: the real program on a
// real X desktop with no tray at first, then a status-notifier tray on its session bus (a watcher
// of the test's own, standing in for the extension or the panel) or an XEmbed tray (trayer).

#include "support/notification_server.h"
#include "support/program.h"
#include "support/status_notifier_watcher.h"
#include "support/x_desktop.h"

#include <QDBusConnection>
#include <QTest>
#include <memory>

using namespace tessaril::test;

namespace {

const QString title = QStringLiteral("Tessaril");
const QString showItem = QStringLiteral("Show Tessaril");

} // namespace

class TestLateTray : public QObject
{
    Q_OBJECT

private:
    XDesktop _desktop;

    bool startOn(Program& program, const QStringList& arguments = {})
    {
        program.process().setProcessEnvironment(
            _desktop.environment(program.process().processEnvironment()));
        return program.start(arguments) && program.waitForLog("HTTPS server listening");
    }

    bool waitViewable(const QString& window, bool viewable)
    {
        return QTest::qWaitFor([&] { return _desktop.isViewable(window) == viewable; }, 10000);
    }

    // The program's window that is on screen now, if any.
    bool showsAWindow(Program& program)
    {
        return !_desktop
                    .windows(
                        {QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--pid"), QString::number(program.process().processId()),
                         QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')})
                    .isEmpty();
    }

    // The item the program registered with `watcher`, once it has; null when it never does.
    static std::unique_ptr<StatusNotifierItem> waitForItem(const StatusNotifierWatcher& watcher,
                                                           qsizetype registrations = 1)
    {
        if (!QTest::qWaitFor([&] { return watcher.registered().size() >= registrations; }, 15000))
            return nullptr;
        return std::make_unique<StatusNotifierItem>(watcher.registered().at(registrations - 1));
    }

private slots:
    void initTestCase()
    {
        if (!_desktop.start())
            QSKIP(qPrintable(QStringLiteral("no X desktop for the program: ") + _desktop.why()));
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no D-Bus session bus; run under dbus-run-session (scripts/test does)");
    }

    // The extension enabled while Tessaril runs, disabled and enabled again: each time its tray
    // gets the icon, and while it is away the window's close button says where Tessaril went.
    void statusNotifierTrayThatComesGoesAndComesBack()
    {
        NotificationServer notifications;
        QVERIFY(notifications.isRegistered());
        Program program;
        QVERIFY2(startOn(program), program.log().constData());
        const QString window = _desktop.waitForWindow(program.process().processId(), title);
        QVERIFY(!window.isEmpty());
        QVERIFY(waitViewable(window, true));
        QVERIFY(program.log().contains("No system tray available"));

        auto watcher = std::make_unique<StatusNotifierWatcher>(true);
        QVERIFY(watcher->isRegistered());
        auto item = waitForItem(*watcher);
        QVERIFY2(item, program.log().constData());
        QCOMPARE(item->toolTip(), title);
        QStringList entries;
        for (const StatusNotifierItem::Entry& entry : item->menu())
            entries << (entry.type == QStringLiteral("separator") ? QStringLiteral("---")
                                                                  : entry.label);
        // The layout lists a submenu's entries after it, and the hidden "Resume Receiving" too.
        QCOMPARE(entries,
                 QStringList({showItem, QStringLiteral("Pause Receiving"),
                              QStringLiteral("30 Minutes"), QStringLiteral("1 Hour"),
                              QStringLiteral("Until I Resume"), QStringLiteral("Resume Receiving"),
                              QStringLiteral("---"), QStringLiteral("Quit")}));

        // With the icon there, closing says nothing: the icon brings the window back.
        QVERIFY(_desktop.requestClose(window));
        QVERIFY(waitViewable(window, false));
        QVERIFY(item->click(showItem));
        QVERIFY(waitViewable(window, true));
        QVERIFY(notifications.received().isEmpty());

        // The extension disabled: nothing shows the program runs once its window is closed.
        watcher.reset();
        QVERIFY(program.waitForLog("The system tray has gone"));
        QVERIFY(_desktop.requestClose(window));
        QVERIFY(waitViewable(window, false));
        QTRY_COMPARE_WITH_TIMEOUT(notifications.received().size(), 1, 10000);
        QVERIFY2(notifications.received().first().body.startsWith(
                     QStringLiteral("Tessaril keeps receiving files")),
                 qPrintable(notifications.received().first().body));

        // Enabled again: a new watcher, which the icon registers with by itself.
        watcher = std::make_unique<StatusNotifierWatcher>(true);
        QVERIFY(watcher->isRegistered());
        item = waitForItem(*watcher);
        QVERIFY2(item, program.log().constData());
        QVERIFY(item->click(showItem));
        QVERIFY(waitViewable(window, true));
        QVERIFY(item->click(QStringLiteral("Quit")));
        QVERIFY(program.process().waitForFinished(15000));
        QCOMPARE(program.process().exitCode(), 0);
    }

    // Logging in: Tessaril starts in the background while the desktop's watcher runs but its tray
    // (the host) has not registered yet; the tray comes a moment later and gets the icon, and
    // the window stays hidden.
    void hiddenStartWithATrayThatRegistersAMomentLater()
    {
        StatusNotifierWatcher watcher(false);
        QVERIFY(watcher.isRegistered());
        Program program;
        QVERIFY2(startOn(program, {QStringLiteral("--hidden")}), program.log().constData());
        // Start-up has reached the tray, which found none.
        QVERIFY(program.waitForLog("No system tray available"));
        QVERIFY(watcher.registered().isEmpty());

        watcher.setHost(true);
        const auto item = waitForItem(watcher);
        QVERIFY2(item, program.log().constData());
        QVERIFY(program.waitForLog("Started in the background; the tray icon shows Tessaril"));
        QVERIFY(!showsAWindow(program));

        QVERIFY(item->click(showItem));
        const QString window = _desktop.waitForWindow(program.process().processId(), title);
        QVERIFY(!window.isEmpty());
        QVERIFY(waitViewable(window, true));
        QCOMPARE(program.stop(), 0);
    }

    // Logging in with no tray at all: after a short wait for one the window shows, so that
    // something says Tessaril runs.
    void hiddenStartWithoutATrayShowsTheWindow_data()
    {
        QTest::addColumn<bool>("watcher");
        QTest::newRow("no status-notifier watcher") << false;
        QTest::newRow("a watcher without a tray") << true;
    }
    void hiddenStartWithoutATrayShowsTheWindow()
    {
        QFETCH(bool, watcher);
        std::optional<StatusNotifierWatcher> hostless;
        if (watcher) {
            hostless.emplace(false);
            QVERIFY(hostless->isRegistered());
        }
        Program program;
        QVERIFY2(startOn(program, {QStringLiteral("--hidden")}), program.log().constData());
        const QString window = _desktop.waitForWindow(program.process().processId(), title);
        QVERIFY(!window.isEmpty());
        QVERIFY(waitViewable(window, true));
        QVERIFY(
            program.log().contains("Started in the background, but no tray appeared within 5 s; "
                                   "showing the window"));
        QCOMPARE(program.stop(), 0);
    }

    // An XEmbed tray (a panel on X11) that starts after Tessaril gets the icon too.
    void xembedTrayThatComesLater()
    {
        NotificationServer notifications;
        QVERIFY(notifications.isRegistered());
        Program program;
        QVERIFY2(startOn(program), program.log().constData());
        const QString window = _desktop.waitForWindow(program.process().processId(), title);
        QVERIFY(!window.isEmpty());
        QVERIFY(waitViewable(window, true));
        QVERIFY(program.waitForLog("No system tray available"));

        QVERIFY(_desktop.startTray());
        QVERIFY(
            QTest::qWaitFor([&] { return _desktop.trayHolds(QStringLiteral("tessaril")); }, 15000));
        QVERIFY(_desktop.requestClose(window));
        QVERIFY(waitViewable(window, false));
        // No event tells that the program chose to say nothing: it is given time to say it.
        QTest::qWait(300);
        QVERIFY(notifications.received().isEmpty());
        QCOMPARE(program.stop(), 0);
        _desktop.stopTray();
    }
};

QTEST_GUILESS_MAIN(TestLateTray)
#include "test_late_tray.moc"
