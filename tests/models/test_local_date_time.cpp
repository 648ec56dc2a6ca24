// The ISO text of a local time is what the log, the history and the paired-device list store:
// it must keep its exact form (padding, the microsecond digits only when there are any) and read
// back to the same moment.

#include "models/local_date_time.h"

#include <QTest>

using namespace tessaril;

class TestLocalDateTime : public QObject
{
    Q_OBJECT

private slots:
    void isoText_data()
    {
        QTest::addColumn<QDateTime>("dateTime");
        QTest::addColumn<int>("microsecond");
        QTest::addColumn<QString>("text");
        const auto at = [](int y, int mo, int d, int h, int mi, int s, int ms) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
        };
        QTest::newRow("milliseconds only")
            << at(2025, 3, 14, 9, 26, 53, 589) << 0 << "2025-03-14T09:26:53.589";
        QTest::newRow("with microseconds")
            << at(2025, 3, 14, 9, 26, 53, 589) << 793 << "2025-03-14T09:26:53.589793";
        QTest::newRow("small microseconds keep their zeros")
            << at(2025, 3, 14, 9, 26, 53, 0) << 7 << "2025-03-14T09:26:53.000007";
        QTest::newRow("midnight") << at(2024, 1, 1, 0, 0, 0, 0) << 0 << "2024-01-01T00:00:00.000";
        QTest::newRow("last microsecond of a year")
            << at(9999, 12, 31, 23, 59, 59, 999) << 999 << "9999-12-31T23:59:59.999999";
        QTest::newRow("a year of one digit")
            << at(7, 2, 3, 4, 5, 6, 8) << 0 << "0007-02-03T04:05:06.008";
        QTest::newRow("beyond four digits, as Qt writes it")
            << at(12345, 6, 7, 8, 9, 10, 11) << 0
            << at(12345, 6, 7, 8, 9, 10, 11).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    }
    void isoText()
    {
        QFETCH(QDateTime, dateTime);
        QFETCH(int, microsecond);
        QFETCH(QString, text);
        const LocalDateTime value(dateTime, microsecond);
        QCOMPARE(value.toIsoString(), text);

        // The same text for the same moment made by the system clock's fixed-offset path.
        const LocalDateTime fixed = LocalDateTime::fromMicrosecondsSinceEpoch(
            value.toMicrosecondsSinceEpoch(), dateTime.offsetFromUtc());
        QCOMPARE(fixed.toIsoString(), text);

        const std::optional<LocalDateTime> read = LocalDateTime::fromIsoString(text);
        if (dateTime.date().year() <= 9999) {
            QVERIFY(read.has_value());
            QCOMPARE(read->toMicrosecondsSinceEpoch(), value.toMicrosecondsSinceEpoch());
        }
    }
};

QTEST_GUILESS_MAIN(TestLocalDateTime)
#include "test_local_date_time.moc"
