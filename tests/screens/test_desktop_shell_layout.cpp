#include "screens/desktop/desktop_shell_layout.h"
#include "screens/sidebar_rows.h"
#include "support/screen_fixture.h"
#include "support/shell_fixture.h"

#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTextDocument>
#include <limits>

using namespace tessaril;
using namespace Qt::StringLiterals;
using namespace tessaril::test;

namespace {

// These are button texts as well as expected values: the helpers find a navigation button by its
// label, so a changed label in the sidebar has to be changed here too.
const QStringList navLabels = {QStringLiteral("Devices"), QStringLiteral("Pair New Device"),
                               QStringLiteral("Settings"), QStringLiteral("Log")};

// Reading the text back through a document drops markup and decodes entities, so a heading written
// as HTML can be compared with the bare device name, apostrophe included.
QString plainText(const QString& richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

// Every checked label is collected instead of the first one. Two marked at once give for example
// "Devices+Settings" and none gives an empty string, so either state fails a comparison with a
// single label.
QString markedNav(const QWidget* root)
{
    QStringList marked;
    for (const QString& label : navLabels) {
        // A label whose button is not found counts as unmarked and does not crash the helper.
        if (QAbstractButton* item = button(root, label); item && item->isChecked())
            marked << label;
    }
    return marked.join(QLatin1Char('+'));
}

// The objectName of the screen in the content area.
QString shownScreen(const QWidget* root)
{
    // The names are tried in this order and the first visible one is returned.
    for (const char* name : {"device_detail_view", "pair_new_device_view", "settings_screen",
                             "log_screen", "select_device_placeholder"}) {
        if (visible(root, QString::fromLatin1(name)))
            return QString::fromLatin1(name);
    }
    // A word instead of an empty string makes the failure message of a comparison readable.
    return QStringLiteral("nothing");
}

// Empty when no device heading is visible, which is what the navigation rows expect with "" in
// their device column.
QString shownDevice(const QWidget* root)
{
    const QLabel* heading = visible<QLabel>(root, QStringLiteral("device_heading"));
    return heading ? plainText(heading->text()) : QString();
}

// The default QPoint is (0, 0), which isNull reports as null, so leaving out the position means
// the widget's centre. A click on exactly the top left corner therefore cannot be asked for.
void click(QWidget* widget, QPoint at = QPoint())
{
    // A failed QVERIFY returns from this helper only. The calling test runs on unless it asks
    // QTest::currentTestFailed, as navigation does.
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
}

void selectDevice(const QWidget* root, const QString& name)
{
    QVERIFY2(deviceRow(root, name).isValid(), qPrintable(name));
    clickDevice(root, name);
}

// Opens the Rename / Delete menu of the entry and picks `item`.
void chooseFromDeviceMenu(const QWidget* root, const QString& name, const QString& item)
{
    QVERIFY2(deviceRow(root, name).isValid(), qPrintable(name));
    chooseFromMenu(openDeviceMenu(root, name), item);
}

// Expects the dialog to be open already. `choice` is the text of the button to press.
void answerDialog(const QString& choice)
{
    QWidget* dialog = modalDialog();
    QVERIFY(dialog);
    click(button(dialog, choice));
    // The dialog may close a little later than the click. Waiting for it matters because a modal
    // dialog still open would block the clicks that follow on the main window.
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 5000);
}

// `fixture`, when given, is where the layout's services are: for what happens outside the window.
void perform(const QWidget* root, const QString& action, ScreenFixture* fixture = nullptr)
{
    const QString verb = action.section(QLatin1Char(':'), 0, 0);
    const QString argument = action.section(QLatin1Char(':'), 1);
    if (verb == QStringLiteral("nav")) {
        click(button(root, argument));
    } else if (verb == QStringLiteral("device")) {
        selectDevice(root, argument);
    } else if (verb == QStringLiteral("repair")) {
        click(visible(root, QStringLiteral("repair_button")));
    } else if (verb == QStringLiteral("removeHere")) {
        click(visible(root, QStringLiteral("remove_button")));
        answerDialog(QStringLiteral("Remove"));
    } else if (verb == QStringLiteral("deleteFromSidebar")) {
        chooseFromDeviceMenu(root, argument, QStringLiteral("Delete"));
        answerDialog(QStringLiteral("Remove"));
    } else if (verb == QStringLiteral("goneElsewhere") && fixture) {
        // The registry loses the phone elsewhere than in the window (a reset of the pairing, say).
        for (const PairedDevice& device : fixture->pairing.getPairedDevices()) {
            if (device.deviceName == argument)
                fixture->pairing.removePairedDevice(device.id);
        }
        QVERIFY(!deviceRow(root, argument).isValid());
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown action ") + action));
    }
    // The screens report removals and re-pairing on the next turn of the event loop.
    QCoreApplication::processEvents();
}

// Counts the events of `type` that `watched` receives, handing each one's child to `seen`.
class EventCounter final : public QObject
{
    Q_OBJECT

public:
    EventCounter(QObject* watched, QEvent::Type type, std::function<void(QObject*)> seen)
        : _type(type)
        , _seen(std::move(seen))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == _type)
            _seen(static_cast<QChildEvent*>(event)->child());
        return false;
    }

private:
    QEvent::Type _type;
    std::function<void(QObject*)> _seen;
};

// Builds a record without storing it in any history, for the test that runs the real shell. The
// identifier is the time in microseconds, so two records made for the same instant would share it.
// The phone is tied to the record by deviceId; the name "Phone" is the same for all of them. The
// values are given by position and must follow the field order of TransferRecord.
TransferRecord recordFrom(const QString& deviceId, const QString& filename, const LocalDateTime& at)
{
    return {QString::number(at.toMicrosecondsSinceEpoch()),
            filename,
            2048,
            deviceId,
            QStringLiteral("Phone"),
            at,
            QStringLiteral("/tmp/") + filename};
}

} // namespace

class TestDesktopShellLayout : public QObject
{
    Q_OBJECT

private slots:
    void opensOnThePairScreenWithThePhonesListed()
    {
        ScreenFixture fixture;
        fixture.addDevice(QStringLiteral("phone-1"), QStringLiteral("Jane's iPhone"));
        fixture.addDevice(QStringLiteral("phone-2"), QStringLiteral("Tab"));
        DesktopShellLayout* layout = fixture.showLayout();

        QCOMPARE(shownScreen(layout), QStringLiteral("pair_new_device_view"));
        QCOMPARE(markedNav(layout), QStringLiteral("Pair New Device"));
        QCOMPARE(listedDevices(layout),
                 QStringList({QStringLiteral("Jane's iPhone"), QStringLiteral("Tab")}));
        QVERIFY(showsText(layout, QStringLiteral("PAIRED DEVICES")));
        QCOMPARE(textOf(layout, QStringLiteral("version_label")), QStringLiteral("v1.2.3"));
        QVERIFY(!visible(layout, QStringLiteral("error_banner")));
        QCOMPARE(visible(layout, QStringLiteral("sidebar"))->width(), 260);
        // Nothing is selected, so no entry shows its menu button.
        for (const QString& name : listedDevices(layout))
            QVERIFY(!showsMenuButton(layout, name));
    }

