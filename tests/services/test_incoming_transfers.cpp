#include "services/incoming_transfers.h"
#include "support/fakes.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

using namespace tessaril;
using namespace tessaril::test;

namespace {

using Transfers = QList<IncomingTransfer>;
using Ending = std::function<void(IncomingTransfers&, IncomingTransfers::Upload&, quint64 id)>;

// Adds in microseconds: 2000 ms become 2000000. A negative count gives an earlier time, as the row
// for a clock set back needs.
LocalDateTime later(const LocalDateTime& from, qint64 milliseconds)
{
    return LocalDateTime::fromMicrosecondsSinceEpoch(from.toMicrosecondsSinceEpoch()
                                                     + milliseconds * 1000);
}

// Transfers whose uploads count how often their connection was cut.
struct Fixture
{
    // The clock has to be declared before transfers, which is built from it: members are built in
    // this order and destroyed in the reverse one.
    FakeClock clock;
    IncomingTransfers transfers {clock};
    // One count for all uploads of a fixture, so it cannot tell which of two was cut.
    int aborts = 0;

    // The callback holds this, so the fixture must outlive any abort. Keep the returned hold as
    // well: letting go of it ends the row as a lost connection. An empty length means the upload
    // declared none.
    IncomingTransfers::Upload begin(const QString& name, std::optional<qint64> length = 1000,
                                    const QString& deviceId = QStringLiteral("phone"))
    {
        return transfers.begin(deviceId, QStringLiteral("Pixel 8"), name, length,
                               [this] { ++aborts; });
    }
};

} // namespace

