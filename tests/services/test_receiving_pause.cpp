#include "services/log_service.h"
#include "services/receiving_pause.h"
#include "support/fakes.h"

#include <QLocale>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace tessaril;
using namespace tessaril::test;
using namespace std::chrono_literals;

namespace {

// 09:26:53.589 on 14 March 2025, Berlin.
const LocalDateTime start = FakeClock().now();

LocalDateTime at(int hour, int minute, int second = 0, int millisecond = 0)
{
    return LocalDateTime(QDateTime(QDate(2025, 3, 14), QTime(hour, minute, second, millisecond)));
}

LocalDateTime plus(const LocalDateTime& from, std::chrono::microseconds step)
{
    return LocalDateTime::fromMicrosecondsSinceEpoch(from.toMicrosecondsSinceEpoch()
                                                     + step.count());
}

// A pause over a clock the test moves, looking at it often, so that an end shows soon.
struct Fixture
{
    FakeClock clock;
    ReceivingPause pause {clock};
    QSignalSpy changes {&pause, &ReceivingPause::changed};

    Fixture()
    {
        LogService::instance().clear();
        pause.checkInterval = 20ms;
    }

    QStringList log() const
    {
        QStringList lines;
        for (const LogEntry& entry : LogService::instance().entries()) {
            if (entry.category == QStringLiteral("server"))
                lines << entry.message;
        }
        return lines;
    }
};

// The texts as a German desktop writes the time.
QScopeGuard<std::function<void()>> germanLocale()
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    return QScopeGuard<std::function<void()>>([before] { QLocale::setDefault(before); });
}

} // namespace

