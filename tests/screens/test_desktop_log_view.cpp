#include "screens/desktop/log/desktop_log_view.h"
#include "screens/desktop/widgets/elided_label.h"
#include "screens/desktop/widgets/time_texts.h"
#include "support/caption_presses.h"
#include "support/fakes.h"
#include "support/screenshot.h"
#include "support/temp_folder.h"
#include "support/wait.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <memory>

using namespace tessaril;
using namespace tessaril::test;
using namespace std::chrono_literals;

namespace {

// A log screen over its own log, a settings file in a temporary folder and fake interfaces.
struct LogFixture
{
    TempDataFolder folder;
    FakeClock clock {LocalDateTime(QDateTime(QDate(2025, 3, 14), QTime(9, 5, 7, 250)))};
    LogService log {&clock};
    FakeNetworkInterfaces network;
    FakeLauncher launcher;
    std::unique_ptr<SettingsPreferencesStore> preferences;
    std::unique_ptr<Settings> desktopSettings;
    std::unique_ptr<DesktopLogView> view;

    explicit LogFixture(const QVariantMap& settings = {})
    {
        const QString ini = folder.file(QStringLiteral("settings.ini"));
        QSettings stored(ini, QSettings::IniFormat);
        for (auto it = settings.begin(); it != settings.end(); ++it)
            stored.setValue(it.key(), it.value());
        stored.sync();
        preferences = std::make_unique<SettingsPreferencesStore>(ini);
        preferences->open();
        desktopSettings = std::make_unique<Settings>(*preferences);
    }

    DesktopLogView& show(bool running = true, std::optional<int> boundPort = 7777,
                         QSize size = {860, 560})
    {
        view = std::make_unique<DesktopLogView>(log, *desktopSettings, running, boundPort, network,
                                                launcher);
        view->resize(size);
        view->show();
        nextTurn();
        return *view;
    }

    // Numbers each message with the entry count read before it is added: three entries in an empty
    // log end in 0, 1 and 2. That lets topMessage() tell rows apart.
    void add(int count, LogLevel level = LogLevel::info)
    {
        for (int i = 0; i < count; ++i)
            log.add(level, QStringLiteral("http"),
                    QStringLiteral("POST /receive 200 entry %1").arg(log.entryCount()));
    }

    // Searches the whole tree below the view, so show() must have run. The result is null when no
    // child has both that name and type T.
    template<typename T = QWidget>
    T* child(const char* name) const
    {
        return view->findChild<T*>(QString::fromLatin1(name));
    }
    QAbstractButton* button(const char* name) const { return child<QAbstractButton>(name); }
    QTableView* table() const { return child<QTableView>("log_table"); }
    QScrollBar* bar() const { return table()->verticalScrollBar(); }
    QString text(const char* name) const { return child<QLabel>(name)->text(); }
    // The parts are called "label" and "value" in more than one status item, so the item is found
    // first and the part only inside it.
    QString statusText(const char* item, const char* part) const
    {
        return child(item)->findChild<QLabel*>(QString::fromLatin1(part))->text();
    }
    // The message of the row at the top of the table.
    QString topMessage() const
    {
        // The point is in viewport coordinates, so a row that is partly scrolled off the top still
        // counts as the top row.
        return table()->indexAt(QPoint(1, 1)).data(LogEntryModel::messageRole).toString();
    }
    // isVisible() is true only while the parents are shown too, so this says nothing before
    // show().
    bool jumpShown() const { return button("jump_to_latest_button")->isVisible(); }
    // Also true when there is nothing to scroll, as value and maximum are then both 0. A test that
    // needs a long table has to check the maximum as well.
    bool atEnd() const { return bar()->value() == bar()->maximum(); }
};

// Whether `image` has a pixel of exactly `colour` inside `area`.
bool hasColour(const QImage& image, const QRect& area, const QColor& colour)
{
    // QRect's bottom() and right() are the last row and column inside the area, hence `<=`.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // Compares the exact colour without alpha. The blended pixels at the edges of smoothed
            // text do not match.
            if (image.pixelColor(x, y).rgb() == colour.rgb())
                return true;
        }
    }
    return false;
}

} // namespace