    void withoutPhonesTheSidebarSaysSo()
    {
        ScreenFixture fixture;
        // Has to happen before showLayout. With an empty version the label is expected to be
        // hidden altogether, not shown blank.
        fixture.host.version.clear();
        DesktopShellLayout* layout = fixture.showLayout();
        QVERIFY(showsText(layout, QStringLiteral("No devices paired yet")));
        QVERIFY(!visible(layout, QStringLiteral("version_label")));
    }

    void navigation_data()
    {
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("marked");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("device");

        const QStringList two = {QStringLiteral("Jane's iPhone"), QStringLiteral("Tab")};
        const QStringList one = {QStringLiteral("Jane's iPhone")};
        const QString pair = QStringLiteral("pair_new_device_view");
        const QString detail = QStringLiteral("device_detail_view");
        const QString placeholder = QStringLiteral("select_device_placeholder");

        QTest::newRow("layout created") << two << QStringList() << "Pair New Device" << pair << "";
        QTest::newRow("Devices selects the first phone, also after another one")
            << two << QStringList({u"device:Tab"_s, u"nav:Devices"_s}) << "Devices" << detail
            << "Jane's iPhone";
        // The marked row is always the screen's: without phones "Devices" shows the pair screen.
        QTest::newRow("Devices without phones shows the pair screen")
            << QStringList() << QStringList({u"nav:Devices"_s}) << "Pair New Device" << pair << "";
        QTest::newRow("Pair New Device clears the selection")
            << two << QStringList({u"device:Tab"_s, u"nav:Pair New Device"_s}) << "Pair New Device"
            << pair << "";
        QTest::newRow("Settings") << two << QStringList({u"device:Tab"_s, u"nav:Settings"_s})
                                  << "Settings"
                                  << "settings_screen"
                                  << "";
        QTest::newRow("Log") << two << QStringList({u"nav:Log"_s}) << "Log"
                             << "log_screen"
                             << "";
        QTest::newRow("device entry clicked")
            << two << QStringList({u"nav:Log"_s, u"device:Tab"_s}) << "Devices" << detail << "Tab";
        QTest::newRow("re-pair button") << two << QStringList({u"device:Tab"_s, u"repair"_s})
                                        << "Pair New Device" << pair << "";
        QTest::newRow("removed from its own screen, others left")
            << two << QStringList({u"device:Tab"_s, u"removeHere"_s}) << "Devices" << placeholder
            << "";
        QTest::newRow("removed from its own screen, none left")
            << one << QStringList({u"device:Jane's iPhone"_s, u"removeHere"_s}) << "Pair New Device"
            << pair << "";
        QTest::newRow("selected phone removed from the sidebar")
            << two << QStringList({u"device:Tab"_s, u"deleteFromSidebar:Tab"_s}) << "Devices"
            << placeholder << "";
        QTest::newRow("last phone removed from the sidebar")
            << one << QStringList({u"nav:Devices"_s, u"deleteFromSidebar:Jane's iPhone"_s})
            << "Pair New Device" << pair << "";
        QTest::newRow("last phone removed from the sidebar while the placeholder shows")
            << two
            << QStringList({u"device:Tab"_s, u"deleteFromSidebar:Tab"_s,
                            u"deleteFromSidebar:Jane's iPhone"_s})
            << "Pair New Device" << pair << "";
        QTest::newRow("the selected phone goes elsewhere, others left")
            << two << QStringList({u"device:Tab"_s, u"goneElsewhere:Tab"_s}) << "Devices"
            << placeholder << "";
        QTest::newRow("the selected phone goes elsewhere, none left")
            << one << QStringList({u"device:Jane's iPhone"_s, u"goneElsewhere:Jane's iPhone"_s})
            << "Pair New Device" << pair << "";
        QTest::newRow("the last phone goes elsewhere while the placeholder shows")
            << two
            << QStringList(
                   {u"device:Tab"_s, u"deleteFromSidebar:Tab"_s, u"goneElsewhere:Jane's iPhone"_s})
            << "Pair New Device" << pair << "";
        QTest::newRow("another phone removed from the sidebar keeps the selection")
            << two << QStringList({u"device:Tab"_s, u"deleteFromSidebar:Jane's iPhone"_s})
            << "Devices" << detail << "Tab";
        QTest::newRow("removing from the sidebar while the pair screen shows")
            << two << QStringList({u"deleteFromSidebar:Tab"_s}) << "Pair New Device" << pair << "";
    }
    void navigation()
    {
        QFETCH(QStringList, devices);
        QFETCH(QStringList, actions);
        QFETCH(QString, marked);
        QFETCH(QString, screen);
        QFETCH(QString, device);
        ScreenFixture fixture;
        for (qsizetype i = 0; i < devices.size(); ++i)
            fixture.addDevice(QStringLiteral("phone-%1").arg(i), devices.at(i));
        DesktopShellLayout* layout = fixture.showLayout();

        for (const QString& action : std::as_const(actions)) {
            perform(layout, action, &fixture);
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(markedNav(layout), marked);
        QCOMPARE(shownScreen(layout), screen);
        QCOMPARE(shownDevice(layout), device);
    }

    void theSelectedEntryIsMarkedOnlyWhileDevicesIsShown()
    {
        ScreenFixture fixture;
        fixture.addDevice(QStringLiteral("phone-1"), QStringLiteral("Jane's iPhone"));
        fixture.addDevice(QStringLiteral("phone-2"), QStringLiteral("Tab"));
        DesktopShellLayout* layout = fixture.showLayout();
        selectDevice(layout, QStringLiteral("Tab"));
        movePointerOffTheList(layout);
        QVERIFY(showsMenuButton(layout, QStringLiteral("Tab")));
        QVERIFY(!showsMenuButton(layout, QStringLiteral("Jane's iPhone")));
        perform(layout, QStringLiteral("nav:Settings"));
        movePointerOffTheList(layout);
        QVERIFY(!showsMenuButton(layout, QStringLiteral("Tab")));
    }

    void aDeviceScreenKeepsItsTabUntilAnotherPhoneIsChosen()
    {
        ScreenFixture fixture;
        const PairedDevice jane
            = fixture.addDevice(QStringLiteral("phone-1"), QStringLiteral("Jane's iPhone"));
        fixture.addDevice(QStringLiteral("phone-2"), QStringLiteral("Tab"));
        DesktopShellLayout* layout = fixture.showLayout();
        selectDevice(layout, QStringLiteral("Jane's iPhone"));
        click(button(layout, QStringLiteral("All Files")));
        QVERIFY(button(layout, QStringLiteral("All Files"))->isChecked());

        // A file received, a new last-seen time and a redraw of the window keep the screen and
        // its tab.
        fixture.addRecord(jane.id, QStringLiteral("a.jpg"), 10, fixture.clock.now());
        fixture.pairing.updatePairedDevices([&](QList<PairedDevice>& devices) {
            devices.first().lastSeen = fixture.clock.now();
            return true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(textOf(layout, QStringLiteral("device_metadata"))
                                     .contains(QStringLiteral("Online now")),
                                 2000);
        layout->setInputs(fixture.inputs());
        QVERIFY(button(layout, QStringLiteral("All Files"))->isChecked());

        selectDevice(layout, QStringLiteral("Tab"));
        selectDevice(layout, QStringLiteral("Jane's iPhone"));
        QVERIFY(button(layout, QStringLiteral("Recent Transfers"))->isChecked());
        QVERIFY(!button(layout, QStringLiteral("All Files"))->isChecked());
    }

    // `finish` is either a key, "Return" or "Escape", or the text of the button to click. `stored`
    // is the name expected afterwards in the pairing store, the sidebar and the heading.
    void rename_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("finish");
        QTest::addColumn<QString>("stored");

        // The typed text differs from the old name, so finding "Tab" afterwards shows that it was
        // dropped. The same holds for Escape.
        QTest::newRow("Cancel") << "Kitchen tablet"
                                << "Cancel"
                                << "Tab";
        QTest::newRow("Escape") << "Kitchen tablet"
                                << "Escape"
                                << "Tab";
        // Saving an empty field closes the dialog like any other save but leaves the old name, so
        // a phone cannot end up nameless this way.
        QTest::newRow("emptied field") << ""
                                       << "Save"
                                       << "Tab";
        QTest::newRow("unchanged name") << "Tab"
                                        << "Save"
                                        << "Tab";
        // Two spaces in front and one behind must survive; trimming the input anywhere on the way
        // to the store would fail this row.
        QTest::newRow("spaces are kept") << "  Kitchen tablet "
                                         << "Save"
                                         << "  Kitchen tablet ";
        QTest::newRow("Return saves") << "Kitchen tablet"
                                      << "Return"
                                      << "Kitchen tablet";
    }
    void rename()
    {
        QFETCH(QString, typed);
        QFETCH(QString, finish);
        QFETCH(QString, stored);
        ScreenFixture fixture;
        fixture.addDevice(QStringLiteral("phone-1"), QStringLiteral("Jane's iPhone"));
        fixture.addDevice(QStringLiteral("phone-2"), QStringLiteral("Tab"));
        DesktopShellLayout* layout = fixture.showLayout();
        // The phone is opened first so that its heading is on screen and can be checked for the
        // new name at the end.
        selectDevice(layout, QStringLiteral("Tab"));
        chooseFromDeviceMenu(layout, QStringLiteral("Tab"), QStringLiteral("Rename"));

        QWidget* dialog = modalDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Rename Device"));
        auto* field = dialog->findChild<QLineEdit*>();
        QVERIFY(field);
        QCOMPARE(field->text(), QStringLiteral("Tab"));
        QCOMPARE(field->placeholderText(), QStringLiteral("Device name"));
        QCOMPARE(dialog->focusWidget(), field);
        QAbstractButton* cancel = button(dialog, QStringLiteral("Cancel"));
        QAbstractButton* save = button(dialog, QStringLiteral("Save"));
        QVERIFY(cancel && save);
        // Both positions are mapped into the dialog's coordinates, because the x of a widget is
        // relative to its own parent. The rule checked is that Cancel stands left of Save.
        QVERIFY(cancel->mapTo(dialog, QPoint()).x() < save->mapTo(dialog, QPoint()).x());

        // The field opens with the current name in it, so it is cleared before typing. For the row
        // with empty text keyClicks sends nothing and the field stays empty.
        field->clear();
        QTest::keyClicks(field, typed);
        if (finish == QStringLiteral("Return"))
            QTest::keyClick(field, Qt::Key_Return);
        else if (finish == QStringLiteral("Escape"))
            QTest::keyClick(field, Qt::Key_Escape);
        else
            click(button(dialog, finish));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 5000);

        // Tab was paired second, so it is at index 1, and a rename must not move it.
        QCOMPARE(fixture.pairing.getPairedDevices().at(1).deviceName, stored);
        QCOMPARE(listedDevices(layout), QStringList({QStringLiteral("Jane's iPhone"), stored}));
        QCOMPARE(shownDevice(layout), stored);
    }

    void removeAsksFirstAndCancelKeepsThePhone()
    {
        ScreenFixture fixture;
        fixture.addDevice(QStringLiteral("phone-1"), QStringLiteral("Jane's iPhone"));
        DesktopShellLayout* layout = fixture.showLayout();
        chooseFromDeviceMenu(layout, QStringLiteral("Jane's iPhone"), QStringLiteral("Delete"));

        QWidget* dialog = modalDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Remove Device"));
        QVERIFY(showsText(
            dialog, QStringLiteral("Remove Jane's iPhone? This device will need to re-pair.")));
        QAbstractButton* cancel = button(dialog, QStringLiteral("Cancel"));
        QAbstractButton* remove = button(dialog, QStringLiteral("Remove"));
        QVERIFY(cancel && remove);
        QVERIFY(cancel->mapTo(dialog, QPoint()).x() < remove->mapTo(dialog, QPoint()).x());
        // "Remove" is drawn as the destructive choice.
        const QImage look = remove->grab().toImage();
        // The sample is taken in the middle of the width but only 3 pixels below the top edge, to
        // hit the fill and not the letters. A red such as (220, 38, 38) passes, while a light grey
        // such as (200, 200, 200) fails on its green part.
        const QColor fill = look.pixelColor(look.width() / 2, 3);
        QVERIFY2(fill.red() > 180 && fill.green() < 80, qPrintable(fill.name()));

        answerDialog(QStringLiteral("Cancel"));
        // Both the store and the sidebar are checked, since a phone could vanish from one and stay
        // in the other.
        QCOMPARE(fixture.pairing.getPairedDevices().size(), 1);
        QCOMPARE(listedDevices(layout), QStringList {QStringLiteral("Jane's iPhone")});
    }

    void removingAPhoneKeepsItsHistory()
    {
        ScreenFixture fixture;
        const PairedDevice jane
            = fixture.addDevice(QStringLiteral("phone-1"), QStringLiteral("Jane's iPhone"));
        fixture.addRecord(jane.id, QStringLiteral("a.jpg"), 10, fixture.clock.now());
        DesktopShellLayout* layout = fixture.showLayout();
        perform(layout, QStringLiteral("deleteFromSidebar:Jane's iPhone"));
        QVERIFY(fixture.pairing.getPairedDevices().isEmpty());
        QCOMPARE(fixture.history.getForDevice(jane.id).size(), 1);

        // Pairing again under the same identifier brings the transfers back.
        fixture.addDevice(jane.id, QStringLiteral("Jane's iPhone"));
        selectDevice(layout, QStringLiteral("Jane's iPhone"));
        QCOMPARE(textOf(layout, QStringLiteral("total_transfers_value")), QStringLiteral("1"));
    }

    // A phone's browser is renamed and removed as a phone is; its credential stays with it.
    void aBrowserIsRenamedAndRemovedAsAPhoneIs()
    {
        ScreenFixture fixture;
        fixture.addDevice(QStringLiteral("phone-1"), QStringLiteral("Jane's iPhone"));
        const PairedDevice browser {QStringLiteral("browser-1"),
                                    QStringLiteral("iPhone · Safari"),
                                    0,
                                    std::nullopt,
                                    std::nullopt,
                                    QString(64, QLatin1Char('c'))};
        fixture.pairing.mergePairedDevice(browser);
        DesktopShellLayout* layout = fixture.showLayout();

        chooseFromDeviceMenu(layout, QStringLiteral("iPhone · Safari"), QStringLiteral("Rename"));
        QWidget* dialog = modalDialog();
        QVERIFY(dialog);
        auto* field = dialog->findChild<QLineEdit*>();
        field->clear();
        QTest::keyClicks(field, QStringLiteral("Jane's Safari"));
        click(button(dialog, QStringLiteral("Save")));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 5000);
        const PairedDevice renamed = fixture.pairing.getPairedDevices().at(1);
        QCOMPARE(renamed.deviceName, QStringLiteral("Jane's Safari"));
        QCOMPARE(renamed.credentialSha256, browser.credentialSha256);
        QCOMPARE(listedDevices(layout),
                 QStringList({QStringLiteral("Jane's iPhone"), QStringLiteral("Jane's Safari")}));

        perform(layout, QStringLiteral("deleteFromSidebar:Jane's Safari"));
        QCOMPARE(fixture.pairing.getPairedDevices().size(), 1);
        QCOMPARE(listedDevices(layout), QStringList {QStringLiteral("Jane's iPhone")});
    }

