#include "screens/desktop/device/device_detail_view.h"
#include "screens/desktop/device/file_list_item.h"
#include "support/screen_fixture.h"

#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>
#include <memory>

using namespace tessaril;
using namespace Qt::StringLiterals;
using namespace tessaril::test;

using Runs = QList<std::pair<QString, bool>>; // text, italic

namespace {

// The heading as it reads: runs of text with whether each is set in italics.
Runs headingRuns(const QString& richText)
{
    // The text is parsed as HTML and judged by the resulting character formats, so the tests don't
    // depend on which tags the heading uses for italics.
    QTextDocument document;
    document.setHtml(richText);
    Runs runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const bool italic = fragment.fragment().charFormat().fontItalic();
            const QString text = fragment.fragment().text();
            // Neighbouring fragments with the same slant are joined, even across blocks, so a run
            // ends only where the italics change. Markup that splits "iPhone" into two italic
            // pieces still gives one run.
            if (!runs.isEmpty() && runs.last().second == italic)
                runs.last().first += text;
            else
                runs.append({text, italic});
        }
    }
    return runs;
}

} // namespace

// These declarations specialise a template at global scope, which is why the unnamed namespace is
// closed before them and opened again after. They must come before the first addColumn or QFETCH
// of either type. The alias also keeps the comma of the pair's type out of the macro's argument.
Q_DECLARE_METATYPE(Runs)
Q_DECLARE_METATYPE(tessaril::Icon)

namespace {

// At 36 characters this is long enough to be shortened on the screen, so tests can tell the shown
// form from the full one.
const QString longId = QStringLiteral("3f9a2c71-1111-4222-8333-444455556666");

// A device screen over the screen fixture, shown in its window once open() makes it.
struct DetailFixture : ScreenFixture
{
    DeviceDetailView* view = nullptr;
    PairedDevice device {longId, QStringLiteral("Jane's iPhone"), 0, std::nullopt, std::nullopt};

    // The screen of `device` as the layout makes it, on a phone chosen in the sidebar.
    void open(std::optional<int> listeningPort = 7777)
    {
        delete view;
        view = show(new DeviceDetailView(device, pairing.settings(), pairing.registry(), history,
                                         clock, launcher, listeningPort));
    }

    QAbstractItemModel* rows() const
    {
        // The result of the lookup is used without a check, so at least one transfer must have
        // been drawn. With an empty history the list is not visible, and withoutTransfers looks it
        // up directly instead.
        return visible<QListView>(view, QStringLiteral("file_list"))->model();
    }

    // Reads one role from each row, top to bottom. Values that aren't text are converted, so a
    // boolean role gives "true" or "false".
    QStringList rowTexts(int role) const
    {
        QStringList texts;
        QAbstractItemModel* model = rows();
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->index(row, 0).data(role).toString();
        return texts;
    }

    QListView* list() const { return visible<QListView>(view, QStringLiteral("file_list")); }

    QPoint centreOf(int row) const
    {
        // The rectangle is in the viewport's coordinates, so events at this point must be sent to
        // the viewport and not to the list itself.
        return list()->visualRect(list()->model()->index(row, 0)).center();
    }

    // Press, release, the second press that the platform reports as a double-click, release.
    void doubleClick(int row) const
    {
        QWidget* viewport = list()->viewport();
        // The first click is needed: an item view takes a double-click on a row that was not the
        // last one pressed as an ordinary press, and nothing would open.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, centreOf(row));
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, centreOf(row));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, centreOf(row));
    }

    // The row's menu, asked for with the right mouse button (the platform's request, which
    // QTest's clicks do not make).
    QMenu* menuOf(int row) const
    {
        QWidget* viewport = list()->viewport();
        const QPoint at = centreOf(row);
        QTest::mousePress(viewport, Qt::RightButton, {}, at);
        QContextMenuEvent request(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        // sendEvent delivers the request before it returns, so the menu can be picked up two lines
        // below. This relies on the view opening the menu without waiting for it to close.
        QApplication::sendEvent(viewport, &request);
        QTest::mouseRelease(viewport, Qt::RightButton, {}, at);
        // Null if no popup is open or the popup is not a QMenu.
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }

    static QAction* item(QMenu* menu, const QString& text) { return menuItem(menu, text); }

    // A record of this phone whose file carries its own date (milliseconds), or none.
    TransferRecord addDated(const QString& filename, qint64 secondsAgo,
                            std::optional<qint64> fileModified)
    {
        TransferRecord record {QString::number(ago(secondsAgo).toMicrosecondsSinceEpoch()),
                               filename,
                               1,
                               longId,
                               QStringLiteral("Phone"),
                               ago(secondsAgo),
                               QStringLiteral("/home/jane/Downloads/") + filename,
                               fileModified};
        history.addRecord(record);
        return record;
    }

    // Clicks the menu's item `text`.
    static void choose(QMenu* menu, const QString& text) { chooseFromMenu(menu, text); }
};

} // namespace