class TestDesktopLogView : public QObject
{
    Q_OBJECT

private slots:
    void emptyLog()
    {
        LogFixture fixture;
        fixture.show();
        QVERIFY(fixture.child("empty_label")->isVisible());
        QCOMPARE(fixture.text("empty_label"), QStringLiteral("Nothing logged yet"));
        QVERIFY(!fixture.table()->isVisible());
        QCOMPARE(fixture.button("copy_button")->text(), QStringLiteral("Copy"));
        QVERIFY(!fixture.button("copy_button")->isEnabled());
        QVERIFY(!fixture.button("clear_button")->isEnabled());
        // log.init() was not called, so there is no file to reveal, and the footer says that the
        // log is in memory only.
        QVERIFY(!fixture.button("show_file_button")->isEnabled());
        QVERIFY(!fixture.jumpShown());
        QCOMPARE(fixture.text("log_footer"), QStringLiteral("Log is kept in memory only."));
        saveScreenshot(*fixture.view, QStringLiteral("log-empty"));
    }

    void clearThenANewEntry()
    {
        LogFixture fixture;
        // Called before the first entry, so that the three entries added next are written to the
        // file as well.
        fixture.log.init(fixture.folder);
        const QString path = fixture.folder.file(QStringLiteral("tessaril.log"));
        fixture.add(3);
        fixture.show();
        QCOMPARE(fixture.text("log_footer"), QStringLiteral("Also written to ") + path);
        QVERIFY(fixture.button("show_file_button")->isEnabled());
        QCOMPARE(fixture.table()->model()->rowCount(), 3);
        // Too narrow for the whole path, the footer keeps its start and the file's name.
        auto* footer = qobject_cast<ElidedLabel*>(fixture.child("log_footer"));
        QVERIFY(footer);
        // Half the width of the full text forces the label to shorten it, whatever the font.
        footer->resize(footer->fontMetrics().horizontalAdvance(footer->text()) / 2,
                       footer->height());
        const QString shown = footer->shownText();
        QVERIFY2(shown.startsWith(QStringLiteral("Also written to ")) && shown.contains(u'…')
                     && shown.endsWith(QStringLiteral("tessaril.log")),
                 qPrintable(shown));
        // The tooltip keeps the whole path, which is the only place to read it once the label is
        // shortened.
        QCOMPARE(footer->toolTip(), footer->text());

        QTest::mouseClick(fixture.button("clear_button"), Qt::LeftButton);
        QVERIFY(fixture.log.entries().isEmpty());
        QCOMPARE(fixture.table()->model()->rowCount(), 0);
        QVERIFY(fixture.child("empty_label")->isVisible());
        QVERIFY(!fixture.button("copy_button")->isEnabled());
        QVERIFY(!fixture.button("clear_button")->isEnabled());

        // The same view must swap the empty label for the table again and enable its buttons,
        // without being rebuilt.
        fixture.log.warn(QStringLiteral("mdns"), QStringLiteral("after the clear"));
        QVERIFY(fixture.table()->isVisible());
        QCOMPARE(fixture.table()->model()->rowCount(), 1);
        QCOMPARE(fixture.table()->model()->index(0, 0).data(LogEntryModel::messageRole),
                 QVariant(QStringLiteral("after the clear")));
        QVERIFY(fixture.button("copy_button")->isEnabled());
        QVERIFY(fixture.button("clear_button")->isEnabled());

        fixture.log.close();
        const QByteArray file = readFile(path);
        // Three entries from before the clear and one after it make four lines: clearing empties
        // the log in memory but leaves the file's earlier lines in place.
        QCOMPARE(file.count('\n'), 4);
        QVERIFY(file.endsWith("WARN  [mdns] after the clear\n"));
        // A closed file is no longer written, and the screen says so on its next change.
        fixture.log.info(QStringLiteral("app"), QStringLiteral("after close"));
        QCOMPARE(fixture.text("log_footer"), QStringLiteral("Log is kept in memory only."));
        QVERIFY(!fixture.button("show_file_button")->isEnabled());
    }