    void errorBannerNamesThePortRangeOfTheSetting()
    {
        ScreenFixture fixture;
        // The failed server is described before showLayout, because the layout is made from the
        // fixture's state at that moment.
        fixture.serverRunning = false;
        fixture.boundPort.reset();
        fixture.serverError = QStringLiteral("Address already in use");
        DesktopShellLayout* layout = fixture.showLayout();
        QVERIFY(visible(layout, QStringLiteral("error_banner")));
        // The range covers ten ports, the configured one and the nine after it: 7777 + 9 = 7786.
        QCOMPARE(textOf(layout, QStringLiteral("error_banner_text")),
                 QStringLiteral("Server failed to start — no available ports found. Change the "
                                "port in Settings or close other applications using ports "
                                "7777-7786."));

        // Setting the port does not tell the layout anything; the navigation click that follows is
        // what gives it the chance to renew the banner. 8080 + 9 = 8089.
        fixture.pairing.setPort(8080);
        perform(layout, QStringLiteral("nav:Log"));
        QVERIFY(textOf(layout, QStringLiteral("error_banner_text"))
                    .endsWith(QStringLiteral("using ports 8080-8089.")));
        QVERIFY(!textOf(layout, QStringLiteral("error_banner_text"))
                     .contains(QStringLiteral("Address already in use")));

        // The setting is kept as typed: the largest one still names a range, counted without
        // overflow.
        fixture.pairing.setPort(std::numeric_limits<int>::max());
        // 2147483647 + 9 = 2147483656 does not fit into a 32-bit int, so the end of the range has
        // to be computed in a wider type. Wrapped around it would read -2147483640.
        perform(layout, QStringLiteral("nav:Devices"));
        QVERIFY(textOf(layout, QStringLiteral("error_banner_text"))
                    .endsWith(QStringLiteral("using ports 2147483647-2147483656.")));
    }