class TestDeviceDetailView : public QObject
{
    Q_OBJECT

private slots:
    void heading_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Runs>("runs");
        QTest::newRow("owner upright, model in italics")
            << "Jane's iPhone" << Runs {{u"Jane's "_s, false}, {u"iPhone"_s, true}};
        QTest::newRow("typographic apostrophe: all italics")
            << "Jane’s iPhone" << Runs {{u"Jane’s iPhone"_s, true}};
        QTest::newRow("starts with the apostrophe, s and space: all italics")
            << "'s Phone" << Runs {{u"'s Phone"_s, true}};
        QTest::newRow("split at the first of two")
            << "Jane's Bob's Pad" << Runs {{u"Jane's "_s, false}, {u"Bob's Pad"_s, true}};
        QTest::newRow("no possessive: all italics") << "Pixel 8" << Runs {{u"Pixel 8"_s, true}};
        QTest::newRow("markup is shown as text")
            << "Ann's <b>Tab</b>" << Runs {{u"Ann's "_s, false}, {u"<b>Tab</b>"_s, true}};
    }
    void heading()
    {
        QFETCH(QString, name);
        QFETCH(Runs, runs);
        DetailFixture fixture;
        fixture.device.deviceName = name;
        fixture.open();
        QCOMPARE(headingRuns(textOf(fixture.view, QStringLiteral("device_heading"))), runs);
    }

    void metadata_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<qint64>("secondsAgo"); // -1: never seen
        QTest::addColumn<int>("transfers");
        QTest::addColumn<QString>("line");
        QTest::newRow("long identifier, never connected, no transfers")
            << longId << qint64(-1) << 0 << "3f9a2c71... · Never connected · 0 transfers";
        QTest::newRow("identifier of 12 characters, online, one transfer")
            << "abcdefghijkl" << qint64(119) << 1 << "abcdefghijkl · Online now · 1 transfers";
        QTest::newRow("seen exactly two minutes ago")
            << "tab" << qint64(120) << 2 << "tab · Last seen today at 09:24 · 2 transfers";
        QTest::newRow("seen on an earlier day")
            << "tab" << qint64((11 * 24 * 60 + 19) * 60 + 53) << 0
            << "tab · Last seen 3/3 at 09:07 · 0 transfers";
        QTest::newRow("seen in the future")
            << "tab" << qint64(-600) << 0 << "tab · Online now · 0 transfers";
    }
    void metadata()
    {
        QFETCH(QString, id);
        QFETCH(qint64, secondsAgo);
        QFETCH(int, transfers);
        QFETCH(QString, line);
        DetailFixture fixture;
        fixture.device.id = id;
        if (secondsAgo != -1)
            fixture.device.lastSeen = fixture.ago(secondsAgo);
        for (int i = 0; i < transfers; ++i)
            fixture.addRecord(id, QStringLiteral("f%1.txt").arg(i), 1, fixture.ago(i));
        fixture.open();
        QCOMPARE(textOf(fixture.view, QStringLiteral("device_metadata")), line);
    }

    void statisticsAndListAroundMidnight()
    {
        DetailFixture fixture;
        fixture.clock.set(fixture.at(2025, 3, 14, 0, 30));
        fixture.addRecord(longId, QStringLiteral("older.zip"), 1'048'576,
                          fixture.at(2024, 3, 14, 0, 10));
        fixture.addRecord(longId, QStringLiteral("late.jpg"), 1024,
                          fixture.at(2025, 3, 13, 23, 59));
        fixture.addRecord(QStringLiteral("someone-else"), QStringLiteral("other.jpg"), 5,
                          fixture.at(2025, 3, 14, 0, 5));
        fixture.addRecord(longId, QStringLiteral("early.mp3"), 512, fixture.at(2025, 3, 14, 0, 1));
        fixture.open();

        QCOMPARE(textOf(fixture.view, QStringLiteral("received_today_value")), QStringLiteral("1"));
        QCOMPARE(textOf(fixture.view, QStringLiteral("total_transfers_value")),
                 QStringLiteral("3"));
        QCOMPARE(textOf(fixture.view, QStringLiteral("data_received_value")),
                 formatFileSize(1'048'576 + 1024 + 512));
        QCOMPARE(fixture.rowTexts(Qt::DisplayRole),
                 QStringList({u"early.mp3"_s, u"late.jpg"_s, u"older.zip"_s}));
        QCOMPARE(fixture.rowTexts(FileListItem::TimeTextRole),
                 QStringList({u"Today · 00:01"_s, u"Yesterday · 23:59"_s, u"3/14 · 00:10"_s}));
        QCOMPARE(fixture.rowTexts(FileListItem::SizeTextRole),
                 QStringList({u"512 B"_s, u"1.0 KB"_s, u"1.0 MB"_s}));
        QVERIFY(showsText(fixture.view, QStringLiteral("RECENT")));
        QVERIFY(!showsText(fixture.view, QStringLiteral("No transfers yet")));
    }

    void withoutTransfers()
    {
        DetailFixture fixture;
        fixture.open();
        QVERIFY(showsText(fixture.view, QStringLiteral("No transfers yet")));
        QVERIFY(!visible(fixture.view, QStringLiteral("file_list")));
        QCOMPARE(textOf(fixture.view, QStringLiteral("received_today_value")), QStringLiteral("0"));
        QCOMPARE(textOf(fixture.view, QStringLiteral("total_transfers_value")),
                 QStringLiteral("0"));
        QCOMPARE(textOf(fixture.view, QStringLiteral("data_received_value")),
                 QStringLiteral("0 B"));
    }

    void timeText_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QString>("text");
        // Thirty seconds past midnight, so a time one minute before midnight is under two minutes
        // old and still reads "Yesterday".
        const QDateTime justAfterMidnight(QDate(2025, 3, 14), QTime(0, 0, 30));
        QTest::newRow("a minute before midnight")
            << justAfterMidnight << QDateTime(QDate(2025, 3, 13), QTime(23, 59))
            << "Yesterday · 23:59";
        QTest::newRow("just after midnight")
            << justAfterMidnight << QDateTime(QDate(2025, 3, 14), QTime(0, 0, 10))
            << "Today · 00:00";
        QTest::newRow("two days back")
            << justAfterMidnight << QDateTime(QDate(2025, 3, 12), QTime(23, 59)) << "3/12 · 23:59";
        // The year decides that this is not today, although the text leaves the year out.
        QTest::newRow("same day one year back")
            << justAfterMidnight << QDateTime(QDate(2024, 3, 14), QTime(0, 0, 20))
            << "3/14 · 00:00";
        QTest::newRow("single-digit month and day have no leading zero")
            << QDateTime(QDate(2025, 12, 24), QTime(18, 0))
            << QDateTime(QDate(2025, 1, 5), QTime(7, 3)) << "1/5 · 07:03";
        // 24 hours before 00:30 on the night after the clocks went forward is 23:30 on the 29th.
        QTest::newRow("after the change to summer time, yesterday is two dates back")
            << QDateTime(QDate(2025, 3, 31), QTime(0, 30))
            << QDateTime(QDate(2025, 3, 29), QTime(23, 45)) << "Yesterday · 23:45";
        // These two rows hold in a time zone whose clocks go forward on 30 March 2025. That day
        // has 23 hours, so going back 24 hours from 00:30 on the 31st skips it and "Yesterday"
        // names the 29th. In a zone without the change, 24 hours back is 00:30 on the 30th and the
        // two results would be the other way round.
        QTest::newRow("after the change to summer time, the date before is not yesterday")
            << QDateTime(QDate(2025, 3, 31), QTime(0, 30))
            << QDateTime(QDate(2025, 3, 30), QTime(10, 0)) << "3/30 · 10:00";
    }
    void timeText()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, at);
        QFETCH(QString, text);
        QCOMPARE(FileListItem::_timeText(LocalDateTime(at), LocalDateTime(now)), text);
    }

    void extensionTable_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<Icon>("icon");
        QTest::addColumn<QColor>("colour");
        const QColor green(0x22, 0xC5, 0x5E), violet(0x8B, 0x5C, 0xF6), amber(0xF5, 0x9E, 0x0B),
            blue(0x3B, 0x82, 0xF6), indigo(0x63, 0x66, 0xF1), teal(0x14, 0xB8, 0xA6),
            grey(0x9C, 0xA3, 0xAF);
        // Adds one row, with the file name doubling as the row's name in the loops below.
        const auto row = [](const char* name, const char* filename, const char* extension,
                            Icon icon, const QColor& colour) {
            QTest::newRow(name) << QString::fromUtf8(filename) << QString::fromLatin1(extension)
                                << icon << colour;
        };
        // strchr finds the first full stop, which gives the extension only because the names in
        // these loops have just one. "backup.tar.gz" would give "tar.gz", so its row is written
        // out.
        for (const char* name : {"a.jpg", "a.jpeg", "a.png", "a.gif", "a.heic", "a.webp"})
            row(name, name, strchr(name, '.') + 1, Icon::picture, green);
        row("upper case is lowered", "Photo.JPG", "jpg", Icon::picture, green);
        for (const char* name : {"a.mp4", "a.mov", "a.avi", "a.mkv"})
            row(name, name, strchr(name, '.') + 1, Icon::videoCamera, violet);
        row("a.pdf", "a.pdf", "pdf", Icon::pdfPage, amber);
        for (const char* name : {"a.doc", "a.docx", "a.txt", "a.rtf"})
            row(name, name, strchr(name, '.') + 1, Icon::textPage, blue);
        for (const char* name : {"a.zip", "a.rar", "a.7z", "a.tar"})
            row(name, name, strchr(name, '.') + 1, Icon::zippedFolder, indigo);
        row("last extension counts", "backup.tar.gz", "gz", Icon::zippedFolder, indigo);
        for (const char* name : {"a.mp3", "a.wav", "a.aac", "a.m4a"})
            row(name, name, strchr(name, '.') + 1, Icon::musicNote, teal);
        row("unknown extension", "setup.exe", "exe", Icon::blankFile, grey);
        row("no full stop", "README", "", Icon::blankFile, grey);
        row("ends in a full stop", "notes.", "", Icon::blankFile, grey);
        // A leading full stop counts like any other, so the whole rest of the name is the
        // extension. It is an unknown one and gets the plain file icon.
        row("hidden file", ".profile", "profile", Icon::blankFile, grey);
    }
    void extensionTable()
    {
        QFETCH(QString, filename);
        QFETCH(QString, extension);
        QFETCH(Icon, icon);
        QFETCH(QColor, colour);
        QCOMPARE(FileListItem::_extension(filename), extension);
        // The lookups are given the expected extension, already in lower case and without its full
        // stop, and not the file name.
        QCOMPARE(FileListItem::_iconForExtension(extension), icon);
        QCOMPARE(FileListItem::_colorForExtension(extension), colour);
    }

    void aRowShowsItsKindInItsTile()
    {
        DetailFixture fixture;
        fixture.addSavedFile(longId, QStringLiteral("Clip.MOV"), fixture.clock.now());
        fixture.open();
        auto* list = visible<QListView>(fixture.view, QStringLiteral("file_list"));
        const QRect row = list->visualRect(list->model()->index(0, 0));
        const QImage image = list->viewport()->grab(row).toImage();
        // The tile's tint, near its top-left corner, is the violet of videos at 1/8 strength.
        const QColor tint = image.pixelColor(12 + 6, row.height() / 2 - 19 + 2);
        QVERIFY2(tint.blue() > tint.green() + 8 && tint.red() > tint.green(),
                 qPrintable(tint.name()));
    }

    // A click only marks a row. A double-click opens its file, as the menu's "Open" does;
    // "Show in Folder" shows the file in its folder.
    void aRowOpensAndRevealsItsFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("opens");
        QTest::newRow("double-click") << "double-click" << true;
        QTest::newRow("menu: Open") << "Open" << true;
        QTest::newRow("menu: Show in Folder") << "Show in Folder" << false;
    }
    void aRowOpensAndRevealsItsFile()
    {
        QFETCH(QString, how);
        QFETCH(bool, opens);
        DetailFixture fixture;
        const TransferRecord first
            = fixture.addSavedFile(longId, QStringLiteral("first.pdf"), fixture.ago(60));
        fixture.addSavedFile(longId, QStringLiteral("second.pdf"), fixture.ago(30));
        fixture.open();
        QTest::mouseClick(fixture.list()->viewport(), Qt::LeftButton, {}, fixture.centreOf(1));
        QVERIFY(fixture.launcher.openedFiles.isEmpty() && fixture.launcher.revealedFiles.isEmpty());

        if (how == u"double-click"_s) {
            fixture.doubleClick(1);
        } else {
            QMenu* menu = fixture.menuOf(1);
            QVERIFY(menu);
            QCOMPARE(menu->objectName(), QStringLiteral("file_menu"));
            QStringList items;
            for (const QAction* action : menu->actions()) {
                if (!action->isSeparator())
                    items << action->text();
            }
            QCOMPARE(items,
                     QStringList(
                         {u"Open"_s, u"Show in Folder"_s, u"Copy Path"_s, u"Remove from List"_s}));
            DetailFixture::choose(menu, how);
        }
        QCOMPARE(fixture.launcher.openedFiles,
                 opens ? QStringList {first.savedPath} : QStringList());
        QCOMPARE(fixture.launcher.revealedFiles,
                 opens ? QStringList() : QStringList {first.savedPath});
    }

    // A text's row copies the text its file holds (a file's row has no such item: above).
    void aTextsRowCopiesTheText()
    {
        DetailFixture fixture;
        TransferRecord text = fixture.addSavedFile(longId, u"Buy milk.txt"_s, fixture.ago(60));
        writeFile(text.savedPath, "Buy milk\nand Grüße");
        fixture.history.remove(text.id);
        text.kind = TransferRecord::textKind;
        fixture.history.addRecord(text);
        fixture.addSavedFile(longId, u"notes.txt"_s, fixture.ago(30));
        fixture.open();
        QGuiApplication::clipboard()->clear();

        QMenu* textMenu = fixture.menuOf(1);
        QVERIFY(textMenu);
        DetailFixture::choose(textMenu, u"Copy"_s);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"Buy milk\nand Grüße"_s);
    }

    // A file moved or deleted since it arrived shows "Missing": it can be neither opened nor
    // shown in its folder, but its path can still be copied and its record removed.
    void aMissingFileCannotBeOpened()
    {
        DetailFixture fixture;
        const TransferRecord kept
            = fixture.addSavedFile(longId, QStringLiteral("kept.jpg"), fixture.ago(90));
        const TransferRecord gone
            = fixture.addSavedFile(longId, QStringLiteral("gone.jpg"), fixture.ago(60));
        const TransferRecord later
            = fixture.addSavedFile(longId, QStringLiteral("later.jpg"), fixture.ago(30));
        QVERIFY(QFile::remove(gone.savedPath));
        fixture.open();
        QCOMPARE(fixture.rowTexts(Qt::DisplayRole),
                 QStringList({u"later.jpg"_s, u"gone.jpg"_s, u"kept.jpg"_s}));
        QCOMPARE(fixture.rowTexts(FileListItem::MissingRole),
                 QStringList({u"false"_s, u"true"_s, u"false"_s}));
        QCOMPARE(fixture.rowTexts(Qt::AccessibleDescriptionRole),
                 QStringList({u"7 B"_s, u"Missing"_s, u"7 B"_s}));

        QMenu* menu = fixture.menuOf(1);
        QVERIFY(menu);
        QVERIFY(!DetailFixture::item(menu, u"Open"_s)->isEnabled());
        QVERIFY(!DetailFixture::item(menu, u"Show in Folder"_s)->isEnabled());
        QVERIFY(DetailFixture::item(menu, u"Copy Path"_s)->isEnabled());
        QVERIFY(DetailFixture::item(menu, u"Remove from List"_s)->isEnabled());
        menu->close();
        fixture.doubleClick(1);
        fixture.list()->setFocus();
        QTest::keyClick(fixture.list(), Qt::Key_Return);
        QVERIFY(fixture.launcher.openedFiles.isEmpty());

        // A file that goes while the list is shown is found missing when it is asked for.
        QVERIFY(QFile::remove(later.savedPath));
        fixture.doubleClick(0);
        QVERIFY(fixture.launcher.openedFiles.isEmpty());
        QCOMPARE(fixture.rowTexts(FileListItem::MissingRole),
                 QStringList({u"true"_s, u"true"_s, u"false"_s}));
        fixture.doubleClick(2);
        QCOMPARE(fixture.launcher.openedFiles, QStringList {kept.savedPath});
        QVERIFY(fixture.launcher.revealedFiles.isEmpty());
    }

    // The list follows the history a record at a time: a record of this phone added is one row
    // inserted at the top, one removed (by the user, or as the oldest beyond 500) one row
    // removed; the list is never made again, and the statistics follow.
    void theListFollowsTheHistoryRowByRow()
    {
        DetailFixture fixture;
        fixture.addRecord(longId, QStringLiteral("oldest.jpg"), 100, fixture.ago(900));
        for (int i = 1; i < TransferHistoryService::maxRecords; ++i)
            fixture.addRecord(QStringLiteral("other-phone"), QStringLiteral("o%1.jpg").arg(i), 1,
                              fixture.ago(900 - i));
        const TransferRecord middle
            = fixture.addRecord(longId, QStringLiteral("middle.jpg"), 200, fixture.ago(100));
        fixture.open();
        QAbstractItemModel* model = fixture.rows();
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QCOMPARE(fixture.rowTexts(Qt::DisplayRole), QStringList({u"middle.jpg"_s}));

        // The history is full: the newest record pushes the oldest, this phone's, out.
        fixture.addRecord(longId, QStringLiteral("newest.jpg"), 400, fixture.ago(10));
        fixture.addRecord(QStringLiteral("other-phone"), QStringLiteral("not-mine.jpg"), 1,
                          fixture.ago(5));
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(fixture.rowTexts(Qt::DisplayRole),
                 QStringList({u"newest.jpg"_s, u"middle.jpg"_s}));
        QCOMPARE(removed.size(), 0);
        QCOMPARE(textOf(fixture.view, QStringLiteral("total_transfers_value")), u"2"_s);
        QCOMPARE(textOf(fixture.view, QStringLiteral("data_received_value")), u"600 B"_s);

        QVERIFY(fixture.history.remove(middle.id));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().at(1).toInt(), 1);
        QCOMPARE(fixture.rowTexts(Qt::DisplayRole), QStringList({u"newest.jpg"_s}));
        QCOMPARE(textOf(fixture.view, QStringLiteral("total_transfers_value")), u"1"_s);
        QVERIFY(
            textOf(fixture.view, QStringLiteral("device_metadata")).endsWith(u" 1 transfers"_s));
        QCOMPARE(reset.size(), 0);
    }

    // Whether a file is still there is looked at when its row is first shown and when the
    // desktop is asked for it, not to redraw rows that did not change: a file deleted after
    // its row was shown is shown as it was, through files arriving and redraws, until its row
    // is shown anew.
    void aRowIsLookedAtWhenFirstShown()
    {
        DetailFixture fixture;
        const TransferRecord photo
            = fixture.addSavedFile(longId, QStringLiteral("photo.jpg"), fixture.ago(60));
        fixture.open();
        QCOMPARE(fixture.rowTexts(FileListItem::MissingRole), QStringList({u"false"_s}));

        QVERIFY(QFile::remove(photo.savedPath));
        fixture.addSavedFile(longId, QStringLiteral("next.jpg"), fixture.ago(30));
        QTest::mouseClick(button(fixture.view, QStringLiteral("All Files")), Qt::LeftButton);
        fixture.view->setListeningPort(7777);
        QCOMPARE(fixture.rowTexts(Qt::DisplayRole), QStringList({u"next.jpg"_s, u"photo.jpg"_s}));
        QCOMPARE(fixture.rowTexts(FileListItem::MissingRole),
                 QStringList({u"false"_s, u"false"_s}));

        fixture.open();
        QCOMPARE(fixture.rowTexts(FileListItem::MissingRole), QStringList({u"false"_s, u"true"_s}));
    }

    void copyPathPutsThePathOnTheClipboard()
    {
        DetailFixture fixture;
        const TransferRecord record
            = fixture.addSavedFile(longId, QStringLiteral("notes & plans.txt"), fixture.ago(30));
        fixture.open();
        QGuiApplication::clipboard()->clear();
        DetailFixture::choose(fixture.menuOf(0), QStringLiteral("Copy Path"));
        QCOMPARE(QGuiApplication::clipboard()->text(), record.savedPath);
        QVERIFY(showsText(&fixture.window, QStringLiteral("Path copied")));
        QVERIFY(fixture.launcher.openedFiles.isEmpty() && fixture.launcher.revealedFiles.isEmpty());
    }

    // Removing a row forgets the transfer: the row and its count go, the history file is written
    // without it, and the file itself stays.
    void removeFromListForgetsTheTransferAndKeepsTheFile()
    {
        DetailFixture fixture;
        fixture.addSavedFile(longId, QStringLiteral("kept.jpg"), fixture.ago(60));
        const TransferRecord removed
            = fixture.addSavedFile(longId, QStringLiteral("removed.jpg"), fixture.ago(30));
        fixture.history.flush();
        fixture.open();
        DetailFixture::choose(fixture.menuOf(0), QStringLiteral("Remove from List"));

        QCOMPARE(fixture.rowTexts(Qt::DisplayRole), QStringList {u"kept.jpg"_s});
        QCOMPARE(textOf(fixture.view, QStringLiteral("total_transfers_value")), u"1"_s);
        const QString stored = fixture.folder.file(QStringLiteral("transfers.json"));
        QTRY_VERIFY_WITH_TIMEOUT(!readFile(stored).contains("removed.jpg"), 5000);
        QVERIFY(readFile(stored).contains("kept.jpg"));
        QCOMPARE(readFile(removed.savedPath), QByteArray("content"));
        QCOMPARE(LogService::instance().entries().last().message,
                 QStringLiteral("Removed \"removed.jpg\" from the transfer history"));
    }

    // A row dragged into another program carries its file's URL; a missing file cannot be
    // dragged.
    void aDraggedRowCarriesItsFileUrl()
    {
        DetailFixture fixture;
        const TransferRecord present
            = fixture.addSavedFile(longId, QStringLiteral("photo #1.jpg"), fixture.ago(60));
        fixture.addRecord(longId, QStringLiteral("gone.jpg"), 10, fixture.ago(30));
        fixture.open();
        QVERIFY(fixture.list()->dragEnabled());
        QAbstractItemModel* model = fixture.rows();
        const QModelIndex gone = model->index(0, 0);
        const QModelIndex photo = model->index(1, 0);
        QVERIFY(model->flags(photo).testFlag(Qt::ItemIsDragEnabled));
        QVERIFY(!model->flags(gone).testFlag(Qt::ItemIsDragEnabled));

        const std::unique_ptr<QMimeData> data(model->mimeData({photo}));
        QVERIFY(data);
        QVERIFY(data->hasFormat(QStringLiteral("text/uri-list")));
        QCOMPARE(data->urls(), QList<QUrl> {QUrl::fromLocalFile(present.savedPath)});
        QVERIFY(!std::unique_ptr<QMimeData>(model->mimeData({gone})));
        // The file stays where it is, whatever the other program would rather do.
        QCOMPARE(model->supportedDragActions(), Qt::CopyAction);
    }

    void fiveHundredTransfersStayLight()
    {
        DetailFixture fixture;
        for (int i = 0; i < TransferHistoryService::maxRecords; ++i)
            fixture.addRecord(longId, QStringLiteral("photo%1.jpg").arg(i), 1000, fixture.ago(i));
        fixture.open();
        QCOMPARE(fixture.rows()->rowCount(), 500);
        QCOMPARE(textOf(fixture.view, QStringLiteral("total_transfers_value")),
                 QStringLiteral("500"));
        // Rows are painted, not built: the screen has as many widgets as with one file.
        QVERIFY(fixture.view->findChildren<QWidget*>().size() < 80);
    }

    void tabsMarkTheChoiceAndShowTheSameList()
    {
        DetailFixture fixture;
        fixture.addRecord(longId, QStringLiteral("a.txt"), 1, fixture.clock.now());
        fixture.open();
        QAbstractButton* recent = button(fixture.view, QStringLiteral("Recent Transfers"));
        QAbstractButton* all = button(fixture.view, QStringLiteral("All Files"));
        QVERIFY(recent->isChecked() && !all->isChecked());
        QTest::mouseClick(all, Qt::LeftButton);
        QVERIFY(!recent->isChecked() && all->isChecked());
        QCOMPARE(fixture.rowTexts(Qt::DisplayRole), QStringList {QStringLiteral("a.txt")});
        // A redraw of the window keeps the choice.
        fixture.view->setListeningPort(7777);
        QVERIFY(all->isChecked());
    }

    // The list goes by arrival until the user chooses the files' own dates; a file without a
    // date goes by its arrival, and files that come and go keep the chosen order.
    void sortByArrivalOrFileDate()
    {
        DetailFixture fixture;
        const qint64 in2019 = QDateTime(QDate(2019, 5, 1), QTime(12, 0)).toMSecsSinceEpoch();
        const qint64 in2020 = QDateTime(QDate(2020, 5, 1), QTime(12, 0)).toMSecsSinceEpoch();
        const qint64 in2021 = QDateTime(QDate(2021, 5, 1), QTime(12, 0)).toMSecsSinceEpoch();
        const TransferRecord a = fixture.addDated(QStringLiteral("a.jpg"), 300, in2020);
        fixture.addDated(QStringLiteral("b.jpg"), 200, std::nullopt);
        fixture.addDated(QStringLiteral("c.jpg"), 100, in2019);
        fixture.open();
        auto* sort = visible<QComboBox>(fixture.view, QStringLiteral("file_sort"));
        QStringList labels;
        for (const QLabel* label : fixture.view->findChildren<QLabel*>()) {
            if (label->buddy() == sort)
                labels << label->text();
        }
        QCOMPARE(labels, QStringList {u"Sort by:"_s});
        QStringList choices;
        for (int i = 0; i < sort->count(); ++i)
            choices << sort->itemText(i);
        QCOMPARE(choices, QStringList({u"Arrival"_s, u"File Date"_s}));
        QCOMPARE(sort->currentText(), u"Arrival"_s);
        QCOMPARE(fixture.rowTexts(Qt::DisplayRole),
                 QStringList({u"c.jpg"_s, u"b.jpg"_s, u"a.jpg"_s}));

        QTest::keyClick(sort, Qt::Key_Down);
        QCOMPARE(sort->currentText(), u"File Date"_s);
        QCOMPARE(fixture.rowTexts(Qt::DisplayRole),
                 QStringList({u"b.jpg"_s, u"a.jpg"_s, u"c.jpg"_s}));

        // A file that arrives takes its date's place, one row inserted there.
        QSignalSpy inserted(fixture.rows(), &QAbstractItemModel::rowsInserted);
        fixture.addDated(QStringLiteral("d.jpg"), 10, in2021);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 1);
        QVERIFY(fixture.history.remove(a.id));
        QCOMPARE(fixture.rowTexts(Qt::DisplayRole),
                 QStringList({u"b.jpg"_s, u"d.jpg"_s, u"c.jpg"_s}));
        QCOMPARE(textOf(fixture.view, QStringLiteral("total_transfers_value")), u"3"_s);

        QTest::keyClick(sort, Qt::Key_Up);
        QCOMPARE(fixture.rowTexts(Qt::DisplayRole),
                 QStringList({u"d.jpg"_s, u"c.jpg"_s, u"b.jpg"_s}));
    }

    void copyPutsTheIdentifierOnTheClipboard()
    {
        DetailFixture fixture;
        fixture.open();
        QAbstractButton* copy
            = visible<QAbstractButton>(fixture.view, QStringLiteral("copy_id_button"));
        QCOMPARE(copy->toolTip(), QStringLiteral("Copy device ID"));
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), longId);
        QVERIFY(showsText(&fixture.window, QStringLiteral("Device ID copied")));
    }

    void repairAsksTheLayoutForThePairScreen()
    {
        DetailFixture fixture;
        fixture.open();
        QSignalSpy repair(fixture.view, &DeviceDetailView::repairRequested);
        QAbstractButton* button
            = visible<QAbstractButton>(fixture.view, QStringLiteral("repair_button"));
        QCOMPARE(button->toolTip(), QStringLiteral("Re-pair this device (keeps its history)"));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(repair.size(), 1);
    }

    void removeAsksThenRemovesAndKeepsTheHistory_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("removed");
        QTest::newRow("Remove") << "Remove" << true;
        QTest::newRow("Cancel") << "Cancel" << false;
    }
    void removeAsksThenRemovesAndKeepsTheHistory()
    {
        QFETCH(QString, answer);
        QFETCH(bool, removed);
        DetailFixture fixture;
        fixture.addDevice(longId, QStringLiteral("Jane's iPhone"));
        fixture.addRecord(longId, QStringLiteral("a.txt"), 1, fixture.clock.now());
        fixture.open();
        QAbstractButton* remove
            = visible<QAbstractButton>(fixture.view, QStringLiteral("remove_button"));
        QCOMPARE(remove->toolTip(), QStringLiteral("Remove device"));
        QTest::mouseClick(remove, Qt::LeftButton);

        QWidget* dialog = modalDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Remove Device"));
        QVERIFY(showsText(
            dialog, QStringLiteral("Remove Jane's iPhone? This device will need to re-pair.")));
        QTest::mouseClick(button(dialog, answer), Qt::LeftButton);

        QCOMPARE(fixture.pairing.getPairedDevices().isEmpty(), removed);
        QCOMPARE(fixture.history.getForDevice(longId).size(), 1);
    }

    void downloadFolder_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("opened");
        QTest::newRow("not set") << ""
                                 << "/home/jane"
                                 << "~/Downloads"
                                 << "/home/jane/Downloads";
        QTest::newRow("inside the home folder") << "/home/jane/Transfers"
                                                << "/home/jane"
                                                << "~/Transfers"
                                                << "/home/jane/Transfers";
        QTest::newRow("home folder in the middle") << "/mnt/home/jane/in"
                                                   << "/home/jane"
                                                   << "/mnt/home/jane/in"
                                                   << "/mnt/home/jane/in";
        QTest::newRow("named like the home folder") << "/home/janet/in"
                                                    << "/home/jane"
                                                    << "/home/janet/in"
                                                    << "/home/janet/in";
        QTest::newRow("outside the home folder") << "/srv/incoming"
                                                 << "/home/jane"
                                                 << "/srv/incoming"
                                                 << "/srv/incoming";
    }
    void downloadFolder()
    {
        QFETCH(QString, setting);
        QFETCH(QString, home);
        QFETCH(QString, shown);
        QFETCH(QString, opened);
        const QByteArray savedHome = qgetenv("HOME");
        qputenv("HOME", home.toUtf8());
        DetailFixture fixture;
        fixture.pairing.setDownloadPath(setting);
        fixture.open();
        QAbstractButton* folder
            = visible<QAbstractButton>(fixture.view, QStringLiteral("download_folder"));
        const QString text = folder->text();
        QTest::mouseClick(folder, Qt::LeftButton);
        qputenv("HOME", savedHome);
        QCOMPARE(text, shown);
        QVERIFY(folder->font().underline());
        QCOMPARE(fixture.launcher.openedFolders, QStringList {opened});
    }
};

// Supplies main with an application object, which widgets need. The .moc file included after it
// holds the meta-object code for the test class, needed here because a class with Q_OBJECT is
// defined in a source file and not in a header.
QTEST_MAIN(TestDeviceDetailView)
#include "test_device_detail_view.moc"
