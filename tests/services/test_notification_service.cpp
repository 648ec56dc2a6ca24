#include "platform/notifier.h"
#include "services/log_service.h"
#include "services/notification_service.h"
#include "support/fakes.h"
#include "support/notification_server.h"
#include "support/temp_folder.h"

#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using namespace tessaril;
using namespace tessaril::test;
using namespace Qt::StringLiterals;

namespace {

// Accepts lower-case UUIDs without braces only. The third group must start with 4, the version,
// and the fourth with 8, 9, a or b, the variant. The pattern is static, so the checks share one
// compiled expression.
bool isUuidV4(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return pattern.match(text).hasMatch();
}

// Everything above or beside info counts, errors too. The log outlives a test, so the result
// belongs to the running test only because init() clears the log first.
QList<LogEntry> warnings()
{
    QList<LogEntry> result;
    for (const LogEntry& entry : LogService::instance().entries()) {
        if (entry.level != LogLevel::info)
            result << entry;
    }
    return result;
}

// Without a bus interface the answer is no; REQUIRE_SESSION_BUS looks at the connection first, so
// the two cases get different messages.
bool notificationServerRunning()
{
    const auto* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(notificationsName);
}

// A desktop whose notification server offers actions, with the service under test sending to
// it and a launcher that notes what it was asked to open or show.
struct ActionDesktop
{
    // The members are all built when this body runs. The capabilities are still set in time: the
    // server answers the notifier's question about them only once the event loop turns.
    ActionDesktop()
    {
        server.setCapabilities({QStringLiteral("body"), QStringLiteral("actions")});
        service.init();
    }

    // A received file in the download folder.
    QString file(const QString& name)
    {
        // The file is really written, because a click on a notification whose file is missing does
        // not reach the launcher.
        QString path = downloads.file(name);
        writeFile(path, "jpeg");
        return path;
    }

    // The order matters. The server has to be there before the notifier, and the launcher and
    // notifier before the service that is built from them. On destruction the service goes first
    // and the server is still there when the notifier goes.
    TempDataFolder downloads;
    NotificationServer server;
    FakeLauncher launcher;
    DBusNotifier notifier;
    NotificationService service {notifier, launcher};
};

} // namespace

// A macro because QSKIP returns from the function it stands in: inside a helper function the test
// itself would go on. The do and while make it one statement, so it can follow an if without
// braces. Use it before the test creates its own NotificationServer, which would otherwise be
// taken for a foreign one and skip the test.
#define REQUIRE_SESSION_BUS()                                                                      \
    do {                                                                                           \
        if (!QDBusConnection::sessionBus().isConnected())                                          \
            QSKIP("no D-Bus session bus; run under dbus-run-session (scripts/test does)");         \
        if (notificationServerRunning())                                                           \
            QSKIP("a notification server already runs on this session bus; run under "             \
                  "dbus-run-session (scripts/test does)");                                         \
    } while (false)

