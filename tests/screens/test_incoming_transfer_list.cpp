#include "screens/desktop/desktop_shell_layout.h"
#include "screens/desktop/look/desktop_theme.h"
#include "screens/sidebar_rows.h"
#include "support/screen_fixture.h"

#include <QProgressBar>
#include <QSignalSpy>
#include <vector>

using namespace tessaril;
using namespace tessaril::test;

namespace {

const QString janeId = QStringLiteral("4c1d9e2a-5b6f-4a70-8e91-b2c3d4e5f607");
const QString jane = QStringLiteral("Jane's iPhone");
const QString tabId = QStringLiteral("tab-s9");
const QString tab = QStringLiteral("Tab");
constexpr qint64 mebibyte = 1024LL * 1024;

// The layout with two phones, Jane's selected: its device screen is shown.
struct Fixture : ScreenFixture
{
    // The helpers search through this pointer on each call and keep no row between calls, so a
    // test may replace the layout.
    DesktopShellLayout* layout = nullptr;
    // Counts the abort callbacks of all uploads together.
    int aborts = 0;

    // The layout has to be stored before select() runs, since select() searches it. Jane's phone
    // was seen 30 seconds ago and the other has no time, which gives "Online now" and "Never
    // connected" when neither is sending.
    Fixture()
    {
        addDevice(janeId, jane, ago(30));
        addDevice(tabId, tab);
        layout = showLayout();
        select(jane);
    }

    void select(const QString& name) const
    {
        QVERIFY2(deviceRow(layout, name).isValid(), qPrintable(name));
        clickDevice(layout, name);
    }

    // An empty length stands for a body of unknown size. The callback holds a pointer to this
    // fixture, so the fixture must outlive the upload; the tests declare it first for that reason
    // to hold.
    IncomingTransfers::Upload begin(const QString& name, std::optional<qint64> length,
                                    const QString& deviceId = janeId)
    {
        return incoming.begin(deviceId, QStringLiteral("Phone"), name, length,
                              [this] { ++aborts; });
    }

    // Waits for the transfers' next change to be drawn.
    void settle()
    {
        // The spy sees only signals sent after it is made, so the change has to arrive from the
        // event loop during the wait. Several calls on uploads can share one settle().
        QSignalSpy changes(&incoming, &IncomingTransfers::changed);
        QVERIFY(changes.wait(2000));
    }

    QList<QWidget*> rows() const { return allVisible(layout, QStringLiteral("incoming_transfer")); }

    QStringList rowNames() const
    {
        QStringList names;
        for (QWidget* row : rows())
            names << textOf(row, QStringLiteral("transfer_name"));
        return names;
    }
};

// The clock's times count microseconds, so 2000 milliseconds become 2,000,000.
LocalDateTime later(const LocalDateTime& from, qint64 milliseconds)
{
    return LocalDateTime::fromMicrosecondsSinceEpoch(from.toMicrosecondsSinceEpoch()
                                                     + milliseconds * 1000);
}

} // namespace

