// The window at its smallest, 750 × 500 logical pixels with the sidebar 260 wide: every screen's
// texts fit or are cut with "…", values show whole, and nothing runs past its column. It runs
// at the plain scale and again at twice it, where a pixel more or less per glyph decides.

#include "screens/desktop/desktop_shell_layout.h"
#include "screens/desktop/device/device_name_heading.h"
#include "screens/desktop/widgets/elided_label.h"
#include "screens/desktop/widgets/fitted_label.h"
#include "screens/sidebar_rows.h"
#include "support/screen_fixture.h"

#include <QAbstractScrollArea>
#include <QScrollArea>

using namespace tessaril;
using namespace tessaril::test;
using namespace Qt::StringLiterals;

namespace {

// Shared by the device and its transfer records, which is how the records come to count for this
// phone.
const QString phoneId = QStringLiteral("3f9a2c71-1111-4222-8333-444455556666");
// Sizes are built in powers of 1024, matching the displayed values: 116.2 * gib is expected to
// read "116.2 GB".
constexpr qint64 gib = 1024LL * 1024 * 1024;

struct SmallWindow : ScreenFixture
{
    DesktopShellLayout* layout = nullptr;

    explicit SmallWindow(const QString& phoneName = QStringLiteral("Jane's iPhone"),
                         bool serverFailed = false, const QString& downloadPath = QString())
    {
        window.resize(750, 500);
        network.interfaces = {{QStringLiteral("eth0"), {QStringLiteral("192.168.178.101")}},
                              {QStringLiteral("wlan0"), {QStringLiteral("10.10.100.200")}}};
        pairing.setDownloadPath(downloadPath);
        addDevice(phoneId, phoneName, ago(30));
        addDevice(QStringLiteral("pixel-8"), QStringLiteral("Pixel 8"));
        if (serverFailed) {
            serverRunning = false;
            boundPort.reset();
            serverError = QStringLiteral("Address already in use");
        }
        layout = showLayout();
    }

    // The phone's own, whatever its name: the one that is not the Pixel.
    QString phoneName() const
    {
        for (const QString& name : listedDevices(layout)) {
            if (name != u"Pixel 8"_s)
                return name;
        }
        return {};
    }

    void openPhone() { clickDevice(layout, phoneName()); }

    // Where the sidebar draws the phone's name.
    QRect sidebarNameRect() const
    {
        return deviceList(layout)->nameRect(deviceRow(layout, phoneName()));
    }
    // The sidebar as drawn from the name's left edge, `beyond` pixels past its place.
    QImage sidebarName(int beyond = 0) const
    {
        return deviceList(layout)
            ->viewport()
            ->grab(sidebarNameRect().adjusted(0, 0, beyond, 0))
            .toImage();
    }

    void open(const QString& screen)
    {
        if (screen == u"phone"_s)
            openPhone();
        else if (!screen.isEmpty())
            QTest::mouseClick(button(layout, screen), Qt::LeftButton);
        // The screen that opened lays itself out.
        nextTurn();
    }
};

// The widgets under `root` whose text or content does not fit the room they were given, or
// that stand out of their parent, described for a failure message.
QStringList clipped(const QWidget* root)
{
    QStringList found;
    // Names class, object, the first 40 characters of the text and the problem, enough to find the
    // widget from the failure message alone.
    const auto describe = [](const QWidget* widget, const QString& what) {
        const auto* label = qobject_cast<const QLabel*>(widget);
        const auto* button = qobject_cast<const QAbstractButton*>(widget);
        const QString text = label ? label->text() : button ? button->text() : QString();
        return QStringLiteral("%1 \"%2\" (%3): %4")
            .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(),
                 text.left(40), what);
    };
    for (const QWidget* widget : allVisible(root)) {
        // A scrolling page may be larger than its viewport; that is what scrolling is for.
        const QWidget* parent = widget->parentWidget();
        // In a scroll area the page's parent is the viewport and the viewport's parent is the area
        // itself, so the test looks two levels up. Only the page is exempt; widgets inside it are
        // still checked against their own parents.
        const bool scrolls
            = parent && qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
        // Windows are skipped because their geometry is in screen coordinates, not in those of a
        // parent.
        if (parent && !scrolls && !widget->isWindow()
            && !parent->rect().contains(widget->geometry()))
            found << describe(widget, u"outside its parent"_s);

        // The special label types come before the plain QLabel branch, or those derived from
        // QLabel would be measured by its rule. The fractional metrics also catch a value that is
        // too wide by less than a pixel.
        if (const auto* fitted = qobject_cast<const FittedLabel*>(widget)) {
            if (QFontMetricsF(fitted->font()).horizontalAdvance(fitted->text())
                > fitted->contentsRect().width())
                found << describe(widget, u"value wider than its label"_s);
        } else if (qobject_cast<const ElidedLabel*>(widget)
                   || qobject_cast<const DeviceNameHeading*>(widget)) {
            // These cut their text with "…" by design.
        } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            if (label->text().isEmpty())
                continue;
            // Wrapped text adapts to its width and overflows downwards, so its height is compared;
            // unwrapped text has one natural width, so that is compared instead.
            if (label->wordWrap()) {
                if (label->heightForWidth(label->width()) > label->height())
                    found << describe(widget, u"wrapped text taller than its label"_s);
            } else if (label->minimumSizeHint().width() > label->width()) {
                found << describe(widget, u"text wider than its label"_s);
            }
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            // A button class without its own minimum size hint reports an invalid size, which
            // would compare as fitting; its preferred size is used then.
            QSize needed = button->minimumSizeHint();
            if (!needed.isValid())
                needed = button->sizeHint();
            if (needed.width() > button->width() || needed.height() > button->height())
                found << describe(widget, u"button smaller than its content"_s);
        }
    }
    return found;
}