class TestNotificationService : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the slot of this name before each test and each of its data rows. Without it
    // the warnings of one test would be counted in the next.
    void init() { LogService::instance().clear(); }

    void notificationReachesTheDesktop_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("body");
        QTest::newRow("received file")
            << QStringLiteral("holiday photo.jpg") << QStringLiteral("Received: holiday photo.jpg");
        QTest::newRow("pairing") << QStringLiteral("Paired with Jane's iPhone")
                                 << QStringLiteral("Received: Paired with Jane's iPhone");
        QTest::newRow("pairing again") << QStringLiteral("Re-paired with Jane's iPhone")
                                       << QStringLiteral("Received: Re-paired with Jane's iPhone");
        // The receipt emoji takes two UTF-16 units in a QString and four bytes in the UTF-8 that
        // D-Bus carries, so the text has to survive both conversions.
        QTest::newRow("non-ASCII file name")
            << QStringLiteral("Überweisung – März 🧾.pdf")
            << QStringLiteral("Received: Überweisung – März 🧾.pdf");
    }
    void notificationReachesTheDesktop()
    {
        QFETCH(QString, text);
        QFETCH(QString, body);
        REQUIRE_SESSION_BUS();
        NotificationServer server;
        // Without the name no call would arrive, and the test would fail only after waiting ten
        // seconds.
        QVERIFY(server.isRegistered());
        FakeLauncher launcher;
        DBusNotifier notifier;
        NotificationService service(notifier, launcher);
        service.init();

        service.showFileReceived(text);
        // The server answers only from the event loop, so a call that waited for it could not
        // have come back yet.
        QVERIFY(server.received().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 1, 10000);

        const ReceivedNotification& shown = server.received().first();
        QCOMPARE(shown.appName, QStringLiteral("Tessaril"));
        // Under the desktop notification protocol 0 asks for a new notification instead of
        // replacing one, and the timeout of -1 below leaves the display time to the desktop.
        QCOMPARE(shown.replacesId, 0u);
        QCOMPARE(shown.summary, QStringLiteral("Tessaril"));
        QCOMPARE(shown.body, body);
        // No path came with the text, so there is nothing to open or show.
        QCOMPARE(shown.actions, QStringList());
        QCOMPARE(shown.expireTimeout, -1);
        QVERIFY2(isUuidV4(shown.idHint()), qPrintable(shown.idHint()));
        // The desktop shows the program's icon and groups its notifications under its entry.
        QCOMPARE(shown.appIcon, QStringLiteral("io.tessaril.app"));
        QCOMPARE(shown.hints.value(QStringLiteral("desktop-entry")).toString(),
                 QStringLiteral("io.tessaril.app"));
        QVERIFY(warnings().isEmpty());
    }

    // A file name is shown as it is, never read as markup by the desktop.
    void bodyIsEscapedForDesktopsThatReadMarkup_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        // A desktop with this capability would take the b in angle brackets for bold type, so
        // brackets, ampersand and quotes travel as entities.
        QTest::newRow("reads markup") << QStringList {QStringLiteral("body-markup")}
                                      << QStringLiteral("Received: &lt;b&gt;x&lt;/b&gt; &amp; "
                                                        "&quot;y&quot;.txt");
        // Here the entities themselves would be shown, so the text goes out as it is.
        QTest::newRow("shows plain text") << QStringList {QStringLiteral("body")}
                                          << QStringLiteral("Received: <b>x</b> & \"y\".txt");
    }
    // Each round of the wait sends the notification again: the comma operator calls
    // showFileReceived and then yields whether the last body matches. Notifications written before
    // the desktop's answer may have the other form, so only the last one is judged and their
    // number is not checked.
    void bodyIsEscapedForDesktopsThatReadMarkup()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        REQUIRE_SESSION_BUS();
        NotificationServer server;
        QVERIFY(server.isRegistered());
        server.setCapabilities(capabilities);
        FakeLauncher launcher;
        DBusNotifier notifier;
        NotificationService service(notifier, launcher);
        service.init();
        // The desktop's answer about markup comes a moment after the notifier starts; from then
        // on every body is written for it.
        QTRY_VERIFY_WITH_TIMEOUT(
            (service.showFileReceived(QStringLiteral("<b>x</b> & \"y\".txt")),
             !server.received().isEmpty() && server.received().last().body == body),
            10000);
    }

    void aBurstArrivesWholeInOrderEachWithItsOwnIdentifier()
    {
        REQUIRE_SESSION_BUS();
        NotificationServer server;
        QVERIFY(server.isRegistered());
        FakeLauncher launcher;
        DBusNotifier notifier;
        NotificationService service(notifier, launcher);
        service.init();

        // Files arriving faster than the notifier sends are gathered; none may go missing or
        // change places.
        const int count = 40;
        // All forty calls run before the event loop turns once, so the gathering is really put to
        // use.
        for (int i = 0; i < count; ++i)
            service.showFileReceived(QStringLiteral("file-%1.txt").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), count, 10000);

        // A set drops duplicates, so it reaches 40 only if no identifier occurs twice.
        QSet<QString> identifiers;
        for (int i = 0; i < count; ++i) {
            const ReceivedNotification& shown = server.received().at(i);
            QCOMPARE(shown.body, QStringLiteral("Received: file-%1.txt").arg(i));
            QVERIFY(isUuidV4(shown.idHint()));
            identifiers.insert(shown.idHint());
        }
        QCOMPARE(identifiers.size(), count);
        QVERIFY(warnings().isEmpty());
    }

    void notificationsStillWaitingAreSentWhenTheNotifierGoes()
    {
        REQUIRE_SESSION_BUS();
        // Stands outside the block below, so that it is still there to take the calls made while
        // the notifier goes.
        NotificationServer server;
        QVERIFY(server.isRegistered());
        {
            FakeLauncher launcher;
            DBusNotifier notifier;
            NotificationService service(notifier, launcher);
            service.init();
            // The first goes out at once; the other two wait for the gathering interval, which
            // the quit does not leave them.
            service.showFileReceived(QStringLiteral("a.txt"));
            service.showFileReceived(QStringLiteral("b.txt"));
            service.showFileReceived(QStringLiteral("c.txt"));
        }
        // Three show that none was lost, and c.txt at index 2 that the last one kept its place.
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 3, 10000);
        QCOMPARE(server.received().at(2).body, QStringLiteral("Received: c.txt"));
    }

    void failureIsLoggedOnceAndNothingThrows_data()
    {
        QTest::addColumn<bool>("onSessionBus");
        QTest::newRow("no notification server on the session bus") << true;
        QTest::newRow("no bus at all") << false;
    }
    void failureIsLoggedOnceAndNothingThrows()
    {
        QFETCH(bool, onSessionBus);
        const QString unreachable = QStringLiteral("test-unreachable-bus");
        // Only this row can be skipped; the one without a bus needs nothing from the machine and
        // runs everywhere.
        if (onSessionBus)
            REQUIRE_SESSION_BUS();
        // The unreachable connection gets a name of its own, so the shared session connection is
        // not touched.
        const QDBusConnection bus = onSessionBus
            ? QDBusConnection::sessionBus()
            : QDBusConnection::connectToBus(
                QStringLiteral("unix:path=/nonexistent/tessaril-test-bus"), unreachable);
        QVERIFY(bus.isConnected() == onSessionBus);
        {
            FakeLauncher launcher;
            DBusNotifier notifier(bus);
            NotificationService service(notifier, launcher);
            QSignalSpy failures(&notifier, &Notifier::failed);
            service.init();

            QVERIFY_THROWS_NO_EXCEPTION(service.showFileReceived(QStringLiteral("a.txt")));
            QVERIFY_THROWS_NO_EXCEPTION(service.showFileReceived(QStringLiteral("b.txt")));
            // Failures, too, are reported only from the event loop, so showFileReceived has long
            // returned by then.
            QVERIFY(failures.isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 2, 10000);

            // Two notifications failed and the notifier said so twice, but the service logs just
            // the first. Otherwise a desktop without a server would get a log line for each file.
            const QList<LogEntry> logged = warnings();
            QCOMPARE(logged.size(), 1);
            QCOMPARE(logged.first().level, LogLevel::warn);
            QCOMPARE(logged.first().category, QStringLiteral("app"));
            QVERIFY2(logged.first().message.startsWith(
                         QStringLiteral("Could not show a desktop notification: ")),
                     qPrintable(logged.first().message));
            QVERIFY(!logged.first().message.contains(QLatin1Char('\n')));
        }
        // The notifier that used the connection went with the block above, so the connection can
        // now be closed by its name.
        if (!onSessionBus)
            QDBusConnection::disconnectFromBus(unreachable);
    }

    void notificationsResumeWhenAServerAppears()
    {
        REQUIRE_SESSION_BUS();
        FakeLauncher launcher;
        DBusNotifier notifier;
        NotificationService service(notifier, launcher);
        QSignalSpy failures(&notifier, &Notifier::failed);
        service.init();
        service.showFileReceived(QStringLiteral("early.txt"));
        // The failure has to be in before the server appears, or early.txt might still reach it.
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 10000);

        NotificationServer server;
        QVERIFY(server.isRegistered());
        service.showFileReceived(QStringLiteral("later.txt"));
        // The count of 1 also shows that early.txt is not sent again once a server is there.
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 1, 10000);
        QCOMPARE(server.received().first().body, QStringLiteral("Received: later.txt"));
        // The one warning is from early.txt; the notification that arrived adds none.
        QCOMPARE(warnings().size(), 1);
    }

    // Where the desktop shows actions, a received file's notification opens the file when
    // clicked and has a button to show it in its folder; elsewhere, and for pairings, it has none.
    void actionsAreOfferedWhereTheDesktopShowsThem_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<bool>("receivedFile");
        QTest::addColumn<QStringList>("actions");
        const QStringList withActions {QStringLiteral("body"), QStringLiteral("actions")};
        // Actions travel as a flat list of key and label in turn, so two actions make four
        // strings. The key default stands for a click on the notification itself.
        QTest::newRow("received file, desktop shows actions")
            << withActions << true
            << QStringList {QStringLiteral("default"), QStringLiteral("Open"),
                            QStringLiteral("show-in-folder"), QStringLiteral("Show in Folder")};
        QTest::newRow("received file, desktop without actions")
            << QStringList {QStringLiteral("body"), QStringLiteral("body-markup")} << true
            << QStringList();
        QTest::newRow("pairing, desktop shows actions") << withActions << false << QStringList();
    }
    void actionsAreOfferedWhereTheDesktopShowsThem()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(bool, receivedFile);
        QFETCH(QStringList, actions);
        REQUIRE_SESSION_BUS();
        NotificationServer server;
        QVERIFY(server.isRegistered());
        server.setCapabilities(capabilities);
        FakeLauncher launcher;
        DBusNotifier notifier;
        NotificationService service(notifier, launcher);
        service.init();

        // At once, before the desktop can have said what it shows.
        service.showFileReceived(QStringLiteral("a.jpg"),
                                 receivedFile ? QStringLiteral("/home/jane/Downloads/a.jpg")
                                              : QString());
        // The actions must fit although the notification was asked for before the desktop's
        // answer. The file need not exist for them to be offered; it is looked for only on a
        // click.
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 1, 10000);
        QCOMPARE(server.received().first().actions, actions);
        QCOMPARE(server.received().first().body, QStringLiteral("Received: a.jpg"));

        // What the desktop can do is asked once, not for every notification.
        service.showFileReceived(QStringLiteral("b.jpg"), QStringLiteral("/home/jane/b.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 2, 10000);
        // The second notification has a path in each data row, so here the capability alone
        // decides between four strings and none.
        QCOMPARE(server.received().last().actions.size(),
                 capabilities.contains(QStringLiteral("actions")) ? 4 : 0);
        QCOMPARE(server.capabilityQuestions(), 1);
    }

    // Each notification of a burst keeps its own file: the desktop names the one clicked by the
    // identifier it gave it.
    void anActionReachesTheLauncherWithItsOwnFile_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("opens");
        QTest::newRow("click on the notification opens the file") << "default" << true;
        QTest::newRow("Show in Folder reveals the file") << "show-in-folder" << false;
    }
    void anActionReachesTheLauncherWithItsOwnFile()
    {
        QFETCH(QString, key);
        QFETCH(bool, opens);
        REQUIRE_SESSION_BUS();
        ActionDesktop desktop;
        QVERIFY(desktop.server.isRegistered());
        const QStringList files {desktop.file(QStringLiteral("a.jpg")),
                                 desktop.file(QStringLiteral("b.jpg"))};
        NotificationServer& server = desktop.server;
        FakeLauncher& launcher = desktop.launcher;
        NotificationService& service = desktop.service;

        // Two files are sent and the first is clicked: a notifier that kept only the latest path
        // would hand over b.jpg.
        service.showFileReceived(QStringLiteral("a.jpg"), files.at(0));
        service.showFileReceived(QStringLiteral("b.jpg"), files.at(1));
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 2, 10000);
        QCOMPARE(server.received().at(1).actions.size(), 4);
        server.invokeAction(server.received().at(0).id, key);

        // Waits for either list to fill, so an action that went the wrong way fails in the
        // comparisons below, which show the paths, and not by running out of time.
        QTRY_VERIFY_WITH_TIMEOUT(
            !launcher.openedFiles.isEmpty() || !launcher.revealedFiles.isEmpty(), 10000);
        // Both lists are compared, so the action must have led to one of the two and not to both.
        QCOMPARE(launcher.openedFiles, opens ? QStringList {files.at(0)} : QStringList());
        QCOMPARE(launcher.revealedFiles, opens ? QStringList() : QStringList {files.at(0)});
    }

    // A desktop that sends an activation token for a click (just before it names the action)
    // lets what the click opens come to the front with it: the token goes with that one click
    // to the launcher, and with no other.
    void theClicksActivationTokenGoesWithWhatItOpens()
    {
        REQUIRE_SESSION_BUS();
        ActionDesktop desktop;
        QVERIFY(desktop.server.isRegistered());
        const QStringList files {desktop.file(QStringLiteral("a.jpg")),
                                 desktop.file(QStringLiteral("b.jpg"))};
        NotificationServer& server = desktop.server;
        FakeLauncher& launcher = desktop.launcher;
        desktop.service.showFileReceived(QStringLiteral("a.jpg"), files.at(0));
        desktop.service.showFileReceived(QStringLiteral("b.jpg"), files.at(1));
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 2, 10000);
        const uint a = server.received().at(0).id;
        const uint b = server.received().at(1).id;

        server.invokeAction(a, QStringLiteral("default"), QStringLiteral("token-a"));
        // Used once: a second click that came without one has none.
        server.invokeAction(a, QStringLiteral("show-in-folder"));
        // A token for another notification's click is not this click's, and it is not kept for
        // later either.
        emit server.adaptor().ActivationToken(b, QStringLiteral("token-b"));
        server.invokeAction(a, QStringLiteral("default"));
        server.invokeAction(b, QStringLiteral("default"));
        server.invokeAction(b, QStringLiteral("show-in-folder"), QStringLiteral("token-c"));

        QTRY_COMPARE_WITH_TIMEOUT(launcher.activationTokens.size(), 5, 10000);
        QCOMPARE(launcher.activationTokens,
                 QStringList({QStringLiteral("token-a"), QString(), QString(), QString(),
                              QStringLiteral("token-c")}));
        QCOMPARE(launcher.openedFiles, QStringList({files.at(0), files.at(0), files.at(1)}));
        QCOMPARE(launcher.revealedFiles, QStringList({files.at(0), files.at(1)}));
    }

    // The desktop tells every program of every click; only this program's notifications with
    // actions, while they are open, lead anywhere.
    void actionsOfOtherNotificationsDoNothing()
    {
        REQUIRE_SESSION_BUS();
        ActionDesktop desktop;
        QVERIFY(desktop.server.isRegistered());
        const QString first = desktop.file(QStringLiteral("first.jpg"));
        const QString last = desktop.file(QStringLiteral("last.jpg"));
        NotificationServer& server = desktop.server;
        FakeLauncher& launcher = desktop.launcher;
        NotificationService& service = desktop.service;

        // Sent without a path, so the click on it below finds no action.
        service.showFileReceived(QStringLiteral("Paired with Tab"));
        service.showFileReceived(QStringLiteral("first.jpg"), first);
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 2, 10000);
        const uint pairing = server.received().at(0).id;
        const uint file = server.received().at(1).id;
        // Four clicks that must lead nowhere: on another program's notification, on one without
        // actions, with an unknown key, and on one already closed. The close() has to come before
        // the last of them.
        server.invokeAction(server.showForAnotherProgram(), QStringLiteral("default"));
        server.invokeAction(pairing, QStringLiteral("default"));
        server.invokeAction(file, QStringLiteral("no-such-action"));
        server.close(file);
        server.invokeAction(file, QStringLiteral("default"));

        // The desktop's signals arrive in order: once the last file's click has been handled,
        // so has everything before it.
        service.showFileReceived(QStringLiteral("last.jpg"), last);
        // Four, because the server also counts the notification shown for the other program.
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 4, 10000);
        // Uses the other key on purpose: a click wrongly obeyed above would open a file and so
        // show up in openedFiles, apart from this one.
        server.invokeAction(server.received().last().id, QStringLiteral("show-in-folder"));
        QTRY_COMPARE_WITH_TIMEOUT(launcher.revealedFiles, QStringList {last}, 10000);
        QCOMPARE(launcher.openedFiles, QStringList());
    }

    void onlyTheNewestNotificationsAreRemembered()
    {
        REQUIRE_SESSION_BUS();
        ActionDesktop desktop;
        QVERIFY(desktop.server.isRegistered());
        const QString path = desktop.file(QStringLiteral("photo.jpg"));
        NotificationServer& server = desktop.server;
        FakeLauncher& launcher = desktop.launcher;
        NotificationService& service = desktop.service;

        // One more than the limit, so the first notification is forgotten and the second is the
        // oldest still known.
        const int count = DBusNotifier::rememberedLimit + 1;
        for (int i = 0; i < count; ++i)
            service.showFileReceived(QStringLiteral("photo.jpg"), path);
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), count, 10000);
        // All notifications carry the same path, so the key tells the clicks apart: the forgotten
        // one would open the file, the remembered one reveals it. Signals arrive in order, so once
        // the file is revealed the first click has been dealt with.
        server.invokeAction(server.received().at(0).id, QStringLiteral("default"));
        server.invokeAction(server.received().at(1).id, QStringLiteral("show-in-folder"));
        QTRY_COMPARE_WITH_TIMEOUT(launcher.revealedFiles, QStringList {path}, 10000);
        QCOMPARE(launcher.openedFiles, QStringList());
    }

    // A notification server that takes over the name numbers its notifications afresh: the
    // numbers the one before gave mean nothing any more.
    void aNewServerStartsAfresh()
    {
        REQUIRE_SESSION_BUS();
        TempDataFolder downloads;
        const QString before = downloads.file(QStringLiteral("before.jpg"));
        const QString after = downloads.file(QStringLiteral("after.jpg"));
        // Both files exist, so a missing file cannot be the reason that before.jpg stays unopened.
        writeFile(before, "jpeg");
        writeFile(after, "jpeg");
        const QStringList withActions {QStringLiteral("body"), QStringLiteral("actions")};
        FakeLauncher launcher;
        // Held by a pointer so that it can go in the middle of the test.
        auto server = std::make_unique<NotificationServer>();
        QVERIFY(server->isRegistered());
        server->setCapabilities(withActions);
        DBusNotifier notifier;
        NotificationService service(notifier, launcher);
        service.init();
        service.showFileReceived(QStringLiteral("before.jpg"), before);
        QTRY_COMPARE_WITH_TIMEOUT(server->received().size(), 1, 10000);
        const uint beforeId = server->received().first().id;

        // Gives up the bus name, which the next server can only take once it is free.
        server.reset();
        NotificationServer next;
        QVERIFY(next.isRegistered());
        next.setCapabilities(withActions);
        // The notifier has seen the new server come and asks what it can do.
        QTRY_COMPARE_WITH_TIMEOUT(next.capabilityQuestions(), 1, 10000);
        const uint otherId = next.showForAnotherProgram();
        // The new server must give out the very number before.jpg had. If the two differed, the
        // click on it below would prove nothing.
        QCOMPARE(otherId, beforeId);
        service.showFileReceived(QStringLiteral("after.jpg"), after);
        // Two: the other program's notification and after.jpg.
        QTRY_COMPARE_WITH_TIMEOUT(next.received().size(), 2, 10000);
        QCOMPARE(next.received().last().actions.size(), 4);
        // A notifier that still remembered the old number would open before.jpg here. The click on
        // after.jpg comes behind it, so when that file has been opened this click is over.
        next.invokeAction(otherId, QStringLiteral("default"));
        next.invokeAction(next.received().last().id, QStringLiteral("default"));
        QTRY_COMPARE_WITH_TIMEOUT(launcher.openedFiles, QStringList {after}, 10000);
    }

    // A file moved or deleted since it arrived is not handed to the desktop; the log says why (and
    // the launcher tells whoever shows its failures).
    void aFileGoneSinceItArrivedIsNotOpened()
    {
        REQUIRE_SESSION_BUS();
        ActionDesktop desktop;
        QVERIFY(desktop.server.isRegistered());
        const QString gone = desktop.file(QStringLiteral("gone.jpg"));
        const QString kept = desktop.file(QStringLiteral("kept.jpg"));
        NotificationServer& server = desktop.server;
        FakeLauncher& launcher = desktop.launcher;
        NotificationService& service = desktop.service;
        service.showFileReceived(QStringLiteral("gone.jpg"), gone);
        service.showFileReceived(QStringLiteral("kept.jpg"), kept);
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 2, 10000);
        QVERIFY(QFile::remove(gone));

        server.invokeAction(server.received().at(0).id, QStringLiteral("default"));
        server.invokeAction(server.received().at(1).id, QStringLiteral("default"));
        QTRY_COMPARE_WITH_TIMEOUT(launcher.openedFiles, QStringList {kept}, 10000);
        const QList<LogEntry> logged = LogService::instance().entries();
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.first().category, QStringLiteral("app"));
        QCOMPARE(logged.first().message,
                 QStringLiteral("Could not open %1: it is no longer there").arg(gone));
    }

    // A text's notification names its sender and first line; "Copy" puts the whole text on the
    // clipboard, and only a text that is one web link and nothing else offers "Open Link", which
    // reaches the desktop only when clicked.
    void textNotification_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("keys");
        const QStringList copy {NotificationService::copyActionKey};
        const QStringList both {NotificationService::copyActionKey,
                                NotificationService::openLinkActionKey};
        QTest::newRow("a line") << u"Buy milk"_s << u"Text from Pixel 8: Buy milk"_s << copy;
        QTest::newRow("two lines") << u"\nhttps://example.com/a\nsecond"_s
                                   << u"Text from Pixel 8: https://example.com/a"_s << copy;
        QTest::newRow("an https link")
            << u"  https://example.com/path?q=1#top \n"_s
            << u"Text from Pixel 8: https://example.com/path?q=1#top"_s << both;
        QTest::newRow("an http link") << u"http://192.168.1.5:8080/"_s
                                      << u"Text from Pixel 8: http://192.168.1.5:8080/"_s << both;
        QTest::newRow("javascript")
            << u"javascript:alert(1)"_s << u"Text from Pixel 8: javascript:alert(1)"_s << copy;
        QTest::newRow("a file") << u"file:///etc/passwd"_s
                                << u"Text from Pixel 8: file:///etc/passwd"_s << copy;
        QTest::newRow("data") << u"data:text/html,<b>x</b>"_s
                              << u"Text from Pixel 8: data:text/html,<b>x</b>"_s << copy;
        QTest::newRow("no host") << u"https:///path"_s << u"Text from Pixel 8: https:///path"_s
                                 << copy;
        QTest::newRow("a link and words")
            << u"see https://example.com"_s << u"Text from Pixel 8: see https://example.com"_s
            << copy;
        QTest::newRow("a long line shortened")
            << QString(100, u'a') << u"Text from Pixel 8: "_s + QString(79, u'a') + QChar(0x2026)
            << copy;
    }
    void textNotification()
    {
        QFETCH(QString, text);
        QFETCH(QString, body);
        QFETCH(QStringList, keys);
        FakeNotifier notifier;
        FakeLauncher launcher;
        NotificationService service(notifier, launcher);
        QStringList clipboard;
        service.setClipboard([&clipboard](const QString& copied) { clipboard << copied; });
        service.init();

        service.showTextReceived(u"Pixel 8"_s, text);
        QCOMPARE(notifier.shown.size(), 1);
        const DesktopNotification& shown = notifier.shown.constFirst();
        QCOMPARE(shown.body, body);
        QStringList shownKeys;
        for (const NotificationAction& action : shown.actions)
            shownKeys << action.key;
        QCOMPARE(shownKeys, keys);
        QVERIFY(launcher.openedLinks.isEmpty());
        QVERIFY(clipboard.isEmpty());

        shown.actions.first().run(QString());
        QCOMPARE(clipboard, QStringList {text});
        if (shown.actions.size() > 1) {
            shown.actions.at(1).run(u"token"_s);
            QCOMPARE(launcher.openedLinks, QStringList {text.trimmed()});
            QCOMPARE(launcher.activationTokens, QStringList {u"token"_s});
        }
    }

    // Nothing but a web link reaches the desktop's browser, whoever asks.
    void onlyWebLinksAreOpened()
    {
        FakeLauncher launcher;
        QStringList failures;
        connect(&launcher, &DesktopLauncher::failed, &launcher,
                [&failures](const QString& message) { failures << message; });
        launcher.openLink(QUrl(u"javascript:alert(1)"_s));
        launcher.openLink(QUrl(u"file:///etc/passwd"_s));
        launcher.openLink(QUrl(u"https://example.com/"_s));
        QCOMPARE(launcher.openedLinks, QStringList {u"https://example.com/"_s});
        QCOMPARE(failures.size(), 2);
    }
};

// The tests need an event loop for D-Bus but no display, which a QCoreApplication gives them.
QTEST_GUILESS_MAIN(TestNotificationService)
#include "test_notification_service.moc"
