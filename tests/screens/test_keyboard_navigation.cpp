// The window worked with the keyboard alone: where Tab goes, what the arrow keys, Return, Space
// and the menu key do on each screen, and where focus rings show.

#include "screens/desktop/desktop_shell_layout.h"
#include "screens/sidebar_rows.h"
#include "support/screen_fixture.h"

#include <QClipboard>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QShortcut>
#include <QTextDocument>

using namespace tessaril;
using namespace tessaril::test;
using namespace Qt::StringLiterals;

namespace {

const QString janeId = QStringLiteral("3f9a2c71-1111-4222-8333-444455556666");

// What has the keyboard, in the words KeyboardFixture::find() takes.
QString focusName()
{
    QWidget* widget = QApplication::focusWidget();
    if (!widget)
        return QStringLiteral("nothing");
    // The list of phones is one stop; the keyboard is on its current row.
    if (auto* list = qobject_cast<DeviceList*>(widget))
        return u"device:"_s + list->currentIndex().data().toString();
    if (!widget->objectName().isEmpty())
        return widget->objectName();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    return QString::fromLatin1(widget->metaObject()->className());
}

// A window with three phones, the first with three received files, and a few log lines, on a
// computer with two addresses.
struct KeyboardFixture : ScreenFixture
{
    DesktopShellLayout* layout = nullptr;

    explicit KeyboardFixture(bool serverFailed = false)
    {
        network.interfaces = {{QStringLiteral("eth0"), {QStringLiteral("192.168.1.20")}},
                              {QStringLiteral("wlan0"), {QStringLiteral("10.0.0.5")}}};
        addDevice(janeId, QStringLiteral("Jane's iPhone"));
        addDevice(QStringLiteral("pixel-8"), QStringLiteral("Pixel 8"));
        addDevice(QStringLiteral("kitchen-ipad"), QStringLiteral("Kitchen iPad"));
        addSavedFile(janeId, QStringLiteral("oldest.pdf"), ago(300));
        addSavedFile(janeId, QStringLiteral("middle.jpg"), ago(200));
        addSavedFile(janeId, QStringLiteral("newest.zip"), ago(100));
        for (int i = 0; i < 5; ++i)
            log.info(QStringLiteral("app"), QStringLiteral("line %1").arg(i));
        if (serverFailed) {
            serverRunning = false;
            boundPort.reset();
            serverError = QStringLiteral("Address already in use");
        }
        layout = showLayout();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            qWarning("the window did not become active");
    }

    // What the window manager does when a dialog closes; the offscreen platform does not.
    void activateAgain()
    {
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            qWarning("the window did not become active again");
    }

    // Shows a screen the way a mouse user gets there, which leaves no keyboard focus behind.
    void open(const QString& screen)
    {
        if (screen.startsWith(u"device:"_s)) {
            clickDevice(layout, screen.mid(7));
        } else if (!screen.isEmpty()) {
            QTest::mouseClick(button(layout, screen), Qt::LeftButton);
        }
        QCoreApplication::processEvents();
        pressOnHeader();
    }

    // A press of the mouse where it changes nothing, and the pointer left there.
    void pressOnHeader()
    {
        QTest::mouseClick(visible(layout, QStringLiteral("header")), Qt::LeftButton);
    }

    // The list of phones, when it shows the phone `name`: the Tab stop of its rows.
    QWidget* deviceEntry(const QString& name) const
    {
        return deviceRow(layout, name).isValid() ? deviceList(layout) : nullptr;
    }

    // A widget by the words a test uses for it: "device:<name>" for the list with a phone's row, an
    // objectName, or a button's text.
    QWidget* find(const QString& name) const
    {
        if (name.startsWith(u"device:"_s))
            return deviceEntry(name.mid(7));
        if (QWidget* named = visible(layout, name))
            return named;
        return button(layout, name);
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : &window, key, modifiers);
        QCoreApplication::processEvents();
    }

    // Tab until `widget` has the keyboard; false when it is never reached.
    bool tabTo(QWidget* widget)
    {
        for (int i = 0; i < 40 && !widget->hasFocus(); ++i)
            press(Qt::Key_Tab);
        return widget->hasFocus();
    }