    void openSettingsInTheBannerShowsSettings()
    {
        ScreenFixture fixture;
        fixture.addDevice(QStringLiteral("phone-1"), QStringLiteral("Jane's iPhone"));
        // Only the error is set here, not serverRunning or boundPort, and that is enough for the
        // banner to be expected.
        fixture.serverError = QStringLiteral("Address already in use");
        DesktopShellLayout* layout = fixture.showLayout();
        selectDevice(layout, QStringLiteral("Jane's iPhone"));
        click(button(layout, QStringLiteral("Open Settings")));
        QCOMPARE(shownScreen(layout), QStringLiteral("settings_screen"));
        QCOMPARE(markedNav(layout), QStringLiteral("Settings"));
        // Opening the settings does not dismiss the banner, since the error itself has not gone
        // away.
        QVERIFY(visible(layout, QStringLiteral("error_banner")));
    }

    // While receiving is paused a strip under the header says until when, on every screen, and
    // its "Resume" resumes; it goes too when the pause ends by itself.
    void thePausedStripSaysUntilWhenAndResumes()
    {
        using namespace std::chrono_literals;
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const auto restore = qScopeGuard([before] { QLocale::setDefault(before); });
        ScreenFixture fixture;
        ReceivingPause& pause = fixture.receivingPause;
        pause.checkInterval = 20ms;
        DesktopShellLayout* layout = fixture.showLayout();
        const QString strip = QStringLiteral("receiving_paused_strip");
        const QString text = QStringLiteral("receiving_paused_text");
        QVERIFY(!visible(layout, strip));

        pause.pauseFor(30min);
        QVERIFY(visible(layout, strip));
        QCOMPARE(textOf(layout, text), QStringLiteral("Receiving paused until 09:57"));
        perform(layout, QStringLiteral("nav:Settings"));
        QCOMPARE(textOf(layout, text), QStringLiteral("Receiving paused until 09:57"));
        click(button(layout, QStringLiteral("Resume")));
        QVERIFY(!pause.isPaused());
        QVERIFY(!visible(layout, strip));

        pause.pauseUntilResumed();
        QCOMPARE(textOf(layout, text), QStringLiteral("Receiving paused"));
        pause.pauseFor(1h);
        QCOMPARE(textOf(layout, text), QStringLiteral("Receiving paused until 10:27"));
        fixture.clock.set(*pause.pausedUntil());
        QTRY_VERIFY_WITH_TIMEOUT(!visible(layout, strip), 5000);
    }