// The rightmost column of `image` with a dark pixel, or -1.
int inkRight(const QImage& image)
{
    // Columns are searched from the right, so the first dark pixel found gives the answer. The
    // limit of 150 also counts the lighter edges of smoothed glyphs. Columns are those of the
    // grabbed image, so at twice the scale they are physical pixels.
    for (int x = image.width() - 1; x >= 0; --x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixelColor(x, y).lightness() < 150)
                return x;
        }
    }
    return -1;
}

} // namespace

class TestSmallestWindow : public QObject
{
    Q_OBJECT

private slots:
    void nothingClips_data()
    {
        QTest::addColumn<QString>("phoneName");
        QTest::addColumn<bool>("serverFailed");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("downloadPath");
        const QString jane = QStringLiteral("Jane's iPhone");
        const QString longFolder = QStringLiteral("/mnt/storage/shared/incoming/from-phones/2025");
        QTest::newRow("pair screen") << jane << false << "" << qint64(0) << "";
        QTest::newRow("pair screen without a server") << jane << true << "" << qint64(0) << "";
        QTest::newRow("browser card")
            << jane << false << "No app? Send from the phone's browser" << qint64(0) << "";
        QTest::newRow("browser card without a server")
            << jane << true << "No app? Send from the phone's browser" << qint64(0) << "";
        QTest::newRow("phone screen") << jane << false << "phone" << qint64(0) << "";
        QTest::newRow("phone screen, long name without spaces, 116.2 GB")
            << "MariaKonstantinopoulouGalaxyS24UltraWorkPhone" << false << "phone"
            << qint64(116.2 * gib) << "";
        QTest::newRow("phone screen, emoji, 1116.2 GB, no server")
            << "Lia's 📱 Pixel 🌈✨ with a longer name than fits" << true << "phone"
            << qint64(1116.2 * gib) << "";
        QTest::newRow("phone screen, long download folder")
            << jane << false << "phone" << qint64(0) << longFolder;
        QTest::newRow("settings, long download folder")
            << jane << true << "Settings" << qint64(0) << longFolder;
        QTest::newRow("log") << jane << true << "Log" << qint64(0) << "";
    }
    void nothingClips()
    {
        QFETCH(QString, phoneName);
        QFETCH(bool, serverFailed);
        QFETCH(QString, screen);
        QFETCH(qint64, bytes);
        QFETCH(QString, downloadPath);
        SmallWindow fixture(phoneName, serverFailed, downloadPath);
        if (bytes > 0) {
            for (int i = 0; i < 3; ++i)
                fixture.addRecord(phoneId, QStringLiteral("clip%1.mov").arg(i), bytes / 3,
                                  fixture.ago(60LL * i));
        }
        for (int i = 0; i < 30; ++i)
            fixture.log.info(QStringLiteral("http"), QStringLiteral("POST /receive 200 %1").arg(i));
        fixture.open(screen);
        const QStringList found = clipped(fixture.layout);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u"\n"_s)));
    }

    // A name too long for its place is cut with "…", also where it has no space to break at,
    // in the sidebar and in the heading of its screen; nothing is drawn past the edge.
    void longNamesEndInAnEllipsis_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("no spaces") << "MariaKonstantinopoulouGalaxyS24UltraWorkPhone";
        QTest::newRow("possessive with a long model")
            << "Jane's Galaxy Tab S9 Ultra 5G Enterprise Edition Plus";
        QTest::newRow("long owner") << "Konstantinopoulou-Papadopoulou-Smithers's Phone";
        QTest::newRow("emoji") << "Lia's 📱📱📱 Pixel 🌈🌈🌈🌈🌈🌈🌈🌈🌈🌈🌈🌈🌈🌈🌈🌈";
    }
    void longNamesEndInAnEllipsis()
    {
        QFETCH(QString, name);
        SmallWindow fixture(name);
        fixture.openPhone();

        auto* heading
            = visible<DeviceNameHeading>(fixture.layout, QStringLiteral("device_heading"));
        QVERIFY(heading);
        const QString shown = heading->shownText();
        QVERIFY2(shown.endsWith(u"…"_s), qPrintable(shown));
        QVERIFY(name.startsWith(shown.chopped(1)));
        QVERIFY(shown.size() > 4);
        const QImage headingImage = heading->grab().toImage();
        QVERIFY(inkRight(headingImage) < headingImage.width() - 1);
        // The line under the heading stays clear of it.
        const QWidget* metadata = visible(fixture.layout, QStringLiteral("device_metadata"));
        QVERIFY(heading->geometry().bottom() < metadata->geometry().top());

        const QString sidebarShown
            = deviceList(fixture.layout)->shownName(deviceRow(fixture.layout, name));
        QVERIFY(sidebarShown.endsWith(u"…"_s));
        QVERIFY(name.startsWith(sidebarShown.chopped(1)));
        // Nothing of it is drawn in the gap before the dot.
        const QImage sidebarName = fixture.sidebarName(8);
        QVERIFY(inkRight(sidebarName)
                < (fixture.sidebarNameRect().width() - 1) * sidebarName.devicePixelRatio());
    }

    // Emoji in a name come from the colour emoji font, in the sidebar and in the heading.
    void emojiShowInColour()
    {
        SmallWindow fixture(QStringLiteral("🌈🌈 Lia"));
        fixture.openPhone();
        const auto colourful = [](const QImage& image) {
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    if (pixel.hsvSaturation() > 150 && pixel.value() > 150)
                        return true;
                }
            }
            return false;
        };
        QVERIFY(
            colourful(visible(fixture.layout, QStringLiteral("device_heading"))->grab().toImage()));
        QCOMPARE(fixture.phoneName(), u"🌈🌈 Lia"_s);
        QVERIFY(colourful(fixture.sidebarName()));
    }

    // Statistic values show whole in their cards, in smaller type when they must.
    void statisticValuesShowWhole_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("transfers");
        QTest::addColumn<QString>("data");
        QTest::newRow("116.2 GB") << qint64(116.2 * gib) << 8 << "116.2 GB";
        QTest::newRow("1116.2 GB and 500 transfers") << qint64(1116.2 * gib) << 500 << "1116.2 GB";
    }
    void statisticValuesShowWhole()
    {
        QFETCH(qint64, bytes);
        QFETCH(int, transfers);
        QFETCH(QString, data);
        SmallWindow fixture;
        // The first record takes the remainder, so the sum is exactly bytes. For 1116.2 GB in 500
        // transfers, each gets 2397021247 bytes and the first 448 more.
        for (int i = 0; i < transfers; ++i)
            fixture.addRecord(phoneId, QStringLiteral("f%1.mov").arg(i),
                              bytes / transfers + (i == 0 ? bytes % transfers : 0), fixture.ago(i));
        fixture.openPhone();
        for (const char* name :
             {"received_today_value", "total_transfers_value", "data_received_value"}) {
            auto* value = visible<FittedLabel>(fixture.layout, QString::fromLatin1(name));
            QVERIFY(value);
            // The text is measured in the label's current font, so it passes when the type has
            // been made small enough. The grabbed image then confirms that the drawing stops short
            // of the edge too.
            QVERIFY2(QFontMetricsF(value->font()).horizontalAdvance(value->text())
                         <= value->contentsRect().width(),
                     name);
            const QImage image = value->grab().toImage();
            QVERIFY2(inkRight(image) < image.width() - 1, name);
        }
        // Fitting is not enough: the full text must still be there, so a shortened or rounded
        // value fails.
        QCOMPARE(textOf(fixture.layout, QStringLiteral("data_received_value")), data);
        QCOMPARE(textOf(fixture.layout, QStringLiteral("total_transfers_value")),
                 QString::number(transfers));
    }
};

// Replaces QTEST_MAIN because the tests need two applications in one process, one per scale.
int main(int argc, char* argv[])
{
    int failures = 0;
    for (const char* scale : {"1", "2"}) {
        // Qt reads the scale factor while the application is constructed, so it must be set first.
        // The application lives inside the loop because only one may exist at a time; the first is
        // destroyed before the second is made.
        qputenv("QT_SCALE_FACTOR", scale);
        QApplication application(argc, argv);
        TestSmallestWindow test;
        // qExec returns 0 when all tests pass, so adding up both runs keeps a failure at the first
        // scale from being hidden by a pass at the second.
        failures += QTest::qExec(&test, argc, argv);
    }
    return failures;
}

#include "test_smallest_window.moc"