    // The Tab stops of the window, starting after the window itself, until the first comes
    // round again.
    QStringList walk(Qt::Key key)
    {
        window.setFocus(Qt::OtherFocusReason);
        QStringList stops;
        for (int i = 0; i < 40; ++i) {
            press(key);
            const QString stop = focusName();
            if (!stops.isEmpty() && stop == stops.first())
                break;
            stops << stop;
        }
        return stops;
    }

    QString shownDevice() const
    {
        const QLabel* heading = visible<QLabel>(layout, QStringLiteral("device_heading"));
        if (!heading)
            return QString();
        QTextDocument document;
        document.setHtml(heading->text());
        return document.toPlainText();
    }
};

QImage look(QWidget* widget)
{
    return widget->grab().toImage();
}

} // namespace

class TestKeyboardNavigation : public QObject
{
    Q_OBJECT

private slots:
    // A ring shows on what the keyboard reached, and goes as soon as the mouse is used, even
    // though the focus stays: no ring lingers beside what the mouse picked.
    void ringsFollowTheKeyboard_data()
    {
        QTest::addColumn<bool>("serverFailed");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("pressAfter"); // where the mouse then presses
        const QString header = QStringLiteral("header");
        QTest::newRow("destination row, then another row clicked") << false << ""
                                                                   << "Settings"
                                                                   << "Log";
        QTest::newRow("phone row") << false << ""
                                   << "device:Jane's iPhone" << header;
        QTest::newRow("banner button") << true << ""
                                       << "open_settings_button" << header;
        QTest::newRow("link button") << false << ""
                                     << "browser_switch" << header;
        QTest::newRow("icon button") << false << "device:Jane's iPhone"
                                     << "copy_id_button" << header;
        QTest::newRow("tab") << false << "device:Jane's iPhone"
                             << "All Files" << header;
        QTest::newRow("file list") << false << "device:Jane's iPhone"
                                   << "file_list" << header;
        QTest::newRow("folder link") << false << "device:Jane's iPhone"
                                     << "download_folder" << header;
        QTest::newRow("switch") << false << "Settings"
                                << "launch_at_login_switch" << header;
        QTest::newRow("save button") << false << "Settings"
                                     << "save_button" << header;
        QTest::newRow("log toolbar") << false << "Log"
                                     << "copy_button" << header;
        QTest::newRow("log table") << false << "Log"
                                   << "log_table" << header;
    }
    void ringsFollowTheKeyboard()
    {
        QFETCH(bool, serverFailed);
        QFETCH(QString, screen);
        QFETCH(QString, target);
        QFETCH(QString, pressAfter);
        KeyboardFixture fixture(serverFailed);
        fixture.open(screen);
        QWidget* widget = fixture.find(target);
        QVERIFY2(widget, qPrintable(target));
        // The window hands its first stop the focus when it opens; without a ring.
        widget->clearFocus();
        const QImage plain = look(widget);

        QVERIFY(fixture.tabTo(widget));
        QVERIFY2(look(widget) != plain, "no ring after Tab");

        QTest::mouseClick(fixture.find(pressAfter), Qt::LeftButton);
        QVERIFY(widget->hasFocus());
        QCOMPARE(look(widget), plain);

        // Back to the keyboard, back to the ring.
        fixture.press(Qt::Key_Tab, Qt::ShiftModifier);
        fixture.press(Qt::Key_Tab);
        QVERIFY(widget->hasFocus());
        QVERIFY2(look(widget) != plain, "no ring after Shift+Tab, Tab");
    }