// Lets QTest store the optional in a data column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestIncomingTransferList : public QObject
{
    Q_OBJECT

private slots:
    // What one row shows of an upload: the bar, how much arrived of how much, the speed and the
    // time left after the clock has moved on; a failed upload its reason.
    void rowShowsTheUpload_data()
    {
        // QTest compares the type of each value with its column, which is why the rows write 0ll
        // and not 0, and wrap known lengths in std::optional.
        QTest::addColumn<std::optional<qint64>>("length");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("detail");
        // -1: a moving bar, for a body of unknown length.
        QTest::addColumn<int>("permille");
        const std::optional<qint64> unknown;
        QTest::newRow("nothing arrived yet") << std::optional(10 * mebibyte) << 0ll << 0ll
                                             << QString() << QStringLiteral("0 B of 10.0 MB") << 0;
        // 4 MB in 2 seconds is 2 MB/s, so the other 6 MB need 3 seconds; 4 of 10 is 400 permille.
        QTest::newRow("two fifths in two seconds")
            << std::optional(10 * mebibyte) << 4 * mebibyte << 2000ll << QString()
            << QStringLiteral("4.0 MB of 10.0 MB · 2.0 MB/s · 3 s left") << 400;
        // 1014 MB remain at 1 MB/s: 1014 seconds, or 16.9 minutes, shown as 17. The bar's share,
        // 10 * 1000 / 1024 = 9.77, is cut to 9.
        QTest::newRow("minutes left")
            << std::optional(1024 * mebibyte) << 10 * mebibyte << 10000ll << QString()
            << QStringLiteral("10.0 MB of 1.0 GB · 1.0 MB/s · 17 min left") << 9;
        // 4095 MB remain at half a megabyte a second: 8190 seconds, or 136.5 minutes, shown as 2 h
        // 17 min. One part in 4096 is under one permille, so the bar stays at 0.
        QTest::newRow("hours left")
            << std::optional(4096 * mebibyte) << mebibyte << 2000ll << QString()
            << QStringLiteral("1.0 MB of 4.0 GB · 512.0 KB/s · 2 h 17 min left") << 0;
        QTest::newRow("all there, being saved")
            << std::optional(10 * mebibyte) << 10 * mebibyte << 5000ll << QString()
            << QStringLiteral("10.0 MB of 10.0 MB · 2.0 MB/s · 0 s left") << 1000;
        // Without a total there is no share and no time left, only the amount and the speed.
        QTest::newRow("unknown length") << unknown << 3 * mebibyte << 2000ll << QString()
                                        << QStringLiteral("3.0 MB · 1.5 MB/s") << -1;
        // The last column is not used here, as the test returns before it looks at a bar.
        QTest::newRow("failed") << std::optional(10 * mebibyte) << 4 * mebibyte << 2000ll
                                << QStringLiteral("Larger than the 1024 MB limit")
                                << QStringLiteral("Larger than the 1024 MB limit") << 0;
    }
    void rowShowsTheUpload()
    {
        QFETCH(std::optional<qint64>, length);
        QFETCH(qint64, received);
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, failure);
        QFETCH(QString, detail);
        QFETCH(int, permille);
        Fixture fixture;
        IncomingTransfers::Upload upload = fixture.begin(QStringLiteral("Beach day.mov"), length);
        upload.setReceived(received);
        if (!failure.isEmpty())
            upload.fail(failure);
        // The bytes were reported at the starting time; moving the clock before the row is drawn
        // is what gives the speed its elapsed time.
        fixture.clock.set(later(fixture.clock.now(), elapsedMs));
        fixture.settle();

        QCOMPARE(fixture.rows().size(), 1);
        QWidget* row = fixture.rows().constFirst();
        QCOMPARE(textOf(row, QStringLiteral("transfer_name")), QStringLiteral("Beach day.mov"));
        QCOMPARE(textOf(row, QStringLiteral("transfer_detail")), detail);
        auto* bar = visible<QProgressBar>(row, QStringLiteral("transfer_progress"));
        auto* cancel = button(row, QStringLiteral("Cancel"));
        if (!failure.isEmpty()) {
            QVERIFY(!bar);
            QVERIFY(!cancel);
            QVERIFY(showsText(row, QStringLiteral("Failed")));
            return;
        }
        QVERIFY(bar);
        QVERIFY(cancel);
        QVERIFY(!showsText(row, QStringLiteral("Failed")));
        if (permille < 0) {
            // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator instead
            // of a share.
            QCOMPARE(bar->maximum(), 0);
        } else {
            QCOMPARE(bar->maximum(), 1000);
            QCOMPARE(bar->value(), permille);
            // Whole-number division drops the last digit: 9 permille reads "0%", 400 reads "40%".
            QCOMPARE(bar->text(), QStringLiteral("%1%").arg(permille / 10));
        }
    }

    // The device screen shows the uploads of its own phone, newest first, above its files;
    // saved ones leave, failed ones stay.
    void sectionShowsThisPhonesUploads()
    {
        Fixture fixture;
        QVERIFY(!visible(fixture.layout, QStringLiteral("incoming_transfers")));
        IncomingTransfers::Upload first = fixture.begin(QStringLiteral("first.jpg"), 100);
        // Started between two of Jane's uploads, so it would show up in the middle of her list if
        // rows were not kept apart by phone.
        IncomingTransfers::Upload other = fixture.begin(QStringLiteral("tab.jpg"), 100, tabId);
        IncomingTransfers::Upload second = fixture.begin(QStringLiteral("second.jpg"), 100);
        IncomingTransfers::Upload third = fixture.begin(QStringLiteral("third.pdf"), 100);
        fixture.settle();
        QCOMPARE(fixture.rowNames(),
                 QStringList({QStringLiteral("third.pdf"), QStringLiteral("second.jpg"),
                              QStringLiteral("first.jpg")}));
        QWidget* section = visible(fixture.layout, QStringLiteral("incoming_transfers"));
        QVERIFY(section);
        const QWidget* files = fixture.layout->findChild<QWidget*>(QStringLiteral("no_transfers"));
        QVERIFY(files);
        // Both edges are mapped to the layout's coordinates, because positions relative to
        // different parents cannot be compared.
        QVERIFY(section->mapTo(fixture.layout, QPoint(0, section->height())).y()
                <= files->mapTo(fixture.layout, QPoint()).y());

        second.finish();
        first.fail(QStringLiteral("The connection was lost"));
        fixture.settle();
        QCOMPARE(fixture.rowNames(),
                 QStringList({QStringLiteral("third.pdf"), QStringLiteral("first.jpg")}));

        // This upload began while Jane's screen was open, so the newly opened screen has to pick
        // up one already running.
        fixture.select(tab);
        QCOMPARE(fixture.rowNames(), QStringList {QStringLiteral("tab.jpg")});
        other.finish();
        fixture.settle();
        QVERIFY(fixture.rows().isEmpty());
        QVERIFY(!visible(fixture.layout, QStringLiteral("incoming_transfers")));
    }

    // Cancel cuts the upload's connection once, and the row stays with the reason, marked as
    // cancelled in grey rather than failed in red: the user chose it.
    void cancelButtonCutsTheUpload()
    {
        Fixture fixture;
        IncomingTransfers::Upload upload = fixture.begin(QStringLiteral("video.mp4"), 1000);
        upload.setReceived(300);
        fixture.settle();
        QAbstractButton* cancel = button(fixture.rows().constFirst(), QStringLiteral("Cancel"));
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(fixture.aborts, 1);
        QVERIFY(upload.cancelled());
        fixture.settle();
        QWidget* row = fixture.rows().constFirst();
        QCOMPARE(textOf(row, QStringLiteral("transfer_detail")),
                 QStringLiteral("Cancelled on this computer"));
        QVERIFY(!button(row, QStringLiteral("Cancel")));
        QVERIFY(showsText(row, QStringLiteral("Cancelled")));
        QVERIFY(!showsText(row, QStringLiteral("Failed")));
        const auto* detail = row->findChild<QWidget*>(QStringLiteral("transfer_detail"));
        QCOMPARE(detail->palette().color(QPalette::WindowText), theme::mutedText());
    }

    // The sidebar says which phones are sending, and how many files, while they do.
    void sidebarSaysWhoIsSending()
    {
        Fixture fixture;
        const auto status = [&](const QString& name) {
            return statusOf(fixture.layout, name);
        };
        QCOMPARE(status(jane), QStringLiteral("Online now"));
        std::vector<IncomingTransfers::Upload> uploads;
        uploads.push_back(fixture.begin(QStringLiteral("a.jpg"), 100));
        uploads.push_back(fixture.begin(QStringLiteral("b.jpg"), std::nullopt));
        uploads.push_back(fixture.begin(QStringLiteral("c.jpg"), 100, tabId));
        fixture.settle();
        QCOMPARE(status(jane), QStringLiteral("Receiving 2 files…"));
        QCOMPARE(status(tab), QStringLiteral("Receiving 1 file…"));

        uploads.at(0).fail(QStringLiteral("The connection was lost"));
        uploads.at(2).finish();
        fixture.settle();
        QCOMPARE(status(jane), QStringLiteral("Receiving 1 file…"));
        QCOMPARE(status(tab), QStringLiteral("Never connected"));

        // A window built anew while a phone sends says so from the start.
        delete fixture.layout;
        fixture.layout = fixture.showLayout();
        fixture.layout->show();
        QCOMPARE(status(jane), QStringLiteral("Receiving 1 file…"));
        uploads.at(1).finish();
        fixture.settle();
        QCOMPARE(status(jane), QStringLiteral("Online now"));
    }
};

QTEST_MAIN(TestIncomingTransferList)
#include "test_incoming_transfer_list.moc"
