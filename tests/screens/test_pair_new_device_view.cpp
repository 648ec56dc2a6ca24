#include "screens/desktop/pairing/pair_new_device_view.h"
#include "screens/desktop/widgets/status_dot.h"
#include "support/qr_reader.h"
#include "support/screen_fixture.h"

#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

using namespace tessaril;
using namespace tessaril::test;
using namespace Qt::StringLiterals;

namespace {

// Lightness runs from 0 to 255, so 100 lets pale greys pass as background. An image without pixels
// counts as having nothing dark.
bool hasDarkPixel(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).lightness() < 100)
                return true;
        }
    }
    return false;
}

// The bold runs of a rich text, in order.
QStringList boldRuns(const QString& richText)
{
    QTextDocument document;
    document.setHtml(richText);
    QStringList runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A fragment is a stretch of text with one character format, so a phrase in bold comes out
        // as a single run, however many words it has.
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            if (fragment.fragment().charFormat().fontWeight() >= QFont::Bold)
                runs << fragment.fragment().text();
        }
    }
    return runs;
}

QString plainText(const QString& richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

const QString toBrowser = QStringLiteral("No app? Send from the phone's browser");
const QString toApp = QStringLiteral("Use the Tessaril app instead");

const QStringList appSteps
    = {u"Install Tessaril on your phone from the App Store or Play Store."_s,
       u"Open the app and tap \"Scan QR Code\" to begin pairing."_s,
       u"Point your camera at the QR code. Pairing completes in seconds."_s,
       u"Your device appears in the sidebar with its real name automatically."_s};

// The numbered steps `root` shows, as plain text.
QStringList shownSteps(const QWidget* root)
{
    QStringList steps;
    for (QLabel* step : allVisible<QLabel>(root, QStringLiteral("step_text")))
        steps << plainText(step->text());
    return steps;
}

struct PairFixture : ScreenFixture
{
    PairFixture()
    {
        pairing.setDeviceName(QStringLiteral("Studio"));
        network.interfaces = {{QStringLiteral("eth0"), {QStringLiteral("192.168.1.20")}},
                              {QStringLiteral("wlan0"), {QStringLiteral("10.0.0.5")}}};
    }

    PairNewDeviceView* view(std::optional<int> port)
    {
        return show(
            new PairNewDeviceView(pairing.payload(), invitations, pairing.registry(), clock, port));
    }

    // Turns the switch to the browser card and gives the card's code, or null.
    QWidget* browserCard(PairNewDeviceView* view)
    {
        QAbstractButton* toggle = button(view, toBrowser);
        if (!toggle)
            return nullptr;
        QTest::mouseClick(toggle, Qt::LeftButton);
        return visible(view, QStringLiteral("browser_qr_card"));
    }

    // The page's address with the code now valid, through `address`.
    QString link(const QString& address, int port) const
    {
        return u"https://"_s + address + u':' + QString::number(port) + u"/#"_s
            + invitations.current().value_or(u"<no code>"_s);
    }

    // The code's card once the payload has arrived (bounded wait).
    QWidget* readyCard(PairNewDeviceView* view)
    {
        // Returns null when no card is visible. After the five seconds the card is returned even
        // if it is still busy, so a caller that depends on the code has to check the indicator
        // itself.
        QWidget* card = visible(view, QStringLiteral("qr_card"));
        if (card)
            waitFor([&] { return !visible(card, QStringLiteral("busy_indicator")); }, 5000);
        return card;
    }
};

} // namespace

