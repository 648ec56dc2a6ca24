#include "screens/desktop/pairing/pair_new_device_view.h"
#include "screens/desktop/widgets/status_dot.h"
#include "support/qr_reader.h"
#include "support/screen_fixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

using namespace tessaril;
using namespace tessaril::test;
using namespace Qt::StringLiterals;

namespace {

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
        return show(new PairNewDeviceView(pairing.payload(), port));
    }

    // The code's card once the payload has arrived (bounded wait).
    QWidget* readyCard(PairNewDeviceView* view)
    {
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
        const std::optional<int> viewPort = port ? std::optional(port) : std::nullopt;
        QWidget* card = fixture.readyCard(fixture.view(viewPort));
        QVERIFY(card);
        QVERIFY(!visible(card, QStringLiteral("busy_indicator")));

        const QString payload = fixture.pairing.generateQRData(viewPort);
        QVERIFY(payload.contains(u"\"port\":"_s + QString::number(portInCode)));
        QCOMPARE(decode(card->grab().toImage()), payload);
    }

    void theCodeSitsInAWhiteQuietZoneOf24Pixels()
    {
        PairFixture fixture;
        QWidget* card = fixture.readyCard(fixture.view(7777));
        const QImage image = card->grab().toImage();
        QCOMPARE(image.width(), image.height() + 0);
        const int side = image.width();
        for (int offset = 2; offset < 24; ++offset) {
            QCOMPARE(image.pixelColor(offset, side / 2), QColor(Qt::white));
            QCOMPARE(image.pixelColor(side / 2, offset), QColor(Qt::white));
            QCOMPARE(image.pixelColor(side - 1 - offset, side / 2), QColor(Qt::white));
        }
        // The finder patterns start right at the quiet zone: top-left and bottom-left corners.
        QCOMPARE(image.pixelColor(24, 24), QColor(Qt::black));
        QCOMPARE(image.pixelColor(23, 24), QColor(Qt::white));
        QCOMPARE(image.pixelColor(24, 23), QColor(Qt::white));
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
        QVERIFY(payload.endsWith(u"\"ips\":[]}"_s));
        QCOMPARE(decode(card->grab().toImage()), payload);
    }

    void aPayloadTooLongForAnyCodeLeavesTheCardEmpty()
    {
        PairFixture fixture;
        fixture.pairing.setDeviceName(QString(3000, QLatin1Char('x')));
        QWidget* card = fixture.readyCard(fixture.view(7777));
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

        QStringList steps;
        QList<QStringList> bold;
        for (QLabel* step : allVisible<QLabel>(view, QStringLiteral("step_text"))) {
            steps << plainText(step->text());
            bold << boldRuns(step->text());
        }
        QCOMPARE(steps,
                 QStringList(
                     {u"Install Tessaril on your phone from the App Store or Play Store."_s,
                      u"Open the app and tap \"Scan QR Code\" to begin pairing."_s,
                      u"Point your camera at the QR code. Pairing completes in seconds."_s,
                      u"Your device appears in the sidebar with its real name automatically."_s}));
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
                 theme::danger);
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
                 theme::successDot);
        QVERIFY(showsText(view, u"Waiting for device to scan..."_s));

        view->setListeningPort(std::nullopt);
        QVERIFY(visible(card, QStringLiteral("server_stopped_note")));
        QCOMPARE(decode(card->grab().toImage()), QString());
        QCOMPARE(textOf(view, QStringLiteral("pair_foot")), u"Server not running"_s);
    }

    void theLabelFollowsTheServer()
    {
        PairFixture fixture;
        PairNewDeviceView* view = fixture.view(7779);
        QCOMPARE(textOf(view, QStringLiteral("listening_label")), u"Listening · Port 7779"_s);
        view->setListeningPort(std::nullopt);
        QCOMPARE(textOf(view, QStringLiteral("listening_label")), u"Server not running"_s);
    }
};

QTEST_MAIN(TestPairNewDeviceView)
#include "test_pair_new_device_view.moc"
