#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/sidebar/desktop_sidebar.h"
#include "screens/desktop/widgets/status_dot.h"
#include "screens/desktop/widgets/tinted_shape.h"
#include "support/screen_fixture.h"

#include <QMenu>
#include <QToolButton>

using namespace tessaril;
using namespace tessaril::test;

namespace {

// A sidebar in a window, over a clock that stands at 14 March 2025, 09:26:53.
struct SidebarFixture
{
    // Declared first because the sidebar is built with it. Members are destroyed in reverse order,
    // so the clock also outlives the window and the sidebar in it.
    FakeClock clock;
    QWidget window;
    // The window is the Qt parent and deletes the sidebar, so nothing here does.
    DesktopSidebar* sidebar = new DesktopSidebar(clock, &window);
    QList<PairedDevice> renamed;
    QList<PairedDevice> deleted;
    QList<PairedDevice> selected;

    SidebarFixture()
    {
        window.setPalette(theme::lightPalette());
        window.resize(DesktopSidebar::fixedWidth, 600);
        // No layout manages this window, so the sidebar gets its size by hand. Tests rely on the
        // 600 pixel height when they park the pointer at y = 590.
        sidebar->resize(window.size());
        // The sidebar doubles as the context object, so each connection ends with it. The lambdas
        // write into this fixture, which therefore has to stay at one address.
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

    QList<QWidget*> show(const QList<PairedDevice>& devices, DesktopNav nav = DesktopNav::pairNew,
                         const std::optional<QString>& selectedId = std::nullopt)
    {
        sidebar->setDevices(devices);
        sidebar->setSelection(nav, selectedId);
        return allVisible(sidebar, QStringLiteral("device_item"));
    }

    // A negative argument gives a time ahead of the clock: ago(-3600) is 10:26:53 on the same day.
    LocalDateTime ago(qint64 seconds) const
    {
        return LocalDateTime::fromMicrosecondsSinceEpoch(clock.now().toMicrosecondsSinceEpoch()
                                                         - seconds * 1'000'000);
    }
};

// Leaving out the time makes a phone that has never connected.
PairedDevice phone(const QString& id, const std::optional<LocalDateTime>& lastSeen = std::nullopt)
{
    return {id, QStringLiteral("Phone ") + id, 0, std::nullopt, lastSeen};
}

// Uses findChild() rather than visible(), because the tests also need the button while it is
// hidden.
QToolButton* menuButton(QWidget* entry)
{
    return entry->findChild<QToolButton*>(QStringLiteral("device_menu_button"));
}

} // namespace

class TestDeviceListItem : public QObject
{
    Q_OBJECT

private slots:
    // Pins the two-minute edge: 119 seconds still counts as online, while 120 shows the time
    // instead, 09:26:53 less two minutes, which is 09:24:53 cut to the minute.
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
        // 9 days, 19 minutes and 53 seconds before the fixture's time is 5 March, 09:07:00. Month
        // and day are written without a leading zero, the hour with one.
        QTest::newRow("seen on 5 March")
            << qint64((9 * 24 * 60 + 19) * 60 + 53) << "3/5 · 09:07" << false;
    }
    void status()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        QFETCH(bool, online);
        SidebarFixture fixture;
        // Since -1 marks a missing time, a data row cannot use it to mean one second ahead.
        const std::optional<LocalDateTime> lastSeen
            = secondsAgo == -1 ? std::nullopt : std::optional(fixture.ago(secondsAgo));
        const QList<QWidget*> entries = fixture.show({phone(QStringLiteral("a"), lastSeen)});
        QCOMPARE(entries.size(), 1);

