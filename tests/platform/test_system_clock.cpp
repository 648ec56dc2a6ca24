// The system clock works out the local wall-clock time itself (Qt reads the zone file on every
// local-time conversion): it must show what Qt's local time shows, in zones with odd offsets and
// in one given by rule alone, and it must notice a zone changed while the program runs.

#include "platform/clock.h"

#include <QDateTime>
#include <QTest>
#include <QThread>
#include <ctime>

using namespace tessaril;

namespace {

void useZone(const QByteArray& zone)
{
    qputenv("TZ", zone);
    ::tzset();
}

} // namespace

class TestSystemClock : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { useZone(_zone); }

    void showsTheLocalWallClock_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("UTC") << QByteArray("UTC");
        QTest::newRow("Europe/Berlin") << QByteArray("Europe/Berlin");
        QTest::newRow("half an hour behind, Newfoundland") << QByteArray("America/St_Johns");
        QTest::newRow("a quarter of an hour, Nepal") << QByteArray("Asia/Kathmandu");
        QTest::newRow("a rule with no zone file") << QByteArray("<+0530>-5:30");
    }
    void showsTheLocalWallClock()
    {
        QFETCH(QByteArray, zone);
        useZone(zone);
        const SystemClock clock;
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const LocalDateTime now = clock.now();
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        QVERIFY(now.toMicrosecondsSinceEpoch() >= before * 1000);
        QVERIFY(now.toMicrosecondsSinceEpoch() < (after + 1) * 1000);
        // The same moment through Qt's own local time: the same text, date and offset.
        const LocalDateTime throughQt
            = LocalDateTime::fromMicrosecondsSinceEpoch(now.toMicrosecondsSinceEpoch());
        QCOMPARE(now.toIsoString(), throughQt.toIsoString());
        QCOMPARE(now.dateTime().date(), throughQt.dateTime().date());
        QCOMPARE(now.dateTime().offsetFromUtc(), throughQt.dateTime().offsetFromUtc());
        QCOMPARE(now, throughQt);
    }

    void followsAZoneChangedWhileRunning()
    {
        useZone("UTC");
        const SystemClock clock;
        QCOMPARE(clock.now().dateTime().offsetFromUtc(), 0);

        // The zone changes under the running program, which is told nothing.
        qputenv("TZ", "Asia/Kathmandu");
        const int kathmandu = 5 * 3600 + 45 * 60;
        for (int i = 0; i < 30 && clock.now().dateTime().offsetFromUtc() != kathmandu; ++i)
            QThread::msleep(100);
        QCOMPARE(clock.now().dateTime().offsetFromUtc(), kathmandu);
    }

private:
    const QByteArray _zone = qgetenv("TZ");
};

QTEST_GUILESS_MAIN(TestSystemClock)
#include "test_system_clock.moc"
