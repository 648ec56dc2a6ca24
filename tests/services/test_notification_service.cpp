#include "platform/notifier.h"
#include "services/log_service.h"
#include "services/notification_service.h"
#include "support/notification_server.h"

#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

using namespace tessaril;
using namespace tessaril::test;

namespace {

bool isUuidV4(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return pattern.match(text).hasMatch();
}

QList<LogEntry> warnings()
{
    QList<LogEntry> result;
    for (const LogEntry& entry : LogService::instance().entries()) {
        if (entry.level != LogLevel::info)
            result << entry;
    }
    return result;
}

bool notificationServerRunning()
{
    const auto* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(notificationsName);
}

} // namespace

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
        QVERIFY(server.isRegistered());
        DBusNotifier notifier;
        NotificationService service(notifier);
        service.init();

        service.showFileReceived(text);
        // The server answers only from the event loop, so a call that waited for it could not
        // have come back yet.
        QVERIFY(server.received().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 1, 10000);

        const ReceivedNotification& shown = server.received().first();
        QCOMPARE(shown.appName, QStringLiteral("Tessaril"));
        QCOMPARE(shown.replacesId, 0u);
        QCOMPARE(shown.summary, QStringLiteral("Tessaril"));
        QCOMPARE(shown.body, body);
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
        QTest::newRow("reads markup") << QStringList {QStringLiteral("body-markup")}
                                      << QStringLiteral("Received: &lt;b&gt;x&lt;/b&gt; &amp; "
                                                        "&quot;y&quot;.txt");
        QTest::newRow("shows plain text") << QStringList {QStringLiteral("body")}
                                          << QStringLiteral("Received: <b>x</b> & \"y\".txt");
    }
    void bodyIsEscapedForDesktopsThatReadMarkup()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        REQUIRE_SESSION_BUS();
        NotificationServer server;
        QVERIFY(server.isRegistered());
        server.setCapabilities(capabilities);
        DBusNotifier notifier;
        NotificationService service(notifier);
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
        DBusNotifier notifier;
        NotificationService service(notifier);
        service.init();

        // Files arriving faster than the notifier sends are gathered; none may go missing or
        // change places.
        const int count = 40;
        for (int i = 0; i < count; ++i)
            service.showFileReceived(QStringLiteral("file-%1.txt").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), count, 10000);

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
        NotificationServer server;
        QVERIFY(server.isRegistered());
        {
            DBusNotifier notifier;
            NotificationService service(notifier);
            service.init();
            // The first goes out at once; the other two wait for the gathering interval, which
            // the quit does not leave them.
            service.showFileReceived(QStringLiteral("a.txt"));
            service.showFileReceived(QStringLiteral("b.txt"));
            service.showFileReceived(QStringLiteral("c.txt"));
        }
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
        if (onSessionBus)
            REQUIRE_SESSION_BUS();
        const QDBusConnection bus = onSessionBus
            ? QDBusConnection::sessionBus()
            : QDBusConnection::connectToBus(
                QStringLiteral("unix:path=/nonexistent/tessaril-test-bus"), unreachable);
        QVERIFY(bus.isConnected() == onSessionBus);
        {
            DBusNotifier notifier(bus);
            NotificationService service(notifier);
            QSignalSpy failures(&notifier, &Notifier::failed);
            service.init();

            QVERIFY_THROWS_NO_EXCEPTION(service.showFileReceived(QStringLiteral("a.txt")));
            QVERIFY_THROWS_NO_EXCEPTION(service.showFileReceived(QStringLiteral("b.txt")));
            QVERIFY(failures.isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 2, 10000);

            const QList<LogEntry> logged = warnings();
            QCOMPARE(logged.size(), 1);
            QCOMPARE(logged.first().level, LogLevel::warn);
            QCOMPARE(logged.first().category, QStringLiteral("app"));
            QVERIFY2(logged.first().message.startsWith(
                         QStringLiteral("Could not show a desktop notification: ")),
                     qPrintable(logged.first().message));
            QVERIFY(!logged.first().message.contains(QLatin1Char('\n')));
        }
        if (!onSessionBus)
            QDBusConnection::disconnectFromBus(unreachable);
    }

    void notificationsResumeWhenAServerAppears()
    {
        REQUIRE_SESSION_BUS();
        DBusNotifier notifier;
        NotificationService service(notifier);
        QSignalSpy failures(&notifier, &Notifier::failed);
        service.init();
        service.showFileReceived(QStringLiteral("early.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 10000);

        NotificationServer server;
        QVERIFY(server.isRegistered());
        service.showFileReceived(QStringLiteral("later.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 1, 10000);
        QCOMPARE(server.received().first().body, QStringLiteral("Received: later.txt"));
        QCOMPARE(warnings().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestNotificationService)
#include "test_notification_service.moc"