        const QLabel* status = visible<QLabel>(entries.first(), QStringLiteral("device_status"));
        QVERIFY(status);
        QCOMPARE(status->text(), text);
        // Label and dot take their colours from separate theme entries, so each is compared with
        // its own pair.
        QCOMPARE(status->palette().color(QPalette::WindowText),
                 online ? theme::success : theme::mutedText);
        QCOMPARE(visible<StatusDot>(entries.first(), QStringLiteral("device_dot"))->colour(),
                 online ? theme::successDot : theme::offlineDot);
    }

    // "Online now" ends by itself: the statuses are worked out again on the sidebar's own timer,
    // with nothing new from the layout.
    void statusAgesWithoutNewState()
    {
        SidebarFixture fixture;
        // Short enough for many refreshes to fit into the two-second wait below.
        fixture.sidebar->setStatusRefreshInterval(std::chrono::milliseconds(20));
        const QList<QWidget*> entries = fixture.show(
            {phone(QStringLiteral("a"), fixture.ago(90)), phone(QStringLiteral("b"))});
        QCOMPARE(entries.size(), 2);
        // This pointer is read again after the clock has moved, so a refresh has to update the row
        // in place, not replace it.
        const QLabel* status = visible<QLabel>(entries.first(), QStringLiteral("device_status"));
        QCOMPARE(status->text(), QStringLiteral("Online now"));

        // The phone was 90 seconds old; 60 more make 150, past the 120-second edge. Its last-seen
        // time is still 09:25:23, hence 09:25 in the text.
        fixture.clock.set(LocalDateTime::fromMicrosecondsSinceEpoch(
            fixture.clock.now().toMicrosecondsSinceEpoch() + 60LL * 1'000'000));
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("3/14 · 09:25"), 2000);
        QCOMPARE(status->palette().color(QPalette::WindowText), theme::mutedText);
        QCOMPARE(visible<StatusDot>(entries.first(), QStringLiteral("device_dot"))->colour(),
                 theme::offlineDot);
        QCOMPARE(visible<QLabel>(entries.last(), QStringLiteral("device_status"))->text(),
                 QStringLiteral("Never connected"));
    }

    void avatarColoursFollowThePosition()
    {
        SidebarFixture fixture;
        const QList<QWidget*> entries = fixture.show(
            {phone(QStringLiteral("a")), phone(QStringLiteral("b")), phone(QStringLiteral("c")),
             phone(QStringLiteral("d")), phone(QStringLiteral("e"))});
        // Four colours serve five phones, so the fifth starts again with the first one's.
        const QList<QColor> expected
            = {QColor(0x3B, 0x59, 0x98), QColor(0x2D, 0x8A, 0x56), QColor(0x37, 0x41, 0x51),
               QColor(0x6D, 0x28, 0xD9), QColor(0x3B, 0x59, 0x98)};
        QCOMPARE(entries.size(), expected.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            QWidget* avatar = entries.at(i)->findChild<QWidget*>(QStringLiteral("device_avatar"));
            QVERIFY(avatar);
            // Reads the colour from a rendered image, so the check covers what is painted, not a
            // stored value.
            const QImage image = avatar->grab().toImage();
            // Left of the phone symbol, inside the rounded square.
            QCOMPARE(image.pixelColor(4, image.height() / 2), expected.at(i));
        }
    }

    // A phone's browser has a globe on its avatar, a phone's app the phone; a row given another
    // device follows it.
    void aBrowserShowsAGlobe()
    {
        SidebarFixture fixture;
        PairedDevice browser = phone(QStringLiteral("b"));
        browser.deviceName = QStringLiteral("iPhone · Safari");
        browser.credentialSha256 = QString(64, QLatin1Char('a'));
        const auto icons = [](const QList<QWidget*>& entries) {
            QList<std::optional<Icon>> found;
            for (QWidget* entry : entries)
                found << entry->findChild<TintedShape*>(QStringLiteral("device_avatar"))->icon();
            return found;
        };
        QCOMPARE(icons(fixture.show({phone(QStringLiteral("a")), browser})),
                 (QList<std::optional<Icon>> {Icon::phone, Icon::globe}));
        QCOMPARE(icons(fixture.show({browser, phone(QStringLiteral("a"))})),
                 (QList<std::optional<Icon>> {Icon::globe, Icon::phone}));
    }

    void menuButtonShowsWhileHoveredOrSelected()
    {
        SidebarFixture fixture;
        QList<QWidget*> entries
            = fixture.show({phone(QStringLiteral("a")), phone(QStringLiteral("b"))},
                           DesktopNav::devices, QStringLiteral("b"));
        QVERIFY(!menuButton(entries.at(0))->isVisible());
        QVERIFY(menuButton(entries.at(1))->isVisible());

        QTest::mouseMove(entries.at(0), QPoint(60, 20));
        QTRY_VERIFY_WITH_TIMEOUT(menuButton(entries.at(0))->isVisible(), 2000);
        QTest::mouseMove(fixture.sidebar, QPoint(100, 590));
        QTRY_VERIFY_WITH_TIMEOUT(!menuButton(entries.at(0))->isVisible(), 2000);

        // The selection is shown only while the devices destination is active.
        entries = fixture.show({phone(QStringLiteral("a")), phone(QStringLiteral("b"))},
                               DesktopNav::settings, QStringLiteral("b"));
        // Phone b is still passed as the selected one here; only the active destination differs
        // from the first state.
        QVERIFY(!menuButton(entries.at(1))->isVisible());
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
        QWidget* entry
            = fixture.show({phone(QStringLiteral("a")), phone(QStringLiteral("b"))}).at(1);
        QTest::mouseMove(entry, QPoint(60, 20));
        QTRY_VERIFY_WITH_TIMEOUT(menuButton(entry)->isVisible(), 2000);
        QTest::mouseClick(menuButton(entry), Qt::LeftButton);

        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        // At the row's top-right corner, reaching to the left.
        QVERIFY(menu->width() >= 120);
        QCOMPARE(menu->geometry().right() + 1, entry->mapToGlobal(QPoint(entry->width(), 0)).x());
        QCOMPARE(menu->y(), entry->mapToGlobal(QPoint()).y());
        QStringList items;
        for (const QAction* action : menu->actions())
            items << action->text();
        QCOMPARE(items, QStringList({QStringLiteral("Rename"), QStringLiteral("Delete")}));
        // "Delete" is drawn in red, "Rename" in the text colour.
        const QImage look = menu->grab().toImage();
        const auto hasInk = [&](const QString& item, const QColor& ink) {
            const QRect row = menu->actionGeometry(menuItem(menu, item));
            for (int y = row.top(); y <= row.bottom(); ++y) {
                for (int x = row.left(); x <= row.right(); ++x) {
                    const QColor pixel = look.pixelColor(x, y);
                    if (qAbs(pixel.red() - ink.red()) + qAbs(pixel.green() - ink.green())
                            + qAbs(pixel.blue() - ink.blue())
                        < 60)
                        return true;
                }
            }
            return false;
        };
        QVERIFY(hasInk(QStringLiteral("Delete"), theme::danger));
        QVERIFY(!hasInk(QStringLiteral("Rename"), theme::danger));
        QVERIFY(hasInk(QStringLiteral("Rename"), theme::text));

        // The pointer leaves the row for the menu; the button stays while the menu is open.
        QTest::mouseMove(fixture.sidebar, QPoint(100, 590));
        QVERIFY(menuButton(entry)->isVisible());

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
        QTRY_VERIFY_WITH_TIMEOUT(!menuButton(entry)->isVisible(), 2000);

        // The menu opens again, as often as asked.
        QTest::mouseMove(entry, QPoint(60, 20));
        QTRY_VERIFY_WITH_TIMEOUT(menuButton(entry)->isVisible(), 2000);
        QTest::mouseClick(menuButton(entry), Qt::LeftButton);
        QVERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        QApplication::activePopupWidget()->close();
    }

    void clickingTheRowSelectsItsPhone()
    {
        SidebarFixture fixture;
        QWidget* entry
            = fixture.show({phone(QStringLiteral("a")), phone(QStringLiteral("b"))}).at(1);
        QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(60, 20));
        QCOMPARE(fixture.selected.size(), 1);
        QCOMPARE(fixture.selected.first().id, QStringLiteral("b"));
    }

    void aLongNameIsCutAndTheStatusStays()
    {
        SidebarFixture fixture;
        PairedDevice device = phone(QStringLiteral("a"));
        device.deviceName = QString(200, QLatin1Char('W'));
        QWidget* entry = fixture.show({device}).constFirst();
        const QLabel* name = visible<QLabel>(entry, QStringLiteral("device_name"));
        // The label keeps all 200 characters as its text, so the cut concerns only the room it
        // takes in the row.
        QCOMPARE(name->text(), device.deviceName);
        QVERIFY(name->geometry().right() < menuButton(entry)->geometry().left());
        QVERIFY(visible<QLabel>(entry, QStringLiteral("device_status")));
        // The row stays 24 pixels narrower than the sidebar; a long name must not widen it.
        QCOMPARE(entry->width(), fixture.sidebar->width() - 24);
    }
};

QTEST_MAIN(TestDeviceListItem)
#include "test_device_list_item.moc"