class TestPairNewDeviceView : public QObject
{
    Q_OBJECT

private slots:
    void theCodeDecodesToThePayload_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("port"); // 0: none
        QTest::addColumn<int>("portInCode");
        QTest::newRow("server on a fallback port") << "Studio" << 7779 << 7779;
        QTest::newRow("name beyond ASCII") << "Jänes Büro ✓" << 7777 << 7777;
    }
    void theCodeDecodesToThePayload()
    {
        QFETCH(QString, name);
        QFETCH(int, port);
        QFETCH(int, portInCode);
        PairFixture fixture;
        fixture.pairing.setDeviceName(name);
        // The table column is a plain int, so 0 is mapped to nullopt here; 7779 is passed on as it
        // is.
        const std::optional<int> viewPort = port ? std::optional(port) : std::nullopt;
        QWidget* card = fixture.readyCard(fixture.view(viewPort));
        QVERIFY(card);
        QVERIFY(!visible(card, QStringLiteral("busy_indicator")));

        const QString payload = fixture.pairing.generateQRData(viewPort);
        // The decoded text is compared with a second call of the same generator, so the port is
        // also checked on its own; otherwise an error in the generator would appear on both sides
        // and cancel out.
        QVERIFY(payload.contains(u"\"port\":"_s + QString::number(portInCode)));
        QCOMPARE(decode(card->grab().toImage()), payload);
    }

    void theCodeSitsInAWhiteQuietZoneOf24Pixels()
    {
        PairFixture fixture;
        QWidget* card = fixture.readyCard(fixture.view(7777));
        const QImage image = card->grab().toImage();
        // The card must be square, because the one side length serves below as both width and
        // height.
        QCOMPARE(image.width(), image.height() + 0);
        const int side = image.width();
        // Offsets 2 to 23 are probed halfway along the left, top and right edges; the outermost
        // two pixels are left out. The mirrored column is side - 1 - offset, as the last column is
        // side - 1.
        for (int offset = 2; offset < 24; ++offset) {
            QCOMPARE(image.pixelColor(offset, side / 2), QColor(Qt::white));
            QCOMPARE(image.pixelColor(side / 2, offset), QColor(Qt::white));
            QCOMPARE(image.pixelColor(side - 1 - offset, side / 2), QColor(Qt::white));
        }
        // The finder patterns start right at the quiet zone: top-left and bottom-left corners.
        QCOMPARE(image.pixelColor(24, 24), QColor(Qt::black));
        // Pixel 23 is the last white one and 24 the first black one, which pins the margin to
        // exactly 24 pixels rather than at least 24.
        QCOMPARE(image.pixelColor(23, 24), QColor(Qt::white));
        QCOMPARE(image.pixelColor(24, 23), QColor(Qt::white));
        // Column 24 mirrored is side - 1 - 24 = side - 25, the outer corner of the top-right
        // finder pattern; side - 24 is the first white column beyond it.
        QCOMPARE(image.pixelColor(side - 25, 24), QColor(Qt::black));
        QCOMPARE(image.pixelColor(side - 24, 24), QColor(Qt::white));
    }

    void theIndicatorStaysWhenThePayloadCannotBeBuilt()
    {
        PairFixture fixture;
        fixture.network.fails = true;
        PairNewDeviceView* view = fixture.view(7777);
        QVERIFY(waitFor(
            [] {
                const QList<LogEntry> entries = LogService::instance().entries();
                return !entries.isEmpty()
                    && entries.constLast().message
                    == u"Could not build the pairing code: netlink socket refused"_s;
            },
            5000));
        QWidget* card = visible(view, QStringLiteral("qr_card"));
        QVERIFY(visible(card, QStringLiteral("busy_indicator")));
    }

    void thereIsACodeWithoutAnyAddress()
    {
        PairFixture fixture;
        fixture.network.interfaces.clear();
        QWidget* card = fixture.readyCard(fixture.view(7777));
        const QString payload = fixture.pairing.generateQRData(7777);
        // Also fixes the shape of the payload: the address list is its last key, and it is present
        // but empty when there are no interfaces.
        QVERIFY(payload.endsWith(u"\"ips\":[]}"_s));
        QCOMPARE(decode(card->grab().toImage()), payload);
    }

    void aPayloadTooLongForAnyCodeLeavesTheCardEmpty()
    {
        PairFixture fixture;
        // A QR code holds at most 2953 bytes in byte mode, so 3000 letters exceed it before the
        // rest of the payload is added.
        fixture.pairing.setDeviceName(QString(3000, QLatin1Char('x')));
        QWidget* card = fixture.readyCard(fixture.view(7777));
        // The payload itself was built here, so the indicator must go, unlike in the case where
        // building it fails.
        QVERIFY(!visible(card, QStringLiteral("busy_indicator")));
        QVERIFY(!hasDarkPixel(card->grab().toImage()));
    }

    void leavingBeforeThePayloadArrivesIsHarmless()
    {
        PairFixture fixture;
        delete fixture.view(7777);
        QVERIFY(nextTurn());
        QVERIFY(!visible(&fixture.window, QStringLiteral("pair_new_device_view")));
    }

    void texts()
    {
        PairFixture fixture;
        PairNewDeviceView* view = fixture.view(7777);
        QCOMPARE(plainText(textOf(view, QStringLiteral("pair_heading"))), u"Pair a New Device"_s);
        QVERIFY(showsText(view,
                          u"Scan the QR code with Tessaril on your phone to connect instantly"_s));
        QVERIFY(showsText(view, u"Waiting for device to scan..."_s));
        QVERIFY(showsText(view, u"Ready to pair · Local network only"_s));

        QList<QStringList> bold;
        for (QLabel* step : allVisible<QLabel>(view, QStringLiteral("step_text")))
            bold << boldRuns(step->text());
        QCOMPARE(shownSteps(view), appSteps);
        QCOMPARE(
            bold,
            QList<QStringList>({{u"Tessaril"_s}, {u"\"Scan QR Code\""_s}, {}, {u"real name"_s}}));
    }

    // While no server runs a code would lead a phone nowhere: the card explains instead, and
    // the foot says so in red. Once a port is given, the code and the ready foot come.
    void withoutAServerTheCardExplains()
    {
        PairFixture fixture;
        PairNewDeviceView* view = fixture.view(std::nullopt);
        QVERIFY(nextTurn());
        QWidget* card = visible(view, QStringLiteral("qr_card"));
        QVERIFY(card);
        QVERIFY(visible(card, QStringLiteral("server_stopped_note")));
        QVERIFY(!visible(card, QStringLiteral("busy_indicator")));
        QVERIFY(showsText(card, u"Phones can't connect right now"_s));
        QCOMPARE(decode(card->grab().toImage()), QString());
        QCOMPARE(textOf(view, QStringLiteral("pair_foot")), u"Server not running"_s);
        QCOMPARE(visible<StatusDot>(view, QStringLiteral("pair_foot_dot"))->colour(),
                 theme::danger());
        QVERIFY(!showsText(view, u"Waiting for device to scan..."_s));
        // The whole note is inside the card.
        QWidget* note = visible(card, QStringLiteral("server_stopped_note"));
        QVERIFY(card->rect().contains(note->geometry()));
        for (QLabel* label : allVisible<QLabel>(note))
            QVERIFY(label->height() >= label->heightForWidth(label->width()));

        view->setListeningPort(7779);
        card = fixture.readyCard(view);
        QVERIFY(!visible(card, QStringLiteral("server_stopped_note")));
        QCOMPARE(decode(card->grab().toImage()), fixture.pairing.generateQRData(7779));
        QCOMPARE(textOf(view, QStringLiteral("pair_foot")),
                 u"Ready to pair · Local network only"_s);
        QCOMPARE(visible<StatusDot>(view, QStringLiteral("pair_foot_dot"))->colour(),
                 theme::successDot());
        QVERIFY(showsText(view, u"Waiting for device to scan..."_s));

        view->setListeningPort(std::nullopt);
        QVERIFY(visible(card, QStringLiteral("server_stopped_note")));
        QCOMPARE(decode(card->grab().toImage()), QString());
        QCOMPARE(textOf(view, QStringLiteral("pair_foot")), u"Server not running"_s);
    }

    // The switch swaps the app's steps and code for the browser card and back; the app's card
    // comes back as it was.
    void theSwitchSwapsTheCards()
    {
        PairFixture fixture;
        PairNewDeviceView* view = fixture.view(7777);
        QVERIFY(fixture.readyCard(view));
        QVERIFY(!visible(view, QStringLiteral("browser_card")));

        QWidget* browserCard = fixture.browserCard(view);
        QVERIFY(browserCard);
        QVERIFY(!visible(view, QStringLiteral("qr_card")));
        QVERIFY(!showsText(view, u"Waiting for device to scan..."_s));
        QVERIFY(!shownSteps(view).contains(appSteps.first()));
        QAbstractButton* toggle = button(view, toApp);
        QVERIFY(toggle);
        QCOMPARE(toggle->accessibleName(), toApp);
        QVERIFY(toggle->focusPolicy() & Qt::TabFocus);

        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!visible(view, QStringLiteral("browser_card")));
        QCOMPARE(button(view, toBrowser)->accessibleName(), toBrowser);
        QCOMPARE(shownSteps(view), appSteps);
        QVERIFY(showsText(view,
                          u"Scan the QR code with Tessaril on your phone to connect instantly"_s));
        QVERIFY(showsText(view, u"Waiting for device to scan..."_s));
        QCOMPARE(textOf(view, QStringLiteral("listening_label")), u"Listening · Port 7777"_s);
        QCOMPARE(decode(visible(view, QStringLiteral("qr_card"))->grab().toImage()),
                 fixture.pairing.generateQRData(7777));
    }

    // The code leads to the page through the first address of the pairing payload (those on a
    // local network first), on the port the screen shows; the link says the same and Copy puts
    // it on the clipboard. The code itself goes nowhere near the log.
    void theBrowserCodeDecodesToThePagesAddress_data()
    {
        QTest::addColumn<QStringList>("addresses"); // one interface each, in the system's order
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("first");
        QTest::newRow("two local addresses")
            << QStringList {u"192.168.1.20"_s, u"10.0.0.5"_s} << 7777 << "192.168.1.20";
        QTest::newRow("local before public, on a fallback port")
            << QStringList {u"203.0.113.7"_s, u"10.0.0.5"_s} << 7779 << "10.0.0.5";
        QTest::newRow("one address") << QStringList {u"172.20.3.4"_s} << 7777 << "172.20.3.4";
    }
    void theBrowserCodeDecodesToThePagesAddress()
    {
        QFETCH(QStringList, addresses);
        QFETCH(int, port);
        QFETCH(QString, first);
        PairFixture fixture;
        fixture.network.interfaces.clear();
        for (const QString& address : std::as_const(addresses))
            fixture.network.interfaces.append({u"if"_s + address, {address}});
        PairNewDeviceView* view = fixture.view(port);
        QWidget* card = fixture.browserCard(view);
        QVERIFY(card);
        QVERIFY(!visible(card, QStringLiteral("busy_indicator")));

        const QString link = fixture.link(first, port);
        QCOMPARE(fixture.invitations.current()->size(), 22);
        QCOMPARE(decode(card->grab().toImage()), link);
        QCOMPARE(visible<QLineEdit>(view, QStringLiteral("browser_link"))->text(), link);
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(button(view, u"Copy"_s), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), link);
        QVERIFY(showsText(&fixture.window, u"Link copied"_s));
        QCOMPARE(visible(view, QStringLiteral("address_choice")) != nullptr, addresses.size() > 1);

        const QString code = *fixture.invitations.current();
        for (const LogEntry& entry : LogService::instance().entries())
            QVERIFY2(!entry.message.contains(code), qPrintable(entry.message));
    }

    void anotherAddressChangesCodeAndLink()
    {
        PairFixture fixture;
        PairNewDeviceView* view = fixture.view(7777);
        QWidget* card = fixture.browserCard(view);
        auto* choice = visible<QComboBox>(view, QStringLiteral("address_choice"));
        QVERIFY(choice);
        QCOMPARE(choice->accessibleName(), u"Address"_s);
        QCOMPARE(choice->count(), 2);
        QCOMPARE(choice->currentText(), u"192.168.1.20"_s);

        choice->setCurrentIndex(1);
        const QString link = fixture.link(u"10.0.0.5"_s, 7777);
        QCOMPARE(decode(card->grab().toImage()), link);
        QCOMPARE(visible<QLineEdit>(view, QStringLiteral("browser_link"))->text(), link);
        QTest::mouseClick(button(view, u"Copy"_s), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), link);
    }

    // A code is valid only while the card is shown: the switch, the screen or the window hidden
    // ends it, showing the card again makes a new one, and a code used is replaced on the card.
    void theCodeLivesWhileTheCardIsShown()
    {
        PairFixture fixture;
        PairNewDeviceView* view = fixture.view(7777);
        QVERIFY(!fixture.invitations.isOpen());
        QWidget* card = fixture.browserCard(view);
        QVERIFY(fixture.invitations.isOpen());
        const QString first = *fixture.invitations.current();

        QVERIFY(fixture.invitations.redeem(first));
        const QString second = fixture.invitations.current().value_or(QString());
        QVERIFY(!second.isEmpty() && second != first);
        QCOMPARE(decode(card->grab().toImage()), fixture.link(u"192.168.1.20"_s, 7777));
        QCOMPARE(visible<QLineEdit>(view, QStringLiteral("browser_link"))->text(),
                 fixture.link(u"192.168.1.20"_s, 7777));

        QTest::mouseClick(button(view, toApp), Qt::LeftButton);
        QVERIFY(!fixture.invitations.isOpen());
        QVERIFY(!fixture.invitations.redeem(second));

        QVERIFY(fixture.browserCard(view));
        QVERIFY(fixture.invitations.isOpen());
        QVERIFY(fixture.invitations.current() != second);
        view->hide();
        QVERIFY(!fixture.invitations.isOpen());
        view->show();
        QVERIFY(fixture.invitations.isOpen());
        fixture.window.hide();
        QVERIFY(!fixture.invitations.isOpen());
        fixture.window.show();
        QVERIFY(fixture.invitations.isOpen());
        QCOMPARE(decode(card->grab().toImage()), fixture.link(u"192.168.1.20"_s, 7777));

        delete view;
        QVERIFY(!fixture.invitations.isOpen());
    }

    void leavingTheScreenEndsTheCode()
    {
        PairFixture fixture;
        DesktopShellLayout* layout = fixture.showLayout();
        QVERIFY(visible(layout, QStringLiteral("pair_new_device_view")));
        QTest::mouseClick(button(layout, toBrowser), Qt::LeftButton);
        QVERIFY(fixture.invitations.isOpen());
        QTest::mouseClick(button(layout, u"Settings"_s), Qt::LeftButton);
        QVERIFY(visible(layout, QStringLiteral("settings_screen")));
        QVERIFY(!fixture.invitations.isOpen());
    }

    // Where no link could reach this computer, the card says why instead of showing a code.
    void withoutALinkTheCardSaysWhy_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("shown"); // the card's child that shows
        QTest::addColumn<QString>("text");
        QTest::newRow("no address") << "no address"
                                    << "no_address_note"
                                    << "This computer has no address on a local network";
        QTest::newRow("no server") << "no server"
                                   << "server_stopped_note"
                                   << "Phones can't connect right now";
        QTest::newRow("the interfaces cannot be listed") << "listing fails"
                                                         << "busy_indicator"
                                                         << "";
    }
    void withoutALinkTheCardSaysWhy()
    {
        QFETCH(QString, cause);
        QFETCH(QString, shown);
        QFETCH(QString, text);
        PairFixture fixture;
        if (cause == u"no address"_s)
            fixture.network.interfaces.clear();
        fixture.network.fails = cause == u"listing fails"_s;
        PairNewDeviceView* view
            = fixture.view(cause == u"no server"_s ? std::nullopt : std::optional(7777));
        QWidget* card = fixture.browserCard(view);
        QVERIFY(card);
        QWidget* child = visible(card, shown);
        QVERIFY2(child, qPrintable(shown));
        if (!text.isEmpty())
            QVERIFY(showsText(child, text));
        QCOMPARE(decode(card->grab().toImage()), QString());
        QVERIFY(!visible(view, QStringLiteral("browser_link")));
        QVERIFY(!visible(view, QStringLiteral("address_choice")));
    }

    // Starting over, as after a pairing: the app's steps, the page at its top and a code built
    // anew, whatever the screen showed.
    void startingOverShowsTheAppsCodeAnew()
    {
        PairFixture fixture;
        fixture.window.resize(750, 420);
        PairNewDeviceView* view = fixture.view(7777);
        QVERIFY(fixture.readyCard(view));
        QVERIFY(fixture.browserCard(view));
        QVERIFY(fixture.invitations.isOpen());
        auto* scroll = view->findChild<QScrollArea*>();
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QVERIFY(scroll->verticalScrollBar()->value() > 0);
        fixture.pairing.setDeviceName(u"Renamed"_s);

        view->startOver();
        QVERIFY(!fixture.invitations.isOpen());
        QVERIFY(!visible(view, QStringLiteral("browser_qr_card")));
        QCOMPARE(scroll->verticalScrollBar()->value(), 0);
        QVERIFY(nextTurn());
        QWidget* card = fixture.readyCard(view);
        QVERIFY(card);
        const QString payload = decode(card->grab().toImage());
        QVERIFY2(payload.contains(u"\"Renamed\""_s), qPrintable(payload));
        QCOMPARE(payload, fixture.pairing.generateQRData(7777));
    }

    // While the list is full, the screen says so above the codes (with which the phones
    // listed may still pair again), with how many phones have not connected for 30 days and the
    // button that asks for them to be removed; it follows the registry as phones come, go and
    // connect.
    void aFullListIsSaidAboveTheCodes()
    {
        PairFixture fixture;
        QList<PairedDevice> devices;
        for (qsizetype i = 0; i + 1 < PairedDeviceRegistry::capacity; ++i)
            devices << PairedDevice {QStringLiteral("phone-%1").arg(i), u"Phone"_s, 0, std::nullopt,
                                     fixture.ago(i < 2 ? 31LL * 24 * 60 * 60 : 5)};
        fixture.pairing.savePairedDevices(devices);
        PairNewDeviceView* view = fixture.view(7777);
        QSignalSpy asked(view, &PairNewDeviceView::removeOldPhonesRequested);
        QVERIFY(!visible(view, QStringLiteral("list_full_text")));

        fixture.addDevice(QStringLiteral("the-last"), QStringLiteral("Pixel 8"),
                          fixture.clock.now());
        QTRY_VERIFY_WITH_TIMEOUT(visible(view, QStringLiteral("list_full_text")), 2000);
        QCOMPARE(textOf(view, QStringLiteral("list_full_text")),
                 u"The list of paired devices is full (500). Remove phones you no longer use to "
                 u"pair a new one."_s);
        QCOMPARE(textOf(view, QStringLiteral("old_phones_count")),
                 u"2 phones have not connected for 30 days."_s);
        QVERIFY(fixture.readyCard(view));
        QAbstractButton* remove = button(view, u"Remove Phones Not Seen for 30 Days"_s);
        QVERIFY(remove && remove->isEnabled());
        // Above the codes, and the next stop after the switch.
        QVERIFY(visible(view, QStringLiteral("list_full"))->geometry().bottom()
                < visible(view, QStringLiteral("app_card"))->geometry().top());
        QCOMPARE(button(view, toBrowser)->nextInFocusChain(), remove);
        QTest::mouseClick(remove, Qt::LeftButton);
        QCOMPARE(asked.size(), 1);

        // The two old phones connect: none is left to remove.
        fixture.pairing.updatePairedDevices([&](QList<PairedDevice>& list) {
            list[0].lastSeen = list[1].lastSeen = fixture.clock.now();
            return true;
        });
        QTRY_COMPARE_WITH_TIMEOUT(textOf(view, QStringLiteral("old_phones_count")),
                                  u"No phones have gone 30 days without connecting."_s, 2000);
        QVERIFY(!remove->isEnabled());

        fixture.pairing.removePairedDevice(QStringLiteral("the-last"));
        QTRY_VERIFY_WITH_TIMEOUT(!visible(view, QStringLiteral("list_full_text")), 2000);
    }

    void theLabelFollowsTheServer()
    {
        PairFixture fixture;
        PairNewDeviceView* view = fixture.view(7779);
        QCOMPARE(textOf(view, QStringLiteral("listening_label")), u"Listening · Port 7779"_s);
        // The label is read right after the call with no wait in between, so it has to change
        // within setListeningPort.
        view->setListeningPort(std::nullopt);
        QCOMPARE(textOf(view, QStringLiteral("listening_label")), u"Server not running"_s);
    }
};

QTEST_MAIN(TestPairNewDeviceView)
#include "test_pair_new_device_view.moc"