    // Every action of a screen is a Tab stop, in reading order: the banner, the destinations,
    // the phones (one stop), then the screen from top to bottom; Shift+Tab goes back the same
    // way.
    void tabVisitsEveryAction_data()
    {
        QTest::addColumn<bool>("serverFailed");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QStringList>("stops");
        const QStringList sidebar = {u"Devices"_s, u"Pair New Device"_s, u"Settings"_s, u"Log"_s};
        QTest::newRow("pair screen: the switch to the browser card")
            << false << ""
            << sidebar + QStringList {u"device:Jane's iPhone"_s, u"browser_switch"_s};
        QTest::newRow("pair screen with the error banner")
            << true << ""
            << QStringList {u"open_settings_button"_s} + sidebar
                + QStringList {u"device:Jane's iPhone"_s, u"browser_switch"_s};
        QTest::newRow("the browser card") << false << "No app? Send from the phone's browser"
                                          << sidebar
                + QStringList {u"device:Jane's iPhone"_s, u"browser_switch"_s, u"address_choice"_s,
                               u"browser_link"_s, u"copy_link_button"_s};
        QTest::newRow("device screen, its phone is the list's stop") << false << "device:Pixel 8"
                                                                     << sidebar
                + QStringList {u"device:Pixel 8"_s, u"copy_id_button"_s,   u"repair_button"_s,
                               u"remove_button"_s,  u"Recent Transfers"_s, u"All Files"_s,
                               u"download_folder"_s};
        QTest::newRow("device screen with files")
            << false << "device:Jane's iPhone" << sidebar + QStringList {u"device:Jane's iPhone"_s,
                                                                         u"copy_id_button"_s,
                                                                         u"repair_button"_s,
                                                                         u"remove_button"_s,
                                                                         u"Recent Transfers"_s,
                                                                         u"All Files"_s,
                                                                         u"file_sort"_s,
                                                                         u"file_list"_s,
                                                                         u"download_folder"_s};
        QTest::newRow("settings") << false << "Settings"
                                  << sidebar
                + QStringList {u"device:Jane's iPhone"_s,
                               u"device_name_field"_s,
                               u"download_path_field"_s,
                               u"choose_folder_button"_s,
                               u"port_field"_s,
                               u"max_size_field"_s,
                               u"sort_into_folders_choice"_s,
                               u"launch_at_login_switch"_s,
                               u"copy_texts_switch"_s,
                               u"save_button"_s,
                               u"remove_old_phones_button"_s,
                               u"reset_pairing_button"_s};
        QTest::newRow("log") << false << "Log"
                             << sidebar
                + QStringList {u"device:Jane's iPhone"_s, u"copy_button"_s, u"clear_button"_s,
                               u"log_table"_s};
    }
    void tabVisitsEveryAction()
    {
        QFETCH(bool, serverFailed);
        QFETCH(QString, screen);
        QFETCH(QStringList, stops);
        KeyboardFixture fixture(serverFailed);
        fixture.open(screen);
        QCOMPARE(fixture.walk(Qt::Key_Tab), stops);
        QStringList backwards(stops.crbegin(), stops.crend());
        QCOMPARE(fixture.walk(Qt::Key_Backtab), backwards);
    }