    void showFileRevealsTheLogFile()
    {
        LogFixture fixture;
        fixture.log.init(fixture.folder);
        fixture.show();
        QTest::mouseClick(fixture.button("show_file_button"), Qt::LeftButton);
        // Comparing the whole list also catches a click that is handed on twice.
        QCOMPARE(fixture.launcher.revealedFiles,
                 QStringList {fixture.folder.file(QStringLiteral("tessaril.log"))});
    }

    void rowsShowTheirColumns()
    {
        LogFixture fixture;
        fixture.log.error(QStringLiteral("server"), QStringLiteral("Failed to start server"));
        fixture.show();
        // The model keeps a whole entry in one cell and gives out its parts by role, so column 0
        // is enough here.
        const QModelIndex row = fixture.table()->model()->index(0, 0);
        const QDateTime time = row.data(LogEntryModel::timeRole).toDateTime();
        QCOMPARE(time, QDateTime(QDate(2025, 3, 14), QTime(9, 5, 7, 250)));
        QCOMPARE(clockSecondsText(time), QStringLiteral("09:05:07"));
        QCOMPARE(row.data(LogEntryModel::levelRole), QVariant(int(LogLevel::error)));
        QCOMPARE(row.data(LogEntryModel::categoryRole), QVariant(QStringLiteral("server")));
        // Without a role the cell gives the complete log line. The level is padded to five
        // characters, so "ERROR" is followed by one space and "WARN" by two.
        QCOMPARE(row.data(),
                 QVariant(QStringLiteral("2025-03-14T09:05:07.250 ERROR [server] Failed to start "
                                         "server")));
    }

