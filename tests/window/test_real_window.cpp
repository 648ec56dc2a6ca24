// The real program in a real window, on an X server with a window manager, driven as a user
// drives it: the window manager's buttons, keys, another start from the menu. What only a window
// manager shows is tested here; the screens themselves are tested offscreen.

#include "support/bus_service.h"
#include "support/https_client.h"
#include "support/notification_server.h"
#include "support/phone.h"
#include "support/program.h"
#include "support/x_desktop.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QUrl>
#include <QUuid>

using namespace tessaril::test;

namespace {

const QString title = QStringLiteral("Tessaril");

// The value of `key` in the menu entry the program is installed with; empty when it has none.
QString menuEntryValue(const QString& key)
{
    const QString entry = QString::fromUtf8(
        readFile(QStringLiteral(TESSARIL_SOURCE_DIR "/host/io.tessaril.app.desktop")));
    const QString start = key + QLatin1Char('=');
    for (const QString& line : entry.split(QLatin1Char('\n'))) {
        if (line.startsWith(start))
            return line.mid(start.size());
    }
    return {};
}

// The desktop's file manager as the program reaches it to reveal a file: it records what it was
// asked to show.
class FileManagerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    explicit FileManagerAdaptor(QObject* parent)
        : QDBusAbstractAdaptor(parent)
    {
    }
    QStringList shownItems;

public slots:
    void ShowItems(const QStringList& uris, const QString&) { shownItems << uris; }
    void ShowFolders(const QStringList&, const QString&) { }
};

class FileManager : public BusService<FileManagerAdaptor>
{
public:
    FileManager()
        : BusService(QStringLiteral("org.freedesktop.FileManager1"),
                     QStringLiteral("/org/freedesktop/FileManager1"))
    {
    }
    const QStringList& shownItems() const { return adaptor().shownItems; }
};

} // namespace

class TestRealWindow : public QObject
{
    Q_OBJECT

private:
    XDesktop _desktop;
    bool _haveDesktop = false;

    // The program on this desktop, its window found and shown; the window's id, or empty.
    QString startOn(Program& program, const QStringList& arguments = {})
    {
        program.process().setProcessEnvironment(
            _desktop.environment(program.process().processEnvironment()));
        if (!program.start(arguments) || !program.waitForLog("HTTPS server listening"))
            return {};
        return _desktop.waitForWindow(program.process().processId(), title);
    }

    // Start-up gives a new window its first size after it appeared; what a test does to the
    // window must come after that.
    bool waitFirstSize(const QString& window)
    {
        return QTest::qWaitFor([&] { return _desktop.geometry(window).size() == QSize(900, 600); },
                               10000);
    }

    bool waitViewable(const QString& window, bool viewable)
    {
        return QTest::qWaitFor([&] { return _desktop.isViewable(window) == viewable; }, 10000);
    }

    bool waitActive(const QString& window)
    {
        return QTest::qWaitFor([&] { return _desktop.activeWindow() == window; }, 10000);
    }

private slots:
    void initTestCase()
    {
        _haveDesktop = _desktop.start();
        if (!_haveDesktop)
            QSKIP(
                qPrintable(QStringLiteral("no X desktop for the real window: ") + _desktop.why()));
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no D-Bus session bus; run under dbus-run-session (scripts/test does)");
    }