class TestReceivingPause : public QObject
{
    Q_OBJECT

private slots:
    // A pause for a time ends at the whole minute after it, which is the time shown, and then by
    // itself.
    void pauseEndsAtItsTime_data()
    {
        QTest::addColumn<LocalDateTime>("now");
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<LocalDateTime>("end");
        QTest::addColumn<qint64>("secondsLeft");
        QTest::newRow("30 minutes, rounded up to the minute")
            << start << qint64(30) << at(9, 57) << qint64(1807);
        QTest::newRow("1 hour") << start << qint64(60) << at(10, 27) << qint64(3607);
        QTest::newRow("on a whole minute, not rounded")
            << at(14, 0) << qint64(30) << at(14, 30) << qint64(1800);
        QTest::newRow("a millisecond past the minute")
            << at(14, 0, 0, 1) << qint64(30) << at(14, 31) << qint64(1860);
        QTest::newRow("across midnight")
            << at(23, 45, 10) << qint64(30)
            << LocalDateTime(QDateTime(QDate(2025, 3, 15), QTime(0, 16))) << qint64(1850);
    }
    void pauseEndsAtItsTime()
    {
        QFETCH(LocalDateTime, now);
        QFETCH(qint64, minutes);
        QFETCH(LocalDateTime, end);
        QFETCH(qint64, secondsLeft);
        const auto locale = germanLocale();
        Fixture fixture;
        fixture.clock.set(now);
        fixture.pause.pauseFor(std::chrono::minutes(minutes));

        QVERIFY(fixture.pause.isPaused());
        QCOMPARE(fixture.pause.pausedUntil(), std::optional(end));
        QCOMPARE(fixture.pause.secondsLeft(), std::optional(secondsLeft));
        const QString hhmm = end.dateTime().toString(QStringLiteral("HH:mm"));
        QCOMPARE(fixture.pause.statusText(), QStringLiteral("Receiving paused until ") + hhmm);
        QCOMPARE(fixture.changes.size(), 1);

        fixture.clock.set(plus(end, -1us));
        QTest::qWait(100);
        QVERIFY(fixture.pause.isPaused());
        QCOMPARE(fixture.pause.secondsLeft(), std::optional<qint64>(1));
        QCOMPARE(fixture.changes.size(), 1);

        // Receiving again at once, and said so soon after.
        fixture.clock.set(end);
        QVERIFY(!fixture.pause.isPaused());
        QCOMPARE(fixture.pause.pausedUntil(), std::nullopt);
        QCOMPARE(fixture.pause.secondsLeft(), std::nullopt);
        QCOMPARE(fixture.pause.statusText(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(fixture.changes.size(), 2, 5000);
        QCOMPARE(fixture.log(),
                 QStringList({QStringLiteral("Receiving paused until ") + hhmm,
                              QStringLiteral("Receiving resumed: the pause ended at ") + hhmm}));
    }

    // The wall clock decides, however it moved: set forward (a laptop woken after its timers
    // stood still) the pause is over at once; set back, it lasts to the same moment.
    void clockThatJumps()
    {
        const auto locale = germanLocale();
        Fixture fixture;
        // Were the end looked for only when its time had run on the timer, a clock set forward
        // would go unnoticed for half an hour.
        fixture.pause.pauseFor(30min);
        fixture.clock.set(plus(start, -1h));
        QTest::qWait(100);
        QVERIFY(fixture.pause.isPaused());
        QCOMPARE(fixture.pause.pausedUntil(), std::optional(at(9, 57)));
        QCOMPARE(fixture.pause.statusText(), QStringLiteral("Receiving paused until 09:57"));
        QCOMPARE(fixture.changes.size(), 1);

        fixture.clock.set(plus(start, 2h));
        QVERIFY(!fixture.pause.isPaused());
        QTRY_COMPARE_WITH_TIMEOUT(fixture.changes.size(), 2, 5000);
        QCOMPARE(fixture.pause.statusText(), QString());
    }

    // Each choice replaces the one before; resuming ends any of them, once.
    void pausingAgainReplacesAndResumeEnds()
    {
        Fixture fixture;
        fixture.pause.pauseFor(30min);
        fixture.pause.pauseFor(1h);
        QCOMPARE(fixture.pause.pausedUntil(), std::optional(at(10, 27)));
        fixture.pause.pauseFor(30min);
        QCOMPARE(fixture.pause.pausedUntil(), std::optional(at(9, 57)));
        QCOMPARE(fixture.changes.size(), 3);

        fixture.pause.pauseUntilResumed();
        QVERIFY(fixture.pause.isPaused());
        QCOMPARE(fixture.pause.pausedUntil(), std::nullopt);
        QCOMPARE(fixture.pause.secondsLeft(), std::nullopt);
        QCOMPARE(fixture.pause.statusText(), QStringLiteral("Receiving paused"));
        // The earlier end means nothing now.
        fixture.clock.set(plus(start, 24h));
        QTest::qWait(100);
        QVERIFY(fixture.pause.isPaused());
        QCOMPARE(fixture.changes.size(), 4);

        fixture.pause.pauseFor(30min);
        QCOMPARE(fixture.pause.pausedUntil(),
                 std::optional(LocalDateTime(QDateTime(QDate(2025, 3, 15), QTime(9, 57)))));

        fixture.pause.resume();
        QVERIFY(!fixture.pause.isPaused());
        QCOMPARE(fixture.pause.statusText(), QString());
        fixture.pause.resume();
        QCOMPARE(fixture.changes.size(), 6);
        // A pause of no length is none.
        fixture.pause.pauseFor(0ms);
        QVERIFY(!fixture.pause.isPaused());
        QCOMPARE(fixture.changes.size(), 6);
        QCOMPARE(fixture.log(),
                 QStringList({QStringLiteral("Receiving paused until 09:57"),
                              QStringLiteral("Receiving paused until 10:27"),
                              QStringLiteral("Receiving paused until 09:57"),
                              QStringLiteral("Receiving paused until resumed"),
                              QStringLiteral("Receiving paused until 09:57"),
                              QStringLiteral("Receiving resumed")}));
    }

    // The time is written as the desktop's language writes it.
    void timeInTheLocalesShortFormat_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany)
                                << QStringLiteral("Receiving paused until 14:30");
        QTest::newRow("C, without the seconds of its short format")
            << QLocale::c() << QStringLiteral("Receiving paused until 14:30");
        QTest::newRow("American English") << QLocale(QLocale::English, QLocale::UnitedStates)
                                          << QStringLiteral("Receiving paused until 2:30 PM");
    }
    void timeInTheLocalesShortFormat()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        const QLocale before;
        QLocale::setDefault(locale);
        const auto restore = qScopeGuard([before] { QLocale::setDefault(before); });
        Fixture fixture;
        fixture.clock.set(at(14, 0));
        fixture.pause.pauseFor(30min);
        // Newer locale data puts a narrow no-break space before "PM".
        QCOMPARE(fixture.pause.statusText().replace(QChar(0x202F), QLatin1Char(' ')), text);
    }
};

QTEST_GUILESS_MAIN(TestReceivingPause)
#include "test_receiving_pause.moc"
