// The sidebar's list of paired phones: what each row shows, its menu, and how it copes with
// hundreds of phones.

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/sidebar/desktop_sidebar.h"
#include "screens/desktop/widgets/tinted_shape.h"
#include "screens/sidebar_rows.h"
#include "support/screen_fixture.h"

#include <QAccessible>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>

using namespace tessaril;
using namespace tessaril::test;
using namespace Qt::StringLiterals;

namespace {

// A sidebar in a window, over a clock that stands at 14 March 2025, 09:26:53.
struct SidebarFixture
{
    FakeClock clock;
    QWidget window;
    DesktopSidebar* sidebar = new DesktopSidebar(clock, &window);
    QList<PairedDevice> renamed;
    QList<PairedDevice> deleted;
    QList<PairedDevice> selected;

    SidebarFixture()
    {
        theme::setScheme(theme::Scheme::light);
        window.resize(DesktopSidebar::fixedWidth, 600);
        sidebar->resize(window.size());
        QObject::connect(sidebar, &DesktopSidebar::renameDevice, sidebar,
                         [this](const PairedDevice& device) { renamed << device; });
        QObject::connect(sidebar, &DesktopSidebar::deleteDevice, sidebar,
                         [this](const PairedDevice& device) { deleted << device; });
        QObject::connect(sidebar, &DesktopSidebar::selectDevice, sidebar,
                         [this](const PairedDevice& device) { selected << device; });
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("the window was not shown");
    }

    // Shows `devices`, `selectedId` marked while `nav` is the devices destination, and says
    // which rows the list shows.
    QStringList show(const QList<PairedDevice>& devices, DesktopNav nav = DesktopNav::pairNew,
                     const std::optional<QString>& selectedId = std::nullopt)
    {
        sidebar->setDevices(devices);
        sidebar->setSelection(nav, selectedId);
        return listedDevices(sidebar);
    }

    DeviceList* list() const { return deviceList(sidebar); }

    // The list as drawn now.
    QImage look() const { return list()->viewport()->grab().toImage(); }

    LocalDateTime ago(qint64 seconds) const
    {
        return LocalDateTime::fromMicrosecondsSinceEpoch(clock.now().toMicrosecondsSinceEpoch()
                                                         - seconds * 1'000'000);
    }
};

PairedDevice phone(const QString& id, const std::optional<LocalDateTime>& lastSeen = std::nullopt)
{
    return {id, QStringLiteral("Phone ") + id, 0, std::nullopt, lastSeen};
}

QList<PairedDevice> phones(int count)
{
    QList<PairedDevice> result;
    for (int i = 0; i < count; ++i)
        result << phone(QString::number(i));
    return result;
}

// Whether `image` has, inside `box`, a pixel within a small distance of `ink`.
bool hasInk(const QImage& image, const QRect& box, const QColor& ink)
{
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (qAbs(pixel.red() - ink.red()) + qAbs(pixel.green() - ink.green())
                    + qAbs(pixel.blue() - ink.blue())
                < 60)
                return true;
        }
    }
    return false;
}

} // namespace

class TestDeviceList : public QObject
{
    Q_OBJECT

private slots:
    void status_data()
    {
        QTest::addColumn<qint64>("secondsAgo"); // -1: never seen
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("online");

        QTest::newRow("never connected") << qint64(-1) << "Never connected" << false;
        QTest::newRow("seen 30 seconds ago") << qint64(30) << "Online now" << true;
        QTest::newRow("seen 1:59 ago") << qint64(119) << "Online now" << true;
        QTest::newRow("seen exactly 2:00 ago") << qint64(120) << "3/14 · 09:24" << false;
        QTest::newRow("seen in the future") << qint64(-3600) << "Online now" << true;
        QTest::newRow("seen on 5 March")
            << qint64((9 * 24 * 60 + 19) * 60 + 53) << "3/5 · 09:07" << false;
    }
    void status()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        QFETCH(bool, online);
        SidebarFixture fixture;
        const std::optional<LocalDateTime> lastSeen
            = secondsAgo == -1 ? std::nullopt : std::optional(fixture.ago(secondsAgo));
        const PairedDevice device = phone(QStringLiteral("a"), lastSeen);
        QCOMPARE(fixture.show({device}), QStringList {device.deviceName});

