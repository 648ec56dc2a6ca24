#include "models/transfer_record.h"
#include "support/downloads_fixture.h"

#include <QDir>
#include <QTest>
#include <sys/stat.h>

using namespace tessaril;
using namespace tessaril::test;

namespace {

const QString phoneId = QStringLiteral("3f9a2c71-1111-4222-8333-444455556666");
// 1990-01-01T00:00:00Z, the earliest date a file may be given.
constexpr qint64 earliest = 631'152'000'000;
constexpr qint64 day = 86'400'000;

// A started server saving into a folder of its own, with one paired phone.
struct DatesFixture : DownloadsFixture
{
    DatesFixture()
        : DownloadsFixture({phoneAtLoopback(phoneId, QStringLiteral("Pixel 8"))})
    {
        await(server.start());
    }

    qint64 nowMs() const { return clock.now().toMicrosecondsSinceEpoch() / 1000; }

    // Uploads "photo.jpg", with X-File-Modified set to `modified` when given.
    HttpReply upload(const std::optional<QByteArray>& modified,
                     const QByteArray& body = QByteArrayLiteral("photo!"))
    {
        QList<std::pair<QByteArray, QByteArray>> headers {
            {"Authorization", bearer()},
            {"X-Device-Id", phoneId.toUtf8()},
            {"X-Filename", "photo.jpg"},
        };
        if (modified)
            headers.append({"X-File-Modified", *modified});
        HttpsClient client(port());
        return client.request("POST", "/receive", headers, body);
    }

    // The saved file's modification time in milliseconds since the epoch.
    static qint64 modifiedOnDisk(const QString& path)
    {
        struct stat status = {};
        if (::stat(QFile::encodeName(path).constData(), &status) != 0)
            return -1;
        return qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
    }
};

} // namespace

class TestReceiveFileDates : public QObject
{
    Q_OBJECT

private slots:
    // A date within bounds becomes the file's, to the millisecond, and goes into the record;
    // the record's arrival stays the clock's.
    void aDateBecomesTheFiles_data()
    {
        QTest::addColumn<qint64>("offsetFromNow");
        QTest::addColumn<bool>("fromEarliest");
        QTest::newRow("a photo of 2023") << qint64(0) << false;
        QTest::newRow("1990-01-01 exactly") << qint64(0) << true;
        QTest::newRow("a day ahead exactly") << day << false;
    }
    void aDateBecomesTheFiles()
    {
        QFETCH(qint64, offsetFromNow);
        QFETCH(bool, fromEarliest);
        DatesFixture fixture;
        const qint64 date = fromEarliest ? earliest
            : offsetFromNow != 0         ? fixture.nowMs() + offsetFromNow
                                         : 1'700'000'000'123;
        const HttpReply reply = fixture.upload(QByteArray::number(date));
        QCOMPARE(reply.status, 200);
        QCOMPARE(fixture.records.size(), 1);
        const TransferRecord& record = fixture.records.constFirst();
        QCOMPARE(DatesFixture::modifiedOnDisk(record.savedPath), date);
        QCOMPARE(record.fileModified, std::optional<qint64>(date));
        QCOMPARE(record.receivedAt, fixture.clock.now());
        const QStringList lines = fixture.lines(QStringLiteral("http"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(!lines.constFirst().contains(QStringLiteral("X-File-Modified")),
                 qPrintable(lines.constFirst()));
    }

    // Anything else leaves the file as saved (its time the moment it was written), the record
    // without a date, and says why in the request's log line.
    void anythingElseIsIgnored_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("header");
        QTest::addColumn<QString>("why");
        const QString notANumber = QStringLiteral("X-File-Modified ignored: \"%1\" is no number "
                                                  "of milliseconds");
        const QString outside
            = QStringLiteral("X-File-Modified ignored: %1 is before 1990 or over a day ahead");
        QTest::newRow("no header") << std::optional<QByteArray>() << QString();
        QTest::newRow("letters") << std::optional<QByteArray>("abc")
                                 << notANumber.arg(QLatin1String("abc"));
        QTest::newRow("empty") << std::optional<QByteArray>("")
                               << notANumber.arg(QLatin1String(""));
        QTest::newRow("negative") << std::optional<QByteArray>("-5")
                                  << notANumber.arg(QLatin1String("-5"));
        QTest::newRow("exponent") << std::optional<QByteArray>("1e12")
                                  << notANumber.arg(QLatin1String("1e12"));
        QTest::newRow("fraction") << std::optional<QByteArray>("1700000000000.5")
                                  << notANumber.arg(QLatin1String("1700000000000.5"));
        QTest::newRow("beyond 64 bits") << std::optional<QByteArray>("99999999999999999999")
                                        << notANumber.arg(QLatin1String("99999999999999999999"));
        QTest::newRow("seconds, not milliseconds")
            << std::optional<QByteArray>("1700000000") << outside.arg(1700000000);
        QTest::newRow("just before 1990")
            << std::optional<QByteArray>(QByteArray::number(earliest - 1))
            << outside.arg(earliest - 1);
        QTest::newRow("far ahead")
            << std::optional<QByteArray>("9999999999999") << outside.arg(9999999999999);
    }
    void anythingElseIsIgnored()
    {
        QFETCH(std::optional<QByteArray>, header);
        QFETCH(QString, why);
        DatesFixture fixture;
        const HttpReply reply = fixture.upload(header);
        QCOMPARE(reply.status, 200);
        QCOMPARE(fixture.records.size(), 1);
        const TransferRecord& record = fixture.records.constFirst();
        QCOMPARE(record.fileModified, std::nullopt);
        QCOMPARE(record.receivedAt, fixture.clock.now());
        // Written now by the real clock, nowhere near any date the header named.
        const qint64 onDisk = DatesFixture::modifiedOnDisk(record.savedPath);
        QVERIFY(qAbs(onDisk - QDateTime::currentMSecsSinceEpoch()) < qint64(10) * 60 * 1000);
        QString line = QStringLiteral("INFO POST /receive from 127.0.0.1 dev=3f9a2c71 -> 200 "
                                      "(Nms) ");
        if (!why.isEmpty())
            line += why + QLatin1Char(' ');
        line += QStringLiteral("saved \"photo.jpg\" (6 bytes) from Pixel 8");
        QCOMPARE(fixture.lines(QStringLiteral("http")), QStringList {line});
    }

    // A day ahead of the server's clock, not of the computer's: one past it is refused.
    void aDayAheadFollowsTheClock()
    {
        DatesFixture fixture;
        fixture.clock.set(LocalDateTime(QDateTime(QDate(2031, 6, 1), QTime(12, 0))));
        const qint64 latest = fixture.nowMs() + day;
        QCOMPARE(fixture.upload(QByteArray::number(latest + 1)).status, 200);
        // Other bytes: the same ones again would be taken for a retry of the first.
        QCOMPARE(fixture.upload(QByteArray::number(latest), "photo?").status, 200);
        QCOMPARE(fixture.records.size(), 2);
        QCOMPARE(fixture.records.at(0).fileModified, std::nullopt);
        QCOMPARE(fixture.records.at(1).fileModified, std::optional<qint64>(latest));
        QCOMPARE(DatesFixture::modifiedOnDisk(fixture.records.at(1).savedPath), latest);
    }
};

QTEST_GUILESS_MAIN(TestReceiveFileDates)
#include "test_receive_file_dates.moc"