    // The phones are one Tab stop; the arrows, Home and End move through them, and Return or
    // Space opens a phone as a click does.
    void phoneListByKeyboard()
    {
        KeyboardFixture fixture;
        fixture.open(QStringLiteral("device:Pixel 8"));
        QVERIFY(fixture.tabTo(fixture.deviceEntry(QStringLiteral("Pixel 8"))));

        const auto step = [&](Qt::Key key) {
            fixture.press(key);
            return focusName();
        };
        QCOMPARE(step(Qt::Key_Down), u"device:Kitchen iPad"_s);
        QCOMPARE(step(Qt::Key_Down), u"device:Kitchen iPad"_s);
        QCOMPARE(step(Qt::Key_Home), u"device:Jane's iPhone"_s);
        QCOMPARE(step(Qt::Key_Up), u"device:Jane's iPhone"_s);
        QCOMPARE(step(Qt::Key_End), u"device:Kitchen iPad"_s);
        QCOMPARE(step(Qt::Key_Up), u"device:Pixel 8"_s);
        QCOMPARE(fixture.shownDevice(), u"Pixel 8"_s);

        QCOMPARE(step(Qt::Key_Up), u"device:Jane's iPhone"_s);
        fixture.press(Qt::Key_Return);
        QCOMPARE(fixture.shownDevice(), u"Jane's iPhone"_s);
        QCOMPARE(focusName(), u"device:Jane's iPhone"_s);
        QCOMPARE(step(Qt::Key_Down), u"device:Pixel 8"_s);
        fixture.press(Qt::Key_Space);
        QCOMPARE(fixture.shownDevice(), u"Pixel 8"_s);

        // The list stays one stop: Tab goes on to the screen, Shift+Tab comes back to the row.
        QCOMPARE(step(Qt::Key_Tab), u"copy_id_button"_s);
        fixture.press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focusName(), u"device:Pixel 8"_s);
    }

    // The menu key or Shift+F10 opens a row's menu on its first item; the arrows move, Return
    // chooses and Escape closes it, with the keyboard back on the row.
    void phoneMenuByKeyboard_data()
    {
        QTest::addColumn<QKeyCombination>("opener");
        QTest::addColumn<QList<Qt::Key>>("keys");
        QTest::addColumn<QString>("dialog"); // empty: none
        const QKeyCombination menuKey(Qt::Key_Menu);
        const QKeyCombination shiftF10(Qt::ShiftModifier, Qt::Key_F10);
        QTest::newRow("menu key, Return: Rename")
            << menuKey << QList<Qt::Key> {Qt::Key_Return} << "Rename Device";
        QTest::newRow("menu key, Down, Return: Delete")
            << menuKey << QList<Qt::Key> {Qt::Key_Down, Qt::Key_Return} << "Remove Device";
        QTest::newRow("Shift+F10, Down, Up, Enter: Rename")
            << shiftF10 << QList<Qt::Key> {Qt::Key_Down, Qt::Key_Up, Qt::Key_Enter}
            << "Rename Device";
        QTest::newRow("Shift+F10, Down, Space: Delete")
            << shiftF10 << QList<Qt::Key> {Qt::Key_Down, Qt::Key_Space} << "Remove Device";
        QTest::newRow("menu key, Escape") << menuKey << QList<Qt::Key> {Qt::Key_Escape} << "";
    }
    void phoneMenuByKeyboard()
    {
        QFETCH(QKeyCombination, opener);
        QFETCH(QList<Qt::Key>, keys);
        QFETCH(QString, dialog);
        KeyboardFixture fixture;
        fixture.open(QString());
        QWidget* row = fixture.deviceEntry(QStringLiteral("Jane's iPhone"));
        QVERIFY(fixture.tabTo(row));

        fixture.press(opener.key(), opener.keyboardModifiers());
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QVERIFY(menu->activeAction());
        QCOMPARE(menu->activeAction()->text(), u"Rename"_s);
        // The platform hands the keys to the open menu.
        for (Qt::Key key : std::as_const(keys))
            QTest::keyClick(menu, key);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), 2000);

        if (!dialog.isEmpty()) {
            QWidget* opened = modalDialog();
            QVERIFY(opened);
            QCOMPARE(opened->windowTitle(), dialog);
            fixture.press(Qt::Key_Escape);
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 2000);
            fixture.activateAgain();
        }
        QTRY_COMPARE_WITH_TIMEOUT(focusName(), u"device:Jane's iPhone"_s, 2000);
        QCOMPARE(fixture.pairing.getPairedDevices().size(), 3);
    }

    // The arrows move through the received files, and Return opens one as a double-click does.
    void fileListByKeyboard()
    {
        KeyboardFixture fixture;
        fixture.open(QStringLiteral("device:Jane's iPhone"));
        QVERIFY(fixture.tabTo(fixture.find(QStringLiteral("file_list"))));
        fixture.press(Qt::Key_Down);
        fixture.press(Qt::Key_Return);
        fixture.press(Qt::Key_Down);
        fixture.press(Qt::Key_Down);
        fixture.press(Qt::Key_Enter);
        QCOMPARE(fixture.launcher.openedFiles,
                 QStringList({fixture.folder.file(u"Downloads/middle.jpg"_s),
                              fixture.folder.file(u"Downloads/oldest.pdf"_s)}));
        QVERIFY(fixture.launcher.revealedFiles.isEmpty());
    }

    // The menu key or Shift+F10 opens the menu of the file the arrows are on, with its first
    // item marked; the arrows move, Return chooses and Escape closes it, with the keyboard back
    // in the list.
    void fileMenuByKeyboard_data()
    {
        QTest::addColumn<QKeyCombination>("opener");
        QTest::addColumn<QList<Qt::Key>>("keys");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<QStringList>("revealed");
        const QKeyCombination menuKey(Qt::Key_Menu);
        const QKeyCombination shiftF10(Qt::ShiftModifier, Qt::Key_F10);
        const QStringList middle {u"Downloads/middle.jpg"_s};
        QTest::newRow("menu key, Return: Open")
            << menuKey << QList<Qt::Key> {Qt::Key_Return} << middle << QStringList();
        QTest::newRow("Shift+F10, Down, Enter: Show in Folder")
            << shiftF10 << QList<Qt::Key> {Qt::Key_Down, Qt::Key_Enter} << QStringList() << middle;
        QTest::newRow("menu key, Escape")
            << menuKey << QList<Qt::Key> {Qt::Key_Escape} << QStringList() << QStringList();
    }
    void fileMenuByKeyboard()
    {
        QFETCH(QKeyCombination, opener);
        QFETCH(QList<Qt::Key>, keys);
        QFETCH(QStringList, opened);
        QFETCH(QStringList, revealed);
        KeyboardFixture fixture;
        fixture.open(QStringLiteral("device:Jane's iPhone"));
        QWidget* list = fixture.find(QStringLiteral("file_list"));
        QVERIFY(fixture.tabTo(list));
        fixture.press(Qt::Key_Down);

        fixture.press(opener.key(), opener.keyboardModifiers());
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QVERIFY(menu->activeAction());
        QCOMPARE(menu->activeAction()->text(), u"Open"_s);
        // The platform hands the keys to the open menu.
        for (Qt::Key key : std::as_const(keys))
            QTest::keyClick(menu, key);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), 2000);

        const auto inFolder = [&](const QStringList& names) {
            QStringList paths;
            for (const QString& name : names)
                paths << fixture.folder.file(name);
            return paths;
        };
        QCOMPARE(fixture.launcher.openedFiles, inFolder(opened));
        QCOMPARE(fixture.launcher.revealedFiles, inFolder(revealed));
        QTRY_VERIFY_WITH_TIMEOUT(list->hasFocus(), 2000);
    }

    // Tab and Shift+Tab leave the log table instead of walking its cells, and arriving in it
    // does not pull a following table away from the newest line.
    void tabLeavesTheLogTable()
    {
        KeyboardFixture fixture;
        for (int i = 0; i < 200; ++i)
            fixture.log.info(QStringLiteral("http"), QStringLiteral("GET /ping %1").arg(i));
        fixture.open(QStringLiteral("Log"));
        auto* table = qobject_cast<QAbstractItemView*>(fixture.find(QStringLiteral("log_table")));
        QVERIFY(table);
        QTRY_COMPARE_WITH_TIMEOUT(table->verticalScrollBar()->value(),
                                  table->verticalScrollBar()->maximum(), 2000);

        QVERIFY(fixture.tabTo(table));
        QCOMPARE(table->verticalScrollBar()->value(), table->verticalScrollBar()->maximum());
        QVERIFY(!visible(fixture.layout, QStringLiteral("jump_to_latest_button")));
        fixture.press(Qt::Key_Tab);
        QCOMPARE(focusName(), u"Devices"_s);
        fixture.press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focusName(), u"log_table"_s);
        fixture.press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focusName(), u"clear_button"_s);
    }

    // Return and Space press every kind of button on the screens.
    void keysPressButtons_data()
    {
        QTest::addColumn<bool>("serverFailed");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("outcome");
        const int enter = Qt::Key_Return;
        const int space = Qt::Key_Space;
        QTest::newRow("Return on a destination") << false << ""
                                                 << "Log" << enter << "log_screen";
        QTest::newRow("Space on a destination") << false << ""
                                                << "Settings" << space << "settings_screen";
        QTest::newRow("Return on Open Settings")
            << true << ""
            << "open_settings_button" << enter << "settings_screen";
        QTest::newRow("Return on the browser switch")
            << false << ""
            << "browser_switch" << enter << "browser_card";
        QTest::newRow("Return on the copy button") << false << "device:Jane's iPhone"
                                                   << "copy_id_button" << enter << "clipboard";
        QTest::newRow("Return on the re-pair button")
            << false << "device:Jane's iPhone"
            << "repair_button" << enter << "pair_new_device_view";
        QTest::newRow("Return on a tab") << false << "device:Jane's iPhone"
                                         << "All Files" << enter << "All Files marked";
        QTest::newRow("Return on the folder link") << false << "device:Jane's iPhone"
                                                   << "download_folder" << enter << "folder opened";
        QTest::newRow("Return on Clear") << false << "Log"
                                         << "clear_button" << enter << "log cleared";
    }
    void keysPressButtons()
    {
        QFETCH(bool, serverFailed);
        QFETCH(QString, screen);
        QFETCH(QString, target);
        QFETCH(int, key);
        QFETCH(QString, outcome);
        KeyboardFixture fixture(serverFailed);
        fixture.open(screen);
        QGuiApplication::clipboard()->clear();
        QVERIFY(fixture.tabTo(fixture.find(target)));
        fixture.press(Qt::Key(key));
        // The screens report re-pairing on the next turn of the event loop.
        QCoreApplication::processEvents();

        if (outcome == u"clipboard"_s)
            QCOMPARE(QGuiApplication::clipboard()->text(), janeId);
        else if (outcome == u"All Files marked"_s)
            QVERIFY(button(fixture.layout, outcome.section(u' ', 0, 1))->isChecked());
        else if (outcome == u"folder opened"_s)
            QCOMPARE(fixture.launcher.openedFolders.size(), 1);
        else if (outcome == u"log cleared"_s)
            QCOMPARE(fixture.log.entryCount(), 0);
        else
            QVERIFY2(visible(fixture.layout, outcome), qPrintable(outcome));
    }

    // When the screen with the keyboard on it goes, the keyboard lands on the sidebar, not
    // nowhere.
    void removingByKeyboardKeepsTheKeyboardInTheWindow_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("lands");
        QTest::newRow("from the phone's screen") << "screen"
                                                 << "Devices";
        QTest::newRow("from the phone's menu") << "menu"
                                               << "device:Kitchen iPad";
    }
    void removingByKeyboardKeepsTheKeyboardInTheWindow()
    {
        QFETCH(QString, from);
        QFETCH(QString, lands);
        KeyboardFixture fixture;
        fixture.open(QStringLiteral("device:Pixel 8"));
        if (from == u"screen"_s) {
            QVERIFY(fixture.tabTo(fixture.find(QStringLiteral("remove_button"))));
            fixture.press(Qt::Key_Return);
        } else {
            QVERIFY(fixture.tabTo(fixture.deviceEntry(QStringLiteral("Pixel 8"))));
            fixture.press(Qt::Key_Menu);
            QWidget* menu = QApplication::activePopupWidget();
            QVERIFY(menu);
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        }
        QWidget* dialog = modalDialog();
        QVERIFY(dialog);
        // "Cancel" is the default; Tab reaches "Remove".
        fixture.press(Qt::Key_Tab);
        QCOMPARE(focusName(), u"Remove"_s);
        fixture.press(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 2000);
        QCoreApplication::processEvents();
        fixture.activateAgain();

        QCOMPARE(fixture.pairing.getPairedDevices().size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(focusName(), lands, 2000);
    }

    // Window-wide shortcuts (Escape, Ctrl+W, Ctrl+Q) still work wherever the keyboard is.
    void windowShortcutsWorkFromEveryStop_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::newRow("pair screen") << "";
        QTest::newRow("device screen") << "device:Jane's iPhone";
        QTest::newRow("settings") << "Settings";
        QTest::newRow("log") << "Log";
    }
    void windowShortcutsWorkFromEveryStop()
    {
        QFETCH(QString, screen);
        // Counted before the window exists, so that it outlives every shortcut that counts.
        QMap<QString, int> fired;
        KeyboardFixture fixture(true);
        fixture.open(screen);
        for (const QKeySequence& keys :
             {QKeySequence(Qt::Key_Escape), QKeySequence(u"Ctrl+W"_s), QKeySequence(u"Ctrl+Q"_s)}) {
            auto* shortcut = new QShortcut(keys, &fixture.window);
            const auto count = [&fired, keys] {
                ++fired[keys.toString()];
            };
            QObject::connect(shortcut, &QShortcut::activated, shortcut, count);
        }
        const QStringList stops = fixture.walk(Qt::Key_Tab);
        QVERIFY(stops.size() > 5);
        for (const QString& stop : stops) {
            QVERIFY(fixture.tabTo(fixture.find(stop)));
            fired.clear();
            fixture.press(Qt::Key_Escape);
            fixture.press(Qt::Key_W, Qt::ControlModifier);
            fixture.press(Qt::Key_Q, Qt::ControlModifier);
            QCOMPARE(fired,
                     (QMap<QString, int> {{u"Esc"_s, 1}, {u"Ctrl+W"_s, 1}, {u"Ctrl+Q"_s, 1}}));
            QCOMPARE(focusName(), stop);
        }
    }
};

QTEST_MAIN(TestKeyboardNavigation)
#include "test_keyboard_navigation.moc"