        QCOMPARE(statusOf(fixture.sidebar, device.deviceName), text);
        // The status is drawn green while online, grey otherwise; so is the dot.
        const QModelIndex row = deviceRow(fixture.sidebar, device.deviceName);
        const QImage look = fixture.look();
        const QRect status = fixture.list()->statusRect(row);
        QVERIFY(hasInk(look, status, online ? theme::success() : theme::mutedText()));
        QVERIFY(!hasInk(look, status, online ? theme::mutedText() : theme::success()));
        QCOMPARE(look.pixelColor(fixture.list()->dotRect(row).center()),
                 online ? theme::successDot() : theme::offlineDot());
    }

    // "Online now" ends by itself: the statuses are worked out again on the sidebar's own timer,
    // with nothing new from the layout.
    void statusAgesWithoutNewState()
    {
        SidebarFixture fixture;
        fixture.sidebar->setStatusRefreshInterval(std::chrono::milliseconds(20));
        fixture.show({phone(QStringLiteral("a"), fixture.ago(90)), phone(QStringLiteral("b"))});
        QCOMPARE(statusOf(fixture.sidebar, u"Phone a"_s), QStringLiteral("Online now"));

        fixture.clock.set(LocalDateTime::fromMicrosecondsSinceEpoch(
            fixture.clock.now().toMicrosecondsSinceEpoch() + 60LL * 1'000'000));
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(fixture.sidebar, u"Phone a"_s),
                                  QStringLiteral("3/14 · 09:25"), 2000);
        const QModelIndex row = deviceRow(fixture.sidebar, u"Phone a"_s);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.look().pixelColor(fixture.list()->dotRect(row).center()),
                                  theme::offlineDot(), 2000);
        QCOMPARE(statusOf(fixture.sidebar, u"Phone b"_s), QStringLiteral("Never connected"));
    }

    void avatarColoursFollowThePosition()
    {
        SidebarFixture fixture;
        fixture.show(phones(5));
        const QList<QColor> expected
            = {QColor(0x3B, 0x59, 0x98), QColor(0x2D, 0x8A, 0x56), QColor(0x37, 0x41, 0x51),
               QColor(0x6D, 0x28, 0xD9), QColor(0x3B, 0x59, 0x98)};
        const QImage look = fixture.look();
        for (int i = 0; i < expected.size(); ++i) {
            const QRect avatar = fixture.list()->avatarRect(fixture.list()->model()->index(i, 0));
            // Left of the phone symbol, inside the rounded square.
            QCOMPARE(look.pixelColor(avatar.left() + 4, avatar.center().y()), expected.at(i));
        }

        // The phones below one that goes move up, and take the colours of their new places.
        fixture.sidebar->removeDevice(QStringLiteral("1"));
        const QRect second = fixture.list()->avatarRect(fixture.list()->model()->index(1, 0));
        QCOMPARE(fixture.look().pixelColor(second.left() + 4, second.center().y()), expected.at(1));
    }

    // A phone's browser has a globe on its avatar, a phone's app the phone, drawn as the avatar
    // widget of the other screens draws them; a row given another device follows it.
    void aBrowserShowsAGlobe()
    {
        SidebarFixture fixture;
        PairedDevice browser = phone(QStringLiteral("b"));
        browser.deviceName = QStringLiteral("iPhone · Safari");
        browser.credentialSha256 = QString(64, QLatin1Char('a'));
        const auto looksLike = [&](int row, Icon icon) {
            TintedShape reference(9);
            reference.setFill(DeviceListModel::accentColorAt(row));
            reference.setIcon(icon, Qt::white, 8);
            reference.resize(34, 34);
            const QImage expected
                = reference.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRect avatar = fixture.list()->avatarRect(fixture.list()->model()->index(row, 0));
            const QImage shown = fixture.look().copy(avatar).convertToFormat(QImage::Format_RGB32);
            // The symbol's square; the rounded corners show what lies behind.
            return shown.copy(7, 7, 20, 20) == expected.copy(7, 7, 20, 20);
        };
        fixture.show({phone(QStringLiteral("a")), browser});
        QVERIFY(looksLike(0, Icon::phone));
        QVERIFY(looksLike(1, Icon::globe));
        QVERIFY(!looksLike(1, Icon::phone));
        fixture.show({browser, phone(QStringLiteral("a"))});
        QVERIFY(looksLike(0, Icon::globe));
        QVERIFY(looksLike(1, Icon::phone));
    }

    void menuButtonShowsWhileHoveredOrSelected()
    {
        SidebarFixture fixture;
        fixture.show({phone(QStringLiteral("a")), phone(QStringLiteral("b"))}, DesktopNav::devices,
                     QStringLiteral("b"));
        QVERIFY(!showsMenuButton(fixture.sidebar, u"Phone a"_s));
        QVERIFY(showsMenuButton(fixture.sidebar, u"Phone b"_s));
        // What is shown is what is drawn: the dots of the button, in grey.
        const auto dotsDrawn = [&](const QString& name) {
            const QRect button = fixture.list()->menuButtonRect(deviceRow(fixture.sidebar, name));
            return hasInk(fixture.look(), button, theme::mutedText());
        };
        QVERIFY(!dotsDrawn(u"Phone a"_s));
        QVERIFY(dotsDrawn(u"Phone b"_s));

        hoverDevice(fixture.sidebar, u"Phone a"_s);
        QTRY_VERIFY_WITH_TIMEOUT(showsMenuButton(fixture.sidebar, u"Phone a"_s), 2000);
        QVERIFY(dotsDrawn(u"Phone a"_s));
        movePointerOffTheList(fixture.sidebar);
        QTRY_VERIFY_WITH_TIMEOUT(!showsMenuButton(fixture.sidebar, u"Phone a"_s), 2000);
        QVERIFY(!dotsDrawn(u"Phone a"_s));

        // The list scrolls under a pointer that stays: the row now under it is the hovered one.
        fixture.show(phones(30));
        hoverDevice(fixture.sidebar, u"Phone 0"_s);
        QVERIFY(showsMenuButton(fixture.sidebar, u"Phone 0"_s));
        fixture.list()->verticalScrollBar()->setValue(3 * 58);
        const auto shownAt = [&](int row) {
            return fixture.list()->menuButtonShown(fixture.list()->model()->index(row, 0));
        };
        QVERIFY(!shownAt(0));
        QVERIFY(shownAt(3));
        movePointerOffTheList(fixture.sidebar);

        // The selection is shown only while the devices destination is active.
        fixture.show({phone(QStringLiteral("a")), phone(QStringLiteral("b"))}, DesktopNav::settings,
                     QStringLiteral("b"));
        QVERIFY(!showsMenuButton(fixture.sidebar, u"Phone b"_s));
    }

    void menu_data()
    {
        QTest::addColumn<QString>("choice"); // empty: dismissed
        QTest::addColumn<int>("renames");
        QTest::addColumn<int>("deletes");
        QTest::newRow("Rename") << "Rename" << 1 << 0;
        QTest::newRow("Delete") << "Delete" << 0 << 1;
        QTest::newRow("dismissed") << "" << 0 << 0;
    }
    void menu()
    {
        QFETCH(QString, choice);
        QFETCH(int, renames);
        QFETCH(int, deletes);
        SidebarFixture fixture;
        fixture.show({phone(QStringLiteral("a")), phone(QStringLiteral("b"))});
        QMenu* menu = openDeviceMenu(fixture.sidebar, u"Phone b"_s);
        QVERIFY(menu);
        // At the row's top-right corner, reaching to the left.
        const QModelIndex row = deviceRow(fixture.sidebar, u"Phone b"_s);
        const QRect rowRect = fixture.list()->visualRect(row);
        const QPoint corner = fixture.list()->viewport()->mapToGlobal(
            QPoint(fixture.list()->viewport()->width(), rowRect.top()));
        QVERIFY(menu->width() >= 120);
        QCOMPARE(menu->geometry().right() + 1, corner.x());
        QCOMPARE(menu->y(), corner.y());
        QStringList items;
        for (const QAction* action : menu->actions())
            items << action->text();
        QCOMPARE(items, QStringList({QStringLiteral("Rename"), QStringLiteral("Delete")}));
        // "Delete" is drawn in red, "Rename" in the text colour.
        const QImage look = menu->grab().toImage();
        const auto itemHasInk = [&](const QString& item, const QColor& ink) {
            return hasInk(look, menu->actionGeometry(menuItem(menu, item)), ink);
        };
        QVERIFY(itemHasInk(QStringLiteral("Delete"), theme::danger()));
        QVERIFY(!itemHasInk(QStringLiteral("Rename"), theme::danger()));
        QVERIFY(itemHasInk(QStringLiteral("Rename"), theme::text()));

        // The pointer leaves the row for the menu; the button stays while the menu is open.
        movePointerOffTheList(fixture.sidebar);
        QVERIFY(showsMenuButton(fixture.sidebar, u"Phone b"_s));

        if (choice.isEmpty()) {
            menu->close();
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() == nullptr, 2000);
        } else {
            chooseFromMenu(menu, choice);
        }

        // The choice is reported once the menu has closed.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.renamed.size() + fixture.deleted.size(),
                                  renames + deletes, 2000);
        QCOMPARE(fixture.renamed.size(), renames);
        QCOMPARE(fixture.deleted.size(), deletes);
        for (const PairedDevice& device : fixture.renamed + fixture.deleted)
            QCOMPARE(device.id, QStringLiteral("b"));
        QVERIFY(fixture.selected.isEmpty());
        movePointerOffTheList(fixture.sidebar);
        QTRY_VERIFY_WITH_TIMEOUT(!showsMenuButton(fixture.sidebar, u"Phone b"_s), 2000);

        // The menu opens again, as often as asked.
        QVERIFY(openDeviceMenu(fixture.sidebar, u"Phone b"_s));
        QApplication::activePopupWidget()->close();
    }

    // A phone that goes while its menu is open takes the menu with it: nothing is chosen for
    // a phone that is no longer listed, or for the one that took its place.
    void aRowThatGoesClosesItsMenu()
    {
        SidebarFixture fixture;
        fixture.show({phone(QStringLiteral("a")), phone(QStringLiteral("b"))});
        QVERIFY(openDeviceMenu(fixture.sidebar, u"Phone a"_s));
        fixture.sidebar->removeDevice(QStringLiteral("a"));
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), 2000);
        QVERIFY(nextTurn());
        QVERIFY(fixture.renamed.isEmpty() && fixture.deleted.isEmpty());
        QCOMPARE(listedDevices(fixture.sidebar), QStringList {u"Phone b"_s});
    }

    void clickingTheRowSelectsItsPhone()
    {
        SidebarFixture fixture;
        fixture.show({phone(QStringLiteral("a")), phone(QStringLiteral("b"))});
        clickDevice(fixture.sidebar, u"Phone b"_s);
        QCOMPARE(fixture.selected.size(), 1);
        QCOMPARE(fixture.selected.first().id, QStringLiteral("b"));
        // A click on the button opens the menu, and opens no phone.
        QVERIFY(openDeviceMenu(fixture.sidebar, u"Phone a"_s));
        QApplication::activePopupWidget()->close();
        QCOMPARE(fixture.selected.size(), 1);
    }

    void aLongNameIsCutAndTheStatusStays()
    {
        SidebarFixture fixture;
        PairedDevice device = phone(QStringLiteral("a"));
        device.deviceName = QString(200, QLatin1Char('W'));
        fixture.show({device});
        const QModelIndex row = deviceRow(fixture.sidebar, device.deviceName);
        const QString shown = fixture.list()->shownName(row);
        QVERIFY2(shown.endsWith(u"…"_s), qPrintable(shown));
        QVERIFY(device.deviceName.startsWith(shown.chopped(1)));
        QVERIFY(fixture.list()->nameRect(row).right() < fixture.list()->menuButtonRect(row).left());
        QVERIFY(hasInk(fixture.look(), fixture.list()->statusRect(row), theme::mutedText()));
        QCOMPARE(fixture.list()->visualRect(row).width(), fixture.sidebar->width() - 24);
    }

    // Hundreds of phones: the list shows them all without a widget for each, follows the changes
    // a row at a time, and opens any of them by click or by keyboard.
    void hundredsOfPhones()
    {
        SidebarFixture fixture;
        fixture.show(phones(1));
        const qsizetype widgetsForOne = fixture.sidebar->findChildren<QWidget*>().size();
        QCOMPARE(fixture.show(phones(500), DesktopNav::devices, QStringLiteral("7")).size(), 500);
        QCOMPARE(fixture.sidebar->findChildren<QWidget*>().size(), widgetsForOne);

        QAbstractItemModel* model = fixture.list()->model();
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        PairedDevice renamed = phone(QStringLiteral("250"));
        renamed.deviceName = QStringLiteral("Kitchen tablet");
        fixture.sidebar->changeDevice(renamed);
        fixture.sidebar->removeDevice(QStringLiteral("499"));
        fixture.sidebar->addDevice(phone(QStringLiteral("new")));
        QCOMPARE(reset.size(), 0);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 250);
        QCOMPARE(changed.first().at(1).value<QModelIndex>().row(), 250);
        const QStringList listed = listedDevices(fixture.sidebar);
        QCOMPARE(listed.size(), 500);
        QCOMPARE(listed.at(250), QStringLiteral("Kitchen tablet"));
        QCOMPARE(listed.last(), QStringLiteral("Phone new"));
        QVERIFY(!listed.contains(QStringLiteral("Phone 499")));
        // The marked phone stayed marked through it all.
        QVERIFY(showsMenuButton(fixture.sidebar, u"Phone 7"_s));

        // The last one, scrolled to, opens with a click.
        clickDevice(fixture.sidebar, u"Phone new"_s);
        QCOMPARE(fixture.selected.size(), 1);
        QCOMPARE(fixture.selected.last().id, QStringLiteral("new"));

        // From the keyboard: the list is entered at the marked phone, and End, Page Up and the
        // arrows move through the rows until Return opens one.
        fixture.list()->setFocus(Qt::TabFocusReason);
        QCOMPARE(fixture.list()->currentIndex().data().toString(), QStringLiteral("Phone 7"));
        QTest::keyClick(fixture.list(), Qt::Key_End);
        QCOMPARE(fixture.list()->currentIndex().row(), 499);
        QTest::keyClick(fixture.list(), Qt::Key_PageUp);
        const int afterPageUp = fixture.list()->currentIndex().row();
        QVERIFY2(afterPageUp < 499 - 2 && afterPageUp > 0,
                 qPrintable(QString::number(afterPageUp)));
        QTest::keyClick(fixture.list(), Qt::Key_Up);
        QVERIFY(fixture.list()->viewport()->rect().contains(
            fixture.list()->visualRect(fixture.list()->currentIndex())));
        QTest::keyClick(fixture.list(), Qt::Key_Return);
        QCOMPARE(fixture.selected.size(), 2);
        QCOMPARE(fixture.selected.last().deviceName,
                 listedDevices(fixture.sidebar).at(afterPageUp - 1));
    }

    // A screen reader finds a list of the phones, each item named by the phone and described by
    // its status, the marked one selected; an item's "Toggle" opens its phone, as Return does,
    // with the keyboard on its row, and leaves the mark where the screen shown puts it.
    void screenReadersHearEachPhone()
    {
        SidebarFixture fixture;
        fixture.show({phone(QStringLiteral("a"), fixture.ago(30)), phone(QStringLiteral("b"))},
                     DesktopNav::devices, QStringLiteral("b"));
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(fixture.list());
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Paired devices"));
        const auto items = [&] {
            QStringList said;
            for (int i = 0; i < list->childCount(); ++i) {
                QAccessibleInterface* item = list->child(i);
                if (item->role() == QAccessible::ListItem)
                    said << item->text(QAccessible::Name) + u" / "_s
                            + item->text(QAccessible::Description)
                            + (item->state().selected ? u" (selected)"_s : QString());
            }
            return said;
        };
        QCOMPARE(
            items(),
            QStringList({u"Phone a / Online now"_s, u"Phone b / Never connected (selected)"_s}));

        QAccessibleInterface* first = list->child(0);
        QVERIFY(first->actionInterface());
        first->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(fixture.selected.size(), 1);
        QCOMPARE(fixture.selected.first().id, QStringLiteral("a"));
        QVERIFY(fixture.list()->hasFocus());
        QCOMPARE(fixture.list()->currentIndex().row(), 0);
        QCOMPARE(
            items(),
            QStringList({u"Phone a / Online now"_s, u"Phone b / Never connected (selected)"_s}));
        // The layout opens it, and the mark follows.
        fixture.sidebar->setSelection(DesktopNav::devices, QStringLiteral("a"));
        QCOMPARE(
            items(),
            QStringList({u"Phone a / Online now (selected)"_s, u"Phone b / Never connected"_s}));
    }
};

QTEST_MAIN(TestDeviceList)
#include "test_device_list.moc"