    // The settings screen's port change reaches the shell once, after the save has returned,
    // and only when the port really changed.
    void aChangedPortRestartsTheServer()
    {
        ScreenFixture fixture;
        DesktopShellLayout* layout = fixture.showLayout();
        perform(layout, QStringLiteral("nav:Settings"));
        auto* port = visible<QLineEdit>(layout, QStringLiteral("port_field"));
        auto* save = visible<QAbstractButton>(layout, QStringLiteral("save_button"));
        QVERIFY(port && save);
        click(save);
        port->setText(QStringLiteral("8080"));
        click(save);
        QCOMPARE(fixture.serverRestarts, 0);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.serverRestarts, 1, 2000);
        click(save);
        QVERIFY(nextTurn());
        QCOMPARE(fixture.serverRestarts, 1);
        QCOMPARE(shownScreen(layout), QStringLiteral("settings_screen"));
    }

    // The log screen, which shows the server as it was when it was made, is made afresh when
    // the server has moved to another port.
    void theLogScreenFollowsTheServerToItsNewPort()
    {
        ScreenFixture fixture;
        DesktopShellLayout* layout = fixture.showLayout();
        perform(layout, QStringLiteral("nav:Log"));
        QCOMPARE(textOf(layout, QStringLiteral("server_status")),
                 QStringLiteral("Server on port 7777"));
        fixture.boundPort = 8123;
        // Changing the fixture alone does not reach the layout; handing it fresh inputs is how it
        // learns of the new port.
        layout->setInputs(fixture.inputs());
        QCOMPARE(textOf(layout, QStringLiteral("server_status")),
                 QStringLiteral("Server on port 8123"));
    }

    void serverStateLines_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("boundPort"); // 0: none
        QTest::addColumn<QString>("pairLabel");
        QTest::addColumn<QString>("footer");
        QTest::newRow("listening on a fallback port")
            << true << 7779 << "Listening · Port 7779"
            << "Listening on port 7779 · Local network only";
        QTest::newRow("not running") << false << 0 << "Server not running"
                                     << "Server not running · Local network only";
    }
    // Reads the two lines one after the other, because one stands on the pair screen the layout
    // opens on and the other at the foot of a device screen.
    void serverStateLines()
    {
        QFETCH(bool, running);
        QFETCH(int, boundPort);
        QFETCH(QString, pairLabel);
        QFETCH(QString, footer);
        ScreenFixture fixture;
        fixture.serverRunning = running;
        // A test data column of type int cannot be empty, so 0 is turned into "no port" here and
        // every other value is wrapped as the bound port.
        fixture.boundPort = boundPort ? std::optional(boundPort) : std::nullopt;
        fixture.addDevice(QStringLiteral("phone-1"), QStringLiteral("Jane's iPhone"));
        DesktopShellLayout* layout = fixture.showLayout();
        QCOMPARE(textOf(layout, QStringLiteral("listening_label")), pairLabel);
        selectDevice(layout, QStringLiteral("Jane's iPhone"));
        QCOMPARE(textOf(layout, QStringLiteral("server_status")), footer);
    }

    // The open device screen follows the history and the registry, a row at a time: the list
    // gains the new file's row, without being made again, and the sender's new last-seen time
    // reaches the screen and the sidebar by itself.
    void aReceivedFileUpdatesTheOpenDeviceScreen()
    {
        ScreenFixture fixture;
        const PairedDevice jane
            = fixture.addDevice(QStringLiteral("phone-1"), QStringLiteral("Jane's iPhone"));
        DesktopShellLayout* layout = fixture.showLayout();
        selectDevice(layout, QStringLiteral("Jane's iPhone"));
        QVERIFY(showsText(layout, QStringLiteral("No transfers yet")));
        QPointer<QWidget> screen = visible(layout, QStringLiteral("device_detail_view"));
        auto* list = layout->findChild<QListView*>(QStringLiteral("file_list"));
        QVERIFY(screen && list);
        QSignalSpy reset(list->model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(list->model(), &QAbstractItemModel::rowsInserted);

        // The server records the phone's visit; the shell adds the record to the history.
        fixture.pairing.updatePairedDevices([&](QList<PairedDevice>& devices) {
            devices.first().lastSeen = fixture.clock.now();
            return true;
        });
        fixture.addRecord(jane.id, QStringLiteral("holiday.jpg"), 2048, fixture.clock.now());
        // Another phone's file is not this screen's.
        fixture.addRecord(QStringLiteral("phone-9"), QStringLiteral("other.jpg"), 1,
                          fixture.clock.now());

        QCOMPARE(visible(layout, QStringLiteral("device_detail_view")), screen.data());
        QCOMPARE(list->model()->rowCount(), 1);
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("holiday.jpg"));
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(textOf(layout, QStringLiteral("total_transfers_value")), QStringLiteral("1"));
        QCOMPARE(textOf(layout, QStringLiteral("received_today_value")), QStringLiteral("1"));
        QCOMPARE(textOf(layout, QStringLiteral("data_received_value")), QStringLiteral("2.0 KB"));
        QTRY_VERIFY_WITH_TIMEOUT(textOf(layout, QStringLiteral("device_metadata"))
                                     .endsWith(QStringLiteral("Online now · 1 transfers")),
                                 2000);
        QCOMPARE(statusOf(layout, QStringLiteral("Jane's iPhone")), QStringLiteral("Online now"));
    }

    // The sidebar follows the registry a phone at a time: a rename or a refresh changes the
    // phone's own row, which keeps the keyboard; a phone added or removed adds or removes its
    // row alone. The list is never made again.
    void theSidebarFollowsTheRegistryRowByRow()
    {
        ScreenFixture fixture;
        const PairedDevice jane
            = fixture.addDevice(QStringLiteral("phone-1"), QStringLiteral("Jane's iPhone"));
        const PairedDevice tab
            = fixture.addDevice(QStringLiteral("phone-2"), QStringLiteral("Tab"));
        DesktopShellLayout* layout = fixture.showLayout();
        selectDevice(layout, QStringLiteral("Tab"));
        QPointer<DeviceList> list = deviceList(layout);
        QPointer<QWidget> screen = visible(layout, QStringLiteral("device_detail_view"));
        QSignalSpy reset(list->model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(list->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(list->model(), &QAbstractItemModel::rowsRemoved);
        list->setFocus(Qt::TabFocusReason);
        const auto keyboardOn = [&] {
            return list->currentIndex().data().toString();
        };
        QCOMPARE(keyboardOn(), QStringLiteral("Tab"));

        fixture.pairing.renamePairedDevice(tab.id, QStringLiteral("Kitchen tablet"));
        QCOMPARE(listedDevices(layout),
                 QStringList({QStringLiteral("Jane's iPhone"), QStringLiteral("Kitchen tablet")}));
        QVERIFY(list->hasFocus());
        QCOMPARE(keyboardOn(), QStringLiteral("Kitchen tablet"));
        QCOMPARE(shownDevice(layout), QStringLiteral("Kitchen tablet"));
        QCOMPARE(visible(layout, QStringLiteral("device_detail_view")), screen.data());

        // A request refreshes the last-seen time; nothing reloads, the row follows.
        QCOMPARE(statusOf(layout, QStringLiteral("Jane's iPhone")),
                 QStringLiteral("Never connected"));
        fixture.pairing.updatePairedDevices([&](QList<PairedDevice>& devices) {
            devices.first().lastSeen = fixture.clock.now();
            return true;
        });
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(layout, QStringLiteral("Jane's iPhone")),
                                  QStringLiteral("Online now"), 2000);

        fixture.addDevice(QStringLiteral("phone-3"), QStringLiteral("Pixel 8"));
        QCOMPARE(listedDevices(layout),
                 QStringList({QStringLiteral("Jane's iPhone"), QStringLiteral("Kitchen tablet"),
                              QStringLiteral("Pixel 8")}));
        fixture.pairing.removePairedDevice(jane.id);
        QCOMPARE(listedDevices(layout),
                 QStringList({QStringLiteral("Kitchen tablet"), QStringLiteral("Pixel 8")}));
        QVERIFY(list->hasFocus());
        QCOMPARE(keyboardOn(), QStringLiteral("Kitchen tablet"));
        QCOMPARE(visible(layout, QStringLiteral("device_detail_view")), screen.data());
        QCOMPARE(deviceList(layout), list.data());
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(reset.size(), 0);
    }

    void aReceivedFileElsewhereUpdatesOnlyTheSidebar()
    {
        ScreenFixture fixture;
        const PairedDevice jane
            = fixture.addDevice(QStringLiteral("phone-1"), QStringLiteral("Jane's iPhone"));
        DesktopShellLayout* layout = fixture.showLayout();
        perform(layout, QStringLiteral("nav:Log"));
        fixture.pairing.updatePairedDevices([&](QList<PairedDevice>& devices) {
            devices.first().lastSeen = fixture.clock.now();
            return true;
        });
        fixture.addRecord(jane.id, QStringLiteral("a.pdf"), 1, fixture.clock.now());
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(layout, QStringLiteral("Jane's iPhone")),
                                  QStringLiteral("Online now"), 2000);
        QCOMPARE(shownScreen(layout), QStringLiteral("log_screen"));
    }

    // The registry asks for the list to be read again, and it cannot be read: what was shown
    // stays.
    void aDamagedDeviceListKeepsWhatWasShown()
    {
        ScreenFixture fixture;
        fixture.addDevice(QStringLiteral("phone-1"), QStringLiteral("Jane's iPhone"));
        DesktopShellLayout* layout = fixture.showLayout();
        selectDevice(layout, QStringLiteral("Jane's iPhone"));
        fixture.preferences.setString(QStringLiteral("paired_devices"), QStringLiteral("[{"));
        emit fixture.pairing.registry().devicesReset();
        QCOMPARE(listedDevices(layout), QStringList {QStringLiteral("Jane's iPhone")});
        QCOMPARE(shownDevice(layout), QStringLiteral("Jane's iPhone"));
    }

    // "Remove Phones Not Seen for 30 Days" in Settings: the screen says how many phones (a
    // phone's browser is one) have not connected for 30 days, the question names them, Cancel
    // keeps them, and the removal takes only those.
    void removingThePhonesNotSeenFor30Days_data()
    {
        QTest::addColumn<QStringList>("phones"); // name=days since last seen, "-" never
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("message"); // empty: the button is disabled
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("three of five")
            << QStringList({u"Jane's iPhone=1"_s, u"Old Pixel=31"_s, u"Safari=45"_s,
                            u"Kitchen iPad=-"_s, u"Tab=29.99"_s})
            << "3 phones have not connected for 30 days."
            << "3 phones have not connected for 30 days. They will need to pair again to send "
               "files."
            << "Remove 3 Phones" << QStringList({u"Jane's iPhone"_s, u"Tab"_s});
        QTest::newRow("one") << QStringList({u"Jane's iPhone=0"_s, u"Old Pixel=30.01"_s})
                             << "1 phone has not connected for 30 days."
                             << "1 phone has not connected for 30 days. It will need to pair "
                                "again to send files."
                             << "Remove 1 Phone" << QStringList({u"Jane's iPhone"_s});
        QTest::newRow("none") << QStringList({u"Jane's iPhone=2"_s, u"Tab=29.99"_s})
                              << "No phones have gone 30 days without connecting."
                              << ""
                              << "" << QStringList({u"Jane's iPhone"_s, u"Tab"_s});
    }
    void removingThePhonesNotSeenFor30Days()
    {
        QFETCH(QStringList, phones);
        QFETCH(QString, count);
        QFETCH(QString, message);
        QFETCH(QString, confirm);
        QFETCH(QStringList, left);
        ScreenFixture fixture;
        for (const QString& phone : std::as_const(phones)) {
            const QString name = phone.section(u'=', 0, 0);
            const QString days = phone.section(u'=', 1);
            PairedDevice device {u"id-"_s + name, name, 0, std::nullopt, std::nullopt};
            if (days != u"-")
                device.lastSeen = fixture.ago(qint64(days.toDouble() * 24 * 60 * 60));
            if (name == u"Safari")
                device.credentialSha256 = QString(64, u'c');
            fixture.pairing.mergePairedDevice(device);
        }
        DesktopShellLayout* layout = fixture.showLayout();
        perform(layout, QStringLiteral("nav:Settings"));
        QCOMPARE(textOf(layout, QStringLiteral("old_phones_count")), count);
        QAbstractButton* remove
            = button(layout, QStringLiteral("Remove Phones Not Seen for 30 Days"));
        QVERIFY(remove);
        QCOMPARE(remove->isEnabled(), !message.isEmpty());
        if (message.isEmpty()) {
            QCOMPARE(listedDevices(layout), left);
            return;
        }

        click(remove);
        QWidget* dialog = modalDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Remove Phones Not Seen for 30 Days?"));
        QVERIFY(showsText(dialog, message));
        QAbstractButton* cancel = button(dialog, QStringLiteral("Cancel"));
        QAbstractButton* yes = button(dialog, confirm);
        QVERIFY(cancel && yes);
        QVERIFY(cancel->mapTo(dialog, QPoint()).x() < yes->mapTo(dialog, QPoint()).x());
        answerDialog(QStringLiteral("Cancel"));
        QCOMPARE(fixture.pairing.getPairedDevices().size(), phones.size());

        click(remove);
        answerDialog(confirm);
        QStringList stored;
        for (const PairedDevice& device : fixture.pairing.getPairedDevices())
            stored << device.deviceName;
        QCOMPARE(stored, left);
        QCOMPARE(listedDevices(layout), left);
        QCOMPARE(shownScreen(layout), QStringLiteral("settings_screen"));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(layout, QStringLiteral("old_phones_count")),
                                  QStringLiteral("No phones have gone 30 days without connecting."),
                                  2000);
        QVERIFY(!remove->isEnabled());
    }

    // A full list: the pairing screen says so, and its button removes the phones not seen for
    // 30 days; the question belongs to the window, so a pairing meanwhile, which makes the pair
    // screen anew, leaves it open.
    void aFullListIsCleanedUpFromThePairScreen()
    {
        ScreenFixture fixture;
        QList<PairedDevice> devices;
        for (qsizetype i = 0; i < PairedDeviceRegistry::capacity; ++i)
            devices << PairedDevice {QStringLiteral("phone-%1").arg(i),
                                     QStringLiteral("Phone %1").arg(i), 0, std::nullopt,
                                     fixture.ago(i < 40 ? 40LL * 24 * 60 * 60 : 60)};
        fixture.pairing.savePairedDevices(devices);
        DesktopShellLayout* layout = fixture.showLayout();
        QVERIFY(visible(layout, QStringLiteral("list_full_text")));
        QCOMPARE(textOf(layout, QStringLiteral("old_phones_count")),
                 QStringLiteral("40 phones have not connected for 30 days."));
        click(button(layout, QStringLiteral("Remove Phones Not Seen for 30 Days")));
        QWidget* dialog = modalDialog();
        QVERIFY(dialog);
        layout->startOver();
        QVERIFY(nextTurn());
        QCOMPARE(QApplication::activeModalWidget(), dialog);
        answerDialog(QStringLiteral("Remove 40 Phones"));

        QCOMPARE(fixture.pairing.getPairedDevices().size(), PairedDeviceRegistry::capacity - 40);
        QCOMPARE(listedDevices(layout).size(), PairedDeviceRegistry::capacity - 40);
        QCOMPARE(listedDevices(layout).constFirst(), QStringLiteral("Phone 40"));
        QTRY_VERIFY_WITH_TIMEOUT(!visible(layout, QStringLiteral("list_full_text")), 2000);
        QCOMPARE(shownScreen(layout), QStringLiteral("pair_new_device_view"));
    }

    // Through the real shell: after a pairing the layout starts over, as a new one would, on the
    // pair screen with the new phone listed and nothing selected; it is the same layout, which
    // keeps receiving files.
    void aPairingStartsTheLayoutOverAroundTheNewPhone()
    {
        ShellFixture fixture;
        fixture.preset(QStringLiteral("paired_devices"),
                       QStringLiteral("[{\"id\":\"phone-1\",\"deviceName\":\"Jane's iPhone\","
                                      "\"port\":0,\"lastKnownIP\":null,\"lastSeen\":null}]"));
        DesktopShell& shell = fixture.start();
        QPointer<DesktopShellLayout> layout = shell.findChild<DesktopShellLayout*>();
        QVERIFY(layout);
        fixture.app->resize(900, 600);
        fixture.app->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.app.get()));
        selectDevice(layout, QStringLiteral("Jane's iPhone"));
        QPointer<QWidget> deviceScreen = visible(layout, QStringLiteral("device_detail_view"));
        QVERIFY(deviceScreen);

        shell.pairingService().mergePairedDevice(
            {QStringLiteral("phone-2"), QStringLiteral("Pixel 8"), 0, std::nullopt, std::nullopt});
        emit shell.serverService().devicePaired(QStringLiteral("Pixel 8"), false);

        QCOMPARE(shell.findChild<DesktopShellLayout*>(), layout.data());
        QCOMPARE(shownScreen(layout), QStringLiteral("pair_new_device_view"));
        QCOMPARE(markedNav(layout), QStringLiteral("Pair New Device"));
        QCOMPARE(listedDevices(layout),
                 QStringList({QStringLiteral("Jane's iPhone"), QStringLiteral("Pixel 8")}));
        movePointerOffTheList(layout);
        QVERIFY(!showsMenuButton(layout, QStringLiteral("Jane's iPhone")));
        QVERIFY(!showsMenuButton(layout, QStringLiteral("Pixel 8")));
        QTRY_VERIFY_WITH_TIMEOUT(!deviceScreen, 2000);

        // A file that arrives now reaches the layout, without any click.
        selectDevice(layout, QStringLiteral("Pixel 8"));
        emit shell.serverService().fileReceived(
            recordFrom(QStringLiteral("phone-2"), QStringLiteral("scan.pdf"), fixture.clock.now()));
        auto* list = visible<QListView>(layout, QStringLiteral("file_list"));
        QVERIFY(list);
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("scan.pdf"));

        // Hiding and showing the window keeps the layout and its selection.
        fixture.window.close();
        shell._showWindow();
        QCOMPARE(shell.findChild<DesktopShellLayout*>(), layout.data());
        QCOMPARE(shownDevice(layout), QStringLiteral("Pixel 8"));
    }

    // The pair screen a pairing leads to is a fresh one: the app's steps and code, whatever the
    // screen showed before.
    void aPairingShowsTheAppsCodeAgain()
    {
        ShellFixture fixture;
        DesktopShell& shell = fixture.start();
        QWidget* layout = fixture.showLayout();
        click(button(layout, QStringLiteral("No app? Send from the phone's browser")));
        QVERIFY(visible(layout, QStringLiteral("browser_qr_card")));
        emit shell.serverService().devicePaired(QStringLiteral("iPhone · Safari"), false);
        QVERIFY(!visible(layout, QStringLiteral("browser_qr_card")));
        QVERIFY(visible(layout, QStringLiteral("app_card")));
        QVERIFY(button(layout, QStringLiteral("No app? Send from the phone's browser")));
    }

    // A pairing is confirmed in the window by the shell, over the layout that follows it.
    void aPairingIsConfirmedInTheWindow_data()
    {
        QTest::addColumn<bool>("repaired");
        QTest::addColumn<QString>("message");
        QTest::newRow("new phone") << false << "Paired with Pixel 8";
        QTest::newRow("phone paired again") << true << "Re-paired with Pixel 8";
    }
    void aPairingIsConfirmedInTheWindow()
    {
        QFETCH(bool, repaired);
        QFETCH(QString, message);
        ShellFixture fixture;
        DesktopShell& shell = fixture.start();
        QPointer<QWidget> layout = fixture.showLayout();
        QVERIFY(!showsText(fixture.app.get(), message));

        shell.pairingService().mergePairedDevice(
            {QStringLiteral("phone-2"), QStringLiteral("Pixel 8"), 0, std::nullopt, std::nullopt});
        emit shell.serverService().devicePaired(QStringLiteral("Pixel 8"), repaired);

        QCOMPARE(shell.findChild<DesktopShellLayout*>(), layout.data());
        QCOMPARE(shownScreen(layout), QStringLiteral("pair_new_device_view"));
        QVERIFY(showsText(fixture.app.get(), message));
    }

    // Hundreds of pairings in a row, as a phone that holds the token could make them: the
    // window makes no screen and no row of widgets per pairing. The layout stays, the sidebar's
    // list gains a row per phone and keeps its widgets, the pair screen is made once (the first
    // pairing leaves the log screen for it) and only starts over after that, and the window
    // confirms the first pairing and then the last; then it is as after one pairing.
    void aBurstOfPairingsStartsTheLayoutOverOnce()
    {
        ShellFixture fixture;
        DesktopShell& shell = fixture.start();
        QPointer<QWidget> layout = fixture.showLayout();
        QVERIFY(layout);
        click(button(layout, QStringLiteral("Log")));
        const qsizetype sidebarWidgets
            = visible(layout, QStringLiteral("sidebar"))->findChildren<QWidget*>().size();
        // Hidden while no phone is paired.
        auto* list = layout->findChild<DeviceList*>();
        QVERIFY(list);
        QSignalSpy inserted(list->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(list->model(), &QAbstractItemModel::modelReset);
        // Counts the pair screens made: each is polished once, when it is first shown.
        int pairScreens = 0;
        EventCounter polished(layout, QEvent::ChildPolished, [&](QObject* child) {
            if (child->objectName() == u"pair_new_device_view"_s)
                ++pairScreens;
        });
        // And the confirmations shown, each a new message on the window.
        int confirmations = 0;
        EventCounter shown(fixture.app.get(), QEvent::ChildPolished, [&](QObject* child) {
            if (child->objectName() == u"toast"_s)
                ++confirmations;
        });

        constexpr int burst = 300;
        for (int i = 0; i < burst; ++i) {
            const QString name = QStringLiteral("Made-up %1").arg(i);
            shell.pairingService().mergePairedDevice(
                {QStringLiteral("made-up-%1").arg(i), name, 0, std::nullopt, fixture.clock.now()});
            emit shell.serverService().devicePaired(name, false);
        }
        QCOMPARE(shell.layoutGeneration(), burst);
        QVERIFY(outlast(shell.pairingsGathered));

        QCOMPARE(shell.findChild<DesktopShellLayout*>(), layout.data());
        QCOMPARE(shownScreen(layout), QStringLiteral("pair_new_device_view"));
        QCOMPARE(markedNav(layout), QStringLiteral("Pair New Device"));
        QCOMPARE(listedDevices(layout).size(), burst);
        QCOMPARE(listedDevices(layout).constLast(), QStringLiteral("Made-up 299"));
        QCOMPARE(inserted.size(), burst);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(visible(layout, QStringLiteral("sidebar"))->findChildren<QWidget*>().size(),
                 sidebarWidgets);
        QCOMPARE(pairScreens, 1);
        // The first pairing's at once, and the last one's for the rest.
        QCOMPARE(confirmations, 2);
        const QList<QLabel*> toasts
            = allVisible<QLabel>(fixture.app.get(), QStringLiteral("toast"));
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first()->text(), QStringLiteral("Paired with Made-up 299"));
        QCOMPARE(fixture.app->findChildren<QWidget*>(QStringLiteral("pair_new_device_view")).size(),
                 1);
    }

    // Whoever asked the desktop (a screen, a notification's action), the window says what it
    // could not do.
    void whatTheDesktopCouldNotDoIsShownInTheWindow_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("fileGone");
        QTest::addColumn<QString>("message");
        const QString noApplication = QStringLiteral("No application is set to open .heic files");
        const QString gone = QStringLiteral("Photo.HEIC is no longer there");
        QTest::newRow("file row opened") << "row" << false << noApplication;
        QTest::newRow("file row opened, file gone") << "row" << true << gone;
        QTest::newRow("download folder link")
            << "folder" << false << "No file manager is set to show folders";
        QTest::newRow("notification's Open") << "Open" << false << noApplication;
        QTest::newRow("notification's Show in Folder, file gone")
            << "Show in Folder" << true << gone;
    }
    void whatTheDesktopCouldNotDoIsShownInTheWindow()
    {
        QFETCH(QString, origin);
        QFETCH(bool, fileGone);
        QFETCH(QString, message);
        ShellFixture fixture;
        fixture.preset(QStringLiteral("paired_devices"),
                       QStringLiteral("[{\"id\":\"phone-1\",\"deviceName\":\"Jane's iPhone\","
                                      "\"port\":0,\"lastKnownIP\":null,\"lastSeen\":null}]"));
        DesktopShell& shell = fixture.start();
        QWidget* layout = fixture.showLayout();
        QVERIFY(layout);
        TransferRecord record = recordFrom(QStringLiteral("phone-1"), QStringLiteral("Photo.HEIC"),
                                           fixture.clock.now());
        record.savedPath = fixture.folder.file(record.filename);
        writeFile(record.savedPath, "heic");
        emit shell.serverService().fileReceived(record);
        fixture.launcher.failure = DesktopLauncher::Failure::noApplication;
        if (fileGone)
            QVERIFY(QFile::remove(record.savedPath));

        if (origin == u"row") {
            selectDevice(layout, QStringLiteral("Jane's iPhone"));
            auto* list = visible<QListView>(layout, QStringLiteral("file_list"));
            QVERIFY(list);
            const QPoint row = list->visualRect(list->model()->index(0, 0)).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row);
            QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, row);
        } else if (origin == u"folder") {
            selectDevice(layout, QStringLiteral("Jane's iPhone"));
            click(visible(layout, QStringLiteral("download_folder")));
        } else {
            QVERIFY(!fixture.notifier.shown.isEmpty());
            for (const NotificationAction& action : fixture.notifier.shown.constLast().actions) {
                if (action.label == origin)
                    action.run(QString());
            }
        }
        QVERIFY2(showsText(fixture.app.get(), message), qPrintable(message));
    }
};

// Supplies main with an application object and runs the slots. The moc file has to be included
// below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestDesktopShellLayout)
#include "test_desktop_shell_layout.moc"