    void colourPerLevel_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QColor>("word");
        QTest::addColumn<QColor>("message");
        QTest::newRow("info") << int(LogLevel::info) << QColor(0x9C, 0xA3, 0xAF)
                              << QColor(0x1A, 0x1A, 0x2E);
        QTest::newRow("warn") << int(LogLevel::warn) << QColor(0xB7, 0x79, 0x1F)
                              << QColor(0x8A, 0x5A, 0x0B);
        QTest::newRow("error") << int(LogLevel::error) << QColor(0xC0, 0x39, 0x2B)
                               << QColor(0xC0, 0x39, 0x2B);
    }
    void colourPerLevel()
    {
        QFETCH(int, level);
        QFETCH(QColor, word);
        QFETCH(QColor, message);
        LogFixture fixture;
        // Solid blocks fill their cells, which leaves pixels of the pure text colour for
        // hasColour() to find. Thin smoothed letters might give only blends.
        fixture.log.add(LogLevel(level), QStringLiteral("net"),
                        QStringLiteral("\u2588\u2588\u2588\u2588 solid blocks"));
        fixture.show();
        const QRect row = fixture.table()->visualRect(fixture.table()->model()->index(0, 0));
        // The viewport is grabbed, not the table, because visualRect() counts from the viewport's
        // corner.
        const QImage image = fixture.table()->viewport()->grab().toImage();
        // The level word follows the time's eight characters; the message starts after the
        // category's column.
        const QRect levelArea(row.left() + 70, row.top(), 50, row.height());
        const QRect messageArea(row.left() + 150, row.top(), row.width() - 150, row.height());
        QVERIFY(hasColour(image, levelArea, word));
        QVERIFY(hasColour(image, messageArea, message));
        // The dark colour of an info message must not appear anywhere in a warn or error row. The
        // info row is exempt because its own message uses it.
        QVERIFY(!hasColour(image, row, QColor(0x1A, 0x1A, 0x2E)) || level == int(LogLevel::info));
    }

    void longMessagesWrapInTheirColumn()
    {
        LogFixture fixture;
        fixture.log.info(QStringLiteral("http"), QStringLiteral("short"));
        // The 300 letters have no space to break at, so the text must wrap inside the run, and the
        // newline must start a further line.
        fixture.log.info(QStringLiteral("http"),
                         QStringLiteral("POST /receive 200 saved ") + QString(300, QLatin1Char('x'))
                             + QStringLiteral("\nsecond line"));
        fixture.show();
        const QAbstractItemModel* model = fixture.table()->model();
        const int one = fixture.table()->visualRect(model->index(0, 0)).height();
        const int many = fixture.table()->visualRect(model->index(1, 0)).height();
        // The bound follows the height of a one-line row, so it does not depend on the font: if
        // that row is 24 pixels high, the long one must reach 4 * 18 = 72.
        QVERIFY2(many >= 4 * (one - 6), qPrintable(QStringLiteral("%1 %2").arg(one).arg(many)));
        saveScreenshot(*fixture.view, QStringLiteral("log-wrapped"));
    }

    void followsWithinTheMargin_data()
    {
        QTest::addColumn<int>("above");
        QTest::addColumn<bool>("following");
        QTest::newRow("at the end") << 0 << true;
        QTest::newRow("24 pixels above the end") << 24 << true;
        QTest::newRow("25 pixels above the end") << 25 << false;
        QTest::newRow("far above the end") << 400 << false;
    }
    void followsWithinTheMargin()
    {
        QFETCH(int, above);
        QFETCH(bool, following);
        LogFixture fixture;
        fixture.add(80);
        fixture.show();
        QTRY_VERIFY_WITH_TIMEOUT(fixture.bar()->maximum() > 500 && fixture.atEnd(), 2000);

        fixture.bar()->setValue(fixture.bar()->maximum() - above);
        QCOMPARE(fixture.view->isFollowing(), following);
        QCOMPARE(fixture.jumpShown(), !following);

        // New entries: a following table goes to the new end, a detached one stays put.
        const int value = fixture.bar()->value();
        const int maximum = fixture.bar()->maximum();
        const QString top = fixture.topMessage();
        fixture.add(5, LogLevel::warn);
        // The table makes room for them, and then settles.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.bar()->maximum() > maximum, 2000);
        QVERIFY(nextTurn());
        if (following) {
            QVERIFY(fixture.atEnd());
            QVERIFY(fixture.bar()->value() > value);
        } else {
            QCOMPARE(fixture.bar()->value(), value);
            QCOMPARE(fixture.topMessage(), top);
            QVERIFY(!fixture.atEnd());
            saveScreenshot(*fixture.view, QStringLiteral("log-detached"));

            QTest::mouseClick(fixture.button("jump_to_latest_button"), Qt::LeftButton);
            QVERIFY(fixture.atEnd());
            QVERIFY(fixture.view->isFollowing());
            QVERIFY(!fixture.jumpShown());
        }
    }

    void detachedTableKeepsItsRowsWhenTheOldestLeave()
    {
        LogFixture fixture;
        fixture.add(LogService::maxEntries);
        fixture.show();
        QTRY_VERIFY_WITH_TIMEOUT(fixture.atEnd(), 2000);
        fixture.bar()->setValue(fixture.bar()->maximum() / 2);
        QVERIFY(!fixture.view->isFollowing());
        const QString top = fixture.topMessage();

        fixture.add(20);
        // The table lays the rows out anew.
        QVERIFY(nextTurn());
        QCOMPARE(fixture.table()->model()->rowCount(), LogService::maxEntries);
        QCOMPARE(fixture.topMessage(), top);
        QVERIFY(!fixture.view->isFollowing());
    }

    void followsABurstOneRowAtATime()
    {
        LogFixture fixture;
        fixture.add(LogService::maxEntries - 100);
        fixture.show();
        QTRY_VERIFY_WITH_TIMEOUT(fixture.atEnd(), 2000);
        QSignalSpy resets(fixture.table()->model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(fixture.table()->model(), &QAbstractItemModel::rowsInserted);

        // Five at a time, each group in a turn of the event loop of its own.
        for (int i = 0; i < 300; ++i) {
            fixture.add(1, i % 7 == 0 ? LogLevel::warn : LogLevel::info);
            if (i % 5 == 0)
                QVERIFY(nextTurn());
        }
        QVERIFY(nextTurn());
        QCOMPARE(resets.size(), 0);
        QCOMPARE(inserted.size(), 300);
        QCOMPARE(fixture.table()->model()->rowCount(), LogService::maxEntries);
        QVERIFY(fixture.view->isFollowing());
        QVERIFY(fixture.atEnd());
        const QModelIndex last = fixture.table()->model()->index(LogService::maxEntries - 1, 0);
        QCOMPARE(last.data(LogEntryModel::messageRole).toString(),
                 fixture.log.entries().constLast().message);
        QVERIFY(fixture.table()->viewport()->rect().intersects(fixture.table()->visualRect(last)));
        saveScreenshot(*fixture.view, QStringLiteral("log-following"));
    }

    void statusStrip_data()
    {
        QTest::addColumn<QList<InterfaceAddresses>>("interfaces");
        QTest::addColumn<bool>("listingFails");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("value");
        // Shortens the rows below, most of which need just this one interface with different
        // addresses.
        const auto eth0 = [](const QStringList& addresses) {
            return InterfaceAddresses {QStringLiteral("eth0"), addresses};
        };
        QTest::newRow("one address")
            << QList {eth0({QStringLiteral("192.168.1.20")})} << false << QStringLiteral("IP  ")
            << QStringLiteral("eth0 192.168.1.20");
        // The label is "IP" for exactly one address and "IPs" otherwise, so an empty list takes
        // the plural too.
        QTest::newRow("no address") << QList<InterfaceAddresses>() << false
                                    << QStringLiteral("IPs  ") << QStringLiteral("none");
        QTest::newRow("two addresses on two interfaces")
            << QList {eth0({QStringLiteral("192.168.1.20")}),
                      InterfaceAddresses {QStringLiteral("wlan0"), {QStringLiteral("10.0.0.5")}}}
            << false << QStringLiteral("IPs  ")
            << QStringLiteral("eth0 192.168.1.20   wlan0 10.0.0.5");
        QTest::newRow("link-local never listed")
            << QList {eth0({QStringLiteral("169.254.3.4"), QStringLiteral("192.168.1.20")})}
            << false << QStringLiteral("IP  ") << QStringLiteral("eth0 192.168.1.20");
        // The interface still has an address here, so "none" can come only from the failed
        // listing.
        QTest::newRow("listing fails") << QList {eth0({QStringLiteral("192.168.1.20")})} << true
                                       << QStringLiteral("IPs  ") << QStringLiteral("none");
    }
    void statusStrip()
    {
        QFETCH(QList<InterfaceAddresses>, interfaces);
        QFETCH(bool, listingFails);
        QFETCH(QString, label);
        QFETCH(QString, value);
        // The name reaches the screen from the settings file, by way of the preferences store and
        // the pairing service.
        LogFixture fixture({{QStringLiteral("device_name"), QStringLiteral("Studio")}});
        fixture.network.interfaces = interfaces;
        fixture.network.fails = listingFails;
        // A port other than show()'s default of 7777 proves that the text uses the port passed in.
        fixture.show(true, 7781);
        QCOMPARE(fixture.text("server_status"), QStringLiteral("Server on port 7781"));
        QCOMPARE(fixture.statusText("status_name", "label"), QStringLiteral("Name  "));
        QCOMPARE(fixture.statusText("status_name", "value"), QStringLiteral("Studio"));
        QCOMPARE(fixture.statusText("status_ips", "label"), label);
        QCOMPARE(fixture.statusText("status_ips", "value"), value);
    }

    void statusStripOfAServerThatDidNotStart()
    {
        // The configured port must not turn up in the status: without a bound port the strip says
        // that the server is not running.
        LogFixture fixture({{QStringLiteral("server_port"), 8080}});
        fixture.network.interfaces = {
            {QStringLiteral("eth0"), {QStringLiteral("192.168.1.20"), QStringLiteral("10.1.2.3")}},
            {QStringLiteral("wlp2s0"), {QStringLiteral("172.16.0.9")}}};
        fixture.log.error(QStringLiteral("server"),
                          QStringLiteral("Failed to start server: address in use"));
        fixture.show(false, std::nullopt, QSize(560, 420));
        QCOMPARE(fixture.text("server_status"), QStringLiteral("Server not running"));
        QCOMPARE(fixture.statusText("status_name", "value"), QString());
        // Too narrow for one row, the strip wraps and stays whole.
        QWidget* strip = fixture.child("status_strip");
        // More than twice the height of one item means at least two rows: with items 20 pixels
        // high, the strip must be over 40.
        QVERIFY(strip->height() > fixture.child("status_ips")->height() * 2);
        QVERIFY(strip->rect().contains(fixture.child("status_ips")->geometry()));
        saveScreenshot(*fixture.view, QStringLiteral("log-not-running-narrow"));
    }

    void copyTwiceHalfTheCaptionsTimeApart()
    {
        LogFixture fixture;
        fixture.add(2);
        fixture.show();
        fixture.view->passingCaption = 400ms;
        QGuiApplication::clipboard()->clear();
        QAbstractButton* copy = fixture.button("copy_button");
        QString copied;
        const QStringList seen = captionsOverTwoPresses(copy, 400ms, [&] {
            copied = QGuiApplication::clipboard()->text();
            saveScreenshot(*fixture.view, QStringLiteral("log-copied"));
        });
        QCOMPARE(copied, fixture.log.dump());
        // Three quarters of the time after the second press, only the first press's delay can
        // have ended.
        QCOMPARE(seen,
                 QStringList(
                     {QStringLiteral("Copied"), QStringLiteral("Copied"), QStringLiteral("Copy")}));
    }

    void leavingWhileCopiedChangesNothing()
    {
        LogFixture fixture;
        fixture.add(1);
        fixture.show();
        fixture.view->passingCaption = 50ms;
        QTest::mouseClick(fixture.button("copy_button"), Qt::LeftButton);
        fixture.view.reset();
        fixture.add(3);
        fixture.log.clear();
        QVERIFY(outlast(50ms));
        QCOMPARE(QGuiApplication::clipboard()->text().count(QLatin1Char('\n')), 0);
    }

    void selectedRowsCopyAsLogLines()
    {
        LogFixture fixture;
        fixture.log.info(QStringLiteral("app"), QStringLiteral("first"));
        fixture.log.warn(QStringLiteral("net"), QStringLiteral("second"));
        fixture.log.error(QStringLiteral("http"), QStringLiteral("third"));
        fixture.show();
        QTableView* table = fixture.table();
        // Press on the third row, then shift-click the second: a selection across rows.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(table->model()->index(2, 0)).center());
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          table->visualRect(table->model()->index(1, 0)).center());
        QCOMPARE(table->selectionModel()->selectedRows().size(), 2);
        QGuiApplication::clipboard()->clear();
        table->setFocus();
        QTest::keySequence(table, QKeySequence::Copy);
        // The lines come in table order, not click order: "second" is first although "third" was
        // clicked before it. As in the log's own text, no newline follows the last line.
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("2025-03-14T09:05:07.250 WARN  [net] second\n"
                                "2025-03-14T09:05:07.250 ERROR [http] third"));
        const QList<QAction*> menu = table->actions();
        QCOMPARE(menu.first()->text(), QStringLiteral("Copy"));
        QVERIFY(menu.first()->isEnabled());
        saveScreenshot(*fixture.view, QStringLiteral("log-selection"));
    }
};

// Widgets and the clipboard need a full application object, so this is not the guiless main that
// tests without windows use.
QTEST_MAIN(TestDesktopLogView)
#include "test_desktop_log_view.moc"