// These types are columns of the data tables below. The macro specialises a Qt template, so it has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Ending)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestIncomingTransfers : public QObject
{
    Q_OBJECT

private slots:
    // The upload path only stores numbers: however many pieces arrive, listeners hear of them
    // once, on the next turn of the event loop, and never twice within the interval.
    void changesAreGatheredIntoOnePerInterval()
    {
        Fixture fixture;
        QSignalSpy changes(&fixture.transfers, &IncomingTransfers::changed);
        IncomingTransfers::Upload upload = fixture.begin(QStringLiteral("video.mp4"), 100000);
        for (int piece = 1; piece <= 1000; ++piece)
            upload.setReceived(piece * 10LL);
        QCOMPARE(changes.size(), 0);
        QTRY_COMPARE(changes.size(), 1);
        QCOMPARE(fixture.transfers.transfers().constFirst().received, 10000);

        // Pieces keep arriving, every millisecond, until four more changes were heard.
        QList<qint64> changedAt;
        QElapsedTimer clock;
        clock.start();
        connect(&fixture.transfers, &IncomingTransfers::changed, this,
                [&] { changedAt << clock.elapsed(); });
        qint64 received = 10000;
        QTimer pieces;
        connect(&pieces, &QTimer::timeout, this, [&] { upload.setReceived(received += 10); });
        pieces.start(1);
        QTRY_VERIFY2_WITH_TIMEOUT(changedAt.size() >= 4, "the changes stopped while pieces arrived",
                                  10000);
        pieces.stop();
        QTRY_COMPARE(fixture.transfers.transfers().constFirst().received, received);
        for (qsizetype i = 1; i < changedAt.size(); ++i) {
            // The timer counts whole milliseconds.
            QVERIFY2(changedAt.at(i) - changedAt.at(i - 1) >= 99,
                     qPrintable(QStringLiteral("changes %1 ms apart")
                                    .arg(changedAt.at(i) - changedAt.at(i - 1))));
        }
    }

    // How an upload's row ends, by how its handler ends it or the user cancels it.
    void endings_data()
    {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("aborts");
        const QString cancelled = QStringLiteral("Cancelled on this computer");
        const QString lost = QStringLiteral("The connection was lost");
        QTest::newRow("saved: the history takes over")
            << Ending([](auto&, auto& upload, quint64) { upload.finish(); }) << false << QString()
            << 0;
        QTest::newRow("failed with a reason") << Ending([](auto&, auto& upload, quint64) {
            upload.fail(QStringLiteral("Could not be saved: No space left on device"));
        }) << true << QStringLiteral("Could not be saved: No space left on device")
                                              << 0;
        QTest::newRow("handler gone without a word")
            << Ending([](auto&, auto& upload, quint64) { upload = {}; }) << true << lost << 0;
        QTest::newRow("cancelled")
            << Ending([](auto& transfers, auto&, quint64 id) { transfers.cancel(id); }) << true
            << cancelled << 1;
        QTest::newRow("cancelled while its file was being named")
            << Ending([](auto& transfers, auto& upload, quint64 id) {
                   transfers.cancel(id);
                   upload.finish();
               })
            << true << cancelled << 1;
        QTest::newRow("cancelled, then the cut connection fails the read")
            << Ending([](auto& transfers, auto& upload, quint64 id) {
                   transfers.cancel(id);
                   upload.fail(QStringLiteral("The connection was lost"));
               })
            << true << cancelled << 1;
        QTest::newRow("cancelled twice") << Ending([](auto& transfers, auto&, quint64 id) {
            transfers.cancel(id);
            transfers.cancel(id);
        }) << true << cancelled << 1;
        QTest::newRow("failed, then cancelled")
            << Ending([](auto& transfers, auto& upload, quint64 id) {
                   upload.fail(QStringLiteral("Larger than the 1024 MB limit"));
                   transfers.cancel(id);
               })
            << true << QStringLiteral("Larger than the 1024 MB limit") << 0;
    }
    void endings()
    {
        QFETCH(Ending, ending);
        QFETCH(bool, kept);
        QFETCH(QString, reason);
        QFETCH(int, aborts);
        Fixture fixture;
        IncomingTransfers::Upload earlier = fixture.begin(QStringLiteral("earlier.jpg"));
        IncomingTransfers::Upload upload = fixture.begin(QStringLiteral("photo.jpg"));
        upload.setReceived(400);
        const quint64 id = fixture.transfers.transfers().constFirst().id;
        QSignalSpy changes(&fixture.transfers, &IncomingTransfers::changed);

        ending(fixture.transfers, upload, id);
        upload.setReceived(900);
        upload = {};
        QTRY_VERIFY(!changes.isEmpty());

        const Transfers transfers = fixture.transfers.transfers();
        QCOMPARE(transfers.size(), kept ? 2 : 1);
        QCOMPARE(transfers.last().fileName, QStringLiteral("earlier.jpg"));
        QCOMPARE(transfers.last().state, IncomingTransfer::State::receiving);
        if (kept) {
            const IncomingTransfer& ended = transfers.first();
            QCOMPARE(ended.fileName, QStringLiteral("photo.jpg"));
            // A cancel is the user's choice, not a failure, however the handler ends.
            QCOMPARE(ended.state,
                     reason == IncomingTransfers::cancelledReason()
                         ? IncomingTransfer::State::cancelled
                         : IncomingTransfer::State::failed);
            QCOMPARE(ended.failureReason, reason);
            QCOMPARE(ended.received, 400);
        }
        QCOMPARE(fixture.aborts, aborts);
    }

    // The handler learns of a cancel from its hold on the row, also once the row has failed.
    void handlerSeesTheCancel()
    {
        Fixture fixture;
        IncomingTransfers::Upload cancelled = fixture.begin(QStringLiteral("a.bin"));
        IncomingTransfers::Upload failed = fixture.begin(QStringLiteral("b.bin"));
        const Transfers started = fixture.transfers.transfers();
        // The list is newest first, so last() is a.bin and first() is b.bin. The latter has failed
        // by the time it is cancelled, so its hold reports no cancel and only a.bin runs the
        // callback.
        fixture.transfers.cancel(started.last().id);
        failed.fail(QStringLiteral("The connection was lost"));
        fixture.transfers.cancel(started.first().id);
        QVERIFY(cancelled.cancelled());
        QVERIFY(!failed.cancelled());
        QCOMPARE(fixture.aborts, 1);
    }

    void rowsOfOnePhoneNewestFirst()
    {
        Fixture fixture;
        const QString tablet = QStringLiteral("tablet");
        IncomingTransfers::Upload first = fixture.begin(QStringLiteral("1.jpg"));
        IncomingTransfers::Upload other = fixture.begin(QStringLiteral("2.jpg"), 1000, tablet);
        IncomingTransfers::Upload third = fixture.begin(QStringLiteral("3.jpg"));
        // The oldest row changes last and still comes after 3.jpg: the order follows the start of
        // a row, not its state.
        first.fail(QStringLiteral("The connection was lost"));
        QStringList names;
        for (const IncomingTransfer& transfer :
             fixture.transfers.transfersFrom(QStringLiteral("phone")))
            names << transfer.fileName;
        QCOMPARE(names, QStringList({QStringLiteral("3.jpg"), QStringLiteral("1.jpg")}));
        QCOMPARE(fixture.transfers.transfersFrom(tablet).size(), 1);
        QCOMPARE(fixture.transfers.transfersFrom(tablet).constFirst().deviceName,
                 QStringLiteral("Pixel 8"));
    }

    // Failed rows stay until the program quits, the newest hundred of them; a cancelled upload
    // whose handler has not yet seen the cancel is never dropped.
    void failuresKeptAreBounded()
    {
        Fixture fixture;
        IncomingTransfers::Upload cancelled = fixture.begin(QStringLiteral("cancelled.bin"));
        fixture.transfers.cancel(fixture.transfers.transfers().constFirst().id);
        // Each temporary hold is gone at the end of its statement. Of 150 failures the newest
        // hundred stay, 149.bin down to 50.bin at index 99, and the cancelled row makes 101.
        for (int i = 0; i < 150; ++i)
            fixture.begin(QStringLiteral("%1.bin").arg(i)).fail(QStringLiteral("lost"));
        Transfers transfers = fixture.transfers.transfers();
        QCOMPARE(transfers.size(), 101);
        QCOMPARE(transfers.first().fileName, QStringLiteral("149.bin"));
        QCOMPARE(transfers.at(99).fileName, QStringLiteral("50.bin"));
        QCOMPARE(transfers.last().fileName, QStringLiteral("cancelled.bin"));
        QVERIFY(cancelled.cancelled());

        // Now the handler is done with the row, so it counts like any other failure. As the oldest
        // beyond the hundred it goes.
        cancelled.finish();
        transfers = fixture.transfers.transfers();
        QCOMPARE(transfers.size(), 100);
        QCOMPARE(transfers.last().fileName, QStringLiteral("50.bin"));
    }

    void speedAndTimeLeft_data()
    {
        // Speed is the bytes received divided by the seconds since the start. Time left is the
        // missing bytes divided by that speed, rounded up. An empty value means that no figure can
        // be given.
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<std::optional<qint64>>("length");
        QTest::addColumn<std::optional<double>>("speed");
        QTest::addColumn<std::optional<qint64>>("secondsLeft");
        using Speed = std::optional<double>;
        using Left = std::optional<qint64>;
        QTest::newRow("at the start")
            << 0ll << 0ll << std::optional<qint64>(1000) << Speed() << Left();
        // A speed of 0 is a figure, but dividing by it gives no time left.
        QTest::newRow("nothing arrived yet")
            << 2000ll << 0ll << std::optional<qint64>(1000) << Speed(0.0) << Left();
        // 400 bytes in 2 s are 200 per second; the missing 600 take 3 s.
        QTest::newRow("two fifths in two seconds")
            << 2000ll << 400ll << std::optional<qint64>(1000) << Speed(200.0) << Left(3);
        // The missing 300 bytes at 233.3 per second take about 1.29 s, given as 2.
        QTest::newRow("a part of a second is a whole one")
            << 3000ll << 700ll << std::optional<qint64>(1000) << Speed(700.0 / 3) << Left(2);
        // Nothing is missing, so the answer is 0 and not empty.
        QTest::newRow("all there")
            << 500ll << 1000ll << std::optional<qint64>(1000) << Speed(2000.0) << Left(0);
        QTest::newRow("unknown length")
            << 4000ll << 1000ll << std::optional<qint64>() << Speed(250.0) << Left();
        QTest::newRow("clock set back")
            << -1000ll << 400ll << std::optional<qint64>(1000) << Speed() << Left();
    }
    void speedAndTimeLeft()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(qint64, received);
        QFETCH(std::optional<qint64>, length);
        QFETCH(std::optional<double>, speed);
        QFETCH(std::optional<qint64>, secondsLeft);
        Fixture fixture;
        // Taken before begin; the comparison with startedAt relies on the fake clock standing
        // still in between.
        const LocalDateTime start = fixture.clock.now();
        IncomingTransfers::Upload upload = fixture.begin(QStringLiteral("a.bin"), length);
        upload.setReceived(received);
        const IncomingTransfer transfer = fixture.transfers.transfers().constFirst();
        QCOMPARE(transfer.startedAt, start);
        QCOMPARE(transfer.declaredLength, length);
        const LocalDateTime now = later(start, elapsedMs);
        const std::optional<double> measured = transfer.bytesPerSecond(now);
        // Comparing presence first ends the test on a mismatch, so the values are read only when
        // both are there.
        QCOMPARE(measured.has_value(), speed.has_value());
        if (speed)
            QCOMPARE(*measured, *speed);
        QCOMPARE(transfer.secondsLeft(now), secondsLeft);
    }

    // A handler still running when the program takes its transfers away ends quietly.
    void uploadOutlivesItsTransfers()
    {
        FakeClock clock;
        auto transfers = std::make_unique<IncomingTransfers>(clock);
        IncomingTransfers::Upload upload = transfers->begin(
            QStringLiteral("phone"), QStringLiteral("Pixel 8"), QStringLiteral("a.bin"), 10, [] {});
        // From here on the hold belongs to rows that are gone. Each call must notice that, and so
        // must the hold's own end when the test returns.
        transfers.reset();
        upload.setReceived(5);
        QVERIFY(!upload.cancelled());
        upload.fail(QStringLiteral("The connection was lost"));
    }
};

// Creates a QCoreApplication: an event loop for the waits, without a display.
QTEST_GUILESS_MAIN(TestIncomingTransfers)
#include "test_incoming_transfers.moc"