    // The splash overlay goes after 1.5 s; every resize after that used to crash the program.
    void survivesResizeAndMaximiseAfterTheSplash()
    {
        Program program;
        const QString window = startOn(program);
        QVERIFY2(!window.isEmpty(), program.log().constData());
        QVERIFY(waitViewable(window, true));
        QVERIFY(waitFirstSize(window));
        // The task switcher and the window manager show the program's icon.
        const auto icon = _desktop.tool(QStringLiteral("xprop"),
                                        {QStringLiteral("-id"), window, QStringLiteral("-notype"),
                                         QStringLiteral("_NET_WM_ICON")});
        QVERIFY(icon && icon->startsWith("_NET_WM_ICON ="));
        // A dock matches the window to its launcher by the class the menu entry names.
        const auto wmClass = _desktop.tool(
            QStringLiteral("xprop"),
            {QStringLiteral("-id"), window, QStringLiteral("-notype"), QStringLiteral("WM_CLASS")});
        QVERIFY(wmClass);
        // The instance name, then the class.
        static const QRegularExpression wmClassValue(
            QStringLiteral("^WM_CLASS = \"([^\"]*)\", \"([^\"]*)\"$"));
        const auto classes = wmClassValue.match(QString::fromUtf8(wmClass->trimmed()));
        QVERIFY2(classes.hasMatch(), wmClass->constData());
        const QString startupClass = menuEntryValue(QStringLiteral("StartupWMClass"));
        QVERIFY(!startupClass.isEmpty());
        QCOMPARE(classes.captured(2), startupClass);
        // The splash overlay, of the window's colour all over, has gone.
        QVERIFY(QTest::qWaitFor([&] { return _desktop.showsContent(window); }, 15000));

        for (const QSize size : {QSize(1000, 700), QSize(760, 510), QSize(1200, 780)}) {
            QVERIFY(_desktop.tool(QStringLiteral("xdotool"),
                                  {QStringLiteral("windowsize"), window,
                                   QString::number(size.width()), QString::number(size.height())}));
            QVERIFY(
                QTest::qWaitFor([&] { return _desktop.geometry(window).size() == size; }, 10000));
        }
        QVERIFY(_desktop.setMaximized(window, true));
        QVERIFY(QTest::qWaitFor([&] { return _desktop.isMaximized(window); }, 10000));
        QVERIFY(_desktop.setMaximized(window, false));
        QVERIFY(QTest::qWaitFor([&] { return !_desktop.isMaximized(window); }, 10000));

        QCOMPARE(program.process().state(), QProcess::Running);
        QCOMPARE(program.stop(), 0);
    }

    // Without a tray the close button hides the window for good, unless another start brings
    // it back: the same window, where it was, in front.
    void closeThenAnotherStartRaisesTheSameWindow()
    {
        NotificationServer notifications;
        QVERIFY(notifications.isRegistered());
        Program program;
        const QString window = startOn(program);
        QVERIFY2(!window.isEmpty(), program.log().constData());
        QVERIFY(waitViewable(window, true));
        QVERIFY(waitFirstSize(window));
        const QRect shownAt = _desktop.geometry(window);

        QVERIFY(_desktop.requestClose(window));
        QVERIFY(waitViewable(window, false));
        QCOMPARE(program.process().state(), QProcess::Running);
        // Nothing on screen says the program still runs, so a notification does, once.
        QTRY_COMPARE_WITH_TIMEOUT(notifications.received().size(), 1, 10000);
        const ReceivedNotification notice = notifications.received().first();
        QVERIFY2(notice.body.startsWith(QStringLiteral("Tessaril keeps receiving files")),
                 qPrintable(notice.body));
        QCOMPARE(notice.appIcon, QStringLiteral("io.tessaril.app"));

        const Program::Run second = program.runAgain();
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.output,
                 QByteArray("Tessaril is already running; its window was brought to the front.\n"));
        QVERIFY(waitViewable(window, true));
        QVERIFY(waitActive(window));
        QCOMPARE(_desktop.geometry(window), shownAt);

        QVERIFY(_desktop.requestClose(window));
        QVERIFY(waitViewable(window, false));
        // No event tells that the program chose to say nothing: it is given time to say it.
        QTest::qWait(300);
        QCOMPARE(notifications.received().size(), 1);
        QCOMPARE(program.stop(), 0);
    }

    // With a tray, logging in starts the program in the background; the menu entry shows it.
    void withATrayAHiddenStartWaitsToBeShown()
    {
        QVERIFY(_desktop.startTray());
        NotificationServer notifications;
        QVERIFY(notifications.isRegistered());
        Program program;
        program.process().setProcessEnvironment(
            _desktop.environment(program.process().processEnvironment()));
        QVERIFY(program.start({QStringLiteral("--hidden")}));
        QVERIFY(program.waitForLog("HTTPS server listening"));
        // Start-up has passed the tray, and the window that comes right after it, once the tray
        // shows the icon; the window manager, which maps a window a moment after it is asked,
        // is given that moment.
        QVERIFY(
            QTest::qWaitFor([&] { return _desktop.trayHolds(QStringLiteral("tessaril")); }, 15000));
        QTest::qWait(300);
        QVERIFY(
            _desktop
                .windows({QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--pid"), QString::number(program.process().processId()),
                          QStringLiteral("--name"), QStringLiteral("^Tessaril$")})
                .isEmpty());

        QCOMPARE(program.runAgain().exitCode, 0);
        const QString window = _desktop.waitForWindow(program.process().processId(), title);
        QVERIFY(!window.isEmpty());
        QVERIFY(waitViewable(window, true));
        QVERIFY(waitActive(window));
        // The tray icon shows the program still runs: closing says nothing more (the program asks
        // whether there is a tray when the window closes).
        QVERIFY(_desktop.requestClose(window));
        QVERIFY(waitViewable(window, false));
        // No event tells that the program chose to say nothing: it is given time to say it.
        QTest::qWait(300);
        QCOMPARE(notifications.received().size(), 0);
        QCOMPARE(program.stop(), 0);
        _desktop.stopTray();
    }

    // Size, place and maximised state survive hiding and quitting.
    void windowComesBackWhereTheUserLeftIt()
    {
        Program program;
        QString window = startOn(program);
        QVERIFY2(!window.isEmpty(), program.log().constData());
        QVERIFY(waitViewable(window, true));
        QVERIFY(waitFirstSize(window));
        const QRect first = _desktop.geometry(window);
        QVERIFY(_desktop.tool(QStringLiteral("xdotool"),
                              {QStringLiteral("windowsize"), window, QStringLiteral("820"),
                               QStringLiteral("560"), QStringLiteral("windowmove"), window,
                               QStringLiteral("140"), QStringLiteral("90")}));
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QRect now = _desktop.geometry(window);
                return now.size() == QSize(820, 560) && now.topLeft() != first.topLeft();
            },
            10000));
        // The program hears of the move from the X server a moment after the server reports it;
        // nothing outside the program shows when.
        QTest::qWait(300);
        const QRect placed = _desktop.geometry(window);

        QVERIFY(_desktop.requestClose(window));
        QVERIFY(waitViewable(window, false));
        QCOMPARE(program.runAgain().exitCode, 0);
        QVERIFY(waitViewable(window, true));
        QCOMPARE(_desktop.geometry(window), placed);

        QCOMPARE(program.stop(), 0);
        window = startOn(program);
        QVERIFY(!window.isEmpty());
        QVERIFY(waitViewable(window, true));
        QVERIFY(QTest::qWaitFor([&] { return _desktop.geometry(window) == placed; }, 5000));

        QVERIFY(_desktop.setMaximized(window, true));
        QVERIFY(QTest::qWaitFor([&] { return _desktop.isMaximized(window); }, 10000));
        // The program learns of the new state from the window manager's property change, which
        // on a busy machine reaches it later than the X server already reports it; a user never
        // quits within that moment.
        QTest::qWait(1000);
        QCOMPARE(program.stop(), 0);
        window = startOn(program);
        QVERIFY(!window.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return _desktop.isMaximized(window); }, 10000));
        // Where the window manager puts it when it is no longer maximised is its own choice (it
        // is told the size and place the window had before; when it learns of them races with
        // the maximising): only that it is back to a normal window on the screen is checked.
        QVERIFY(_desktop.setMaximized(window, false));
        QVERIFY(QTest::qWaitFor([&] { return !_desktop.isMaximized(window); }, 10000));
        QVERIFY(QRect(0, 0, 1280, 800).contains(_desktop.geometry(window)));
        QCOMPARE(program.stop(), 0);
    }

    // A user without a mouse: renames a phone through its menu, opens it, opens a received file
    // and reveals it through its menu, changes a setting, and quits, with nothing but keys on the
    // real window.
    void keyboardAloneReachesEveryAction()
    {
        FileManager fileManager;
        QVERIFY(fileManager.isRegistered());
        Program program;
        const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto port = freePortRange(10);
        QVERIFY(port);
        // The identity of a desktop set up earlier, with a token the phone knows.
        QVERIFY(program.presetSettings(
            {{QStringLiteral("device_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
             {QStringLiteral("auth_token"), token},
             {QStringLiteral("server_port"), *port}}));
        QVERIFY(QDir().mkpath(program.home() + QStringLiteral("/Downloads")));
        QVERIFY(QDir().mkpath(program.home() + QStringLiteral("/phone")));
        // The desktop's default application, as xdg-open finds it: it notes what it was given.
        const QString bin = program.home() + QStringLiteral("/bin");
        const QString opened = program.home() + QStringLiteral("/opened");
        QVERIFY(QDir().mkpath(bin));
        writeFile(bin + QStringLiteral("/xdg-open"),
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/opened.partial\" && "
                  "mv \"$HOME/opened.partial\" \"$HOME/opened\"\n");
        QVERIFY(QFile::setPermissions(bin + QStringLiteral("/xdg-open"),
                                      QFile::ReadOwner | QFile::ExeOwner));
        QProcessEnvironment environment = program.process().processEnvironment();
        environment.insert(QStringLiteral("PATH"),
                           bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        program.process().setProcessEnvironment(environment);
        const QString window = startOn(program);
        QVERIFY2(!window.isEmpty(), program.log().constData());
        const Phone phone(program.home() + QStringLiteral("/phone"), *port, token,
                          QStringLiteral("pixel-8-0001"), program.certificate());
        QCOMPARE(phone.pair(R"({"deviceId":"pixel-8-0001","deviceName":"Pixel 8"})").status, 200);
        QCOMPARE(phone.upload(QStringLiteral("notes.txt"), "a note").status, 200);
        QVERIFY(waitActive(window));
        const auto stored = [&](const QString& key) {
            return QSettings(program.settingsPath(), QSettings::NativeFormat).value(key).toString();
        };

        // The four destinations, then the phones: the menu key of the row renames it.
        QVERIFY(_desktop.type(QStringLiteral("Tab Tab Tab Tab Tab shift+F10 Return")));
        QVERIFY(QTest::qWaitFor(
            [&] { return _desktop.activeWindow() != window && !_desktop.activeWindow().isEmpty(); },
            10000));
        QVERIFY(_desktop.typeText(QStringLiteral("Kitchen Pixel")));
        QVERIFY(_desktop.type(QStringLiteral("Return")));
        QVERIFY(QTest::qWaitFor(
            [&] { return stored(QStringLiteral("paired_devices")).contains(u"Kitchen Pixel"); },
            10000));
        QVERIFY(waitActive(window));

        // Return opens the phone; past its buttons, tabs and sort choice, Return on a file opens
        // it, and the second item of its menu reveals it.
        const QString noteUrl
            = QUrl::fromLocalFile(program.home() + QStringLiteral("/Downloads/notes.txt"))
                  .toString();
        QVERIFY(_desktop.type(QStringLiteral("Return Tab Tab Tab Tab Tab Tab Tab Down Return")));
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(opened); }, 10000));
        QCOMPARE(readFile(opened), noteUrl.toUtf8() + '\n');
        QVERIFY(_desktop.type(QStringLiteral("shift+F10 Down Return")));
        QVERIFY(QTest::qWaitFor([&] { return !fileManager.shownItems().isEmpty(); }, 10000));
        QCOMPARE(fileManager.shownItems(), QStringList {noteUrl});

        // Back to the sidebar's "Settings", then its first field; Return in it saves.
        QVERIFY(_desktop.type(QStringLiteral("shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab "
                                             "shift+Tab shift+Tab shift+Tab shift+Tab Return Tab "
                                             "Tab Tab ctrl+a")));
        QVERIFY(_desktop.typeText(QStringLiteral("Studio")));
        QVERIFY(_desktop.type(QStringLiteral("Return")));
        QVERIFY(QTest::qWaitFor([&] { return stored(QStringLiteral("device_name")) == u"Studio"; },
                                10000));

        QVERIFY(_desktop.type(QStringLiteral("ctrl+q")));
        QVERIFY(program.process().waitForFinished(15000));
        QCOMPARE(program.process().exitCode(), 0);
    }

    void keysHideAndQuit()
    {
        Program program;
        const QString window = startOn(program);
        QVERIFY2(!window.isEmpty(), program.log().constData());
        QVERIFY(waitActive(window));
        for (const QString& keys : {QStringLiteral("ctrl+w"), QStringLiteral("Escape")}) {
            QVERIFY(_desktop.type(keys));
            QVERIFY2(waitViewable(window, false), qPrintable(keys));
            QCOMPARE(program.runAgain().exitCode, 0);
            QVERIFY(waitViewable(window, true));
            QVERIFY(waitActive(window));
        }
        QVERIFY(_desktop.type(QStringLiteral("ctrl+q")));
        QVERIFY(program.process().waitForFinished(15000));
        QCOMPARE(program.process().exitCode(), 0);
        QVERIFY(program.log().contains("Quit from the window (Ctrl+Q)"));
    }
};

QTEST_GUILESS_MAIN(TestRealWindow)
#include "test_real_window.moc"
