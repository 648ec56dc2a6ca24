#include "main.h"
#include "screens/desktop/look/desktop_theme.h"
#include "screens/sidebar_rows.h"
#include "support/screen_fixture.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <cmath>

using namespace tessaril;
using namespace tessaril::test;
using theme::Scheme;
using namespace Qt::StringLiterals;

namespace {

// The relative luminance of `colour`, and the contrast of two colours, as WCAG 2 reckons them.
double luminance(const QColor& colour)
{
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF())
        + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor& one, const QColor& other)
{
    const double lighter = std::max(luminance(one), luminance(other));
    const double darker = std::min(luminance(one), luminance(other));
    return (lighter + 0.05) / (darker + 0.05);
}

// Text of the body's size needs 4.5:1 on its ground; lines and shapes a person must see to use
// the window (a focus ring, a switch that is on, an icon alone) need 3:1. Borders that only
// group, the status dots beside their words, and what cannot be used are left out, as WCAG leaves
// them.
constexpr double forText = 4.5;
constexpr double forShapes = 3.0;

struct Pair
{
    const char* what;
    theme::Colour ink;
    theme::Colour ground;
    double minimum;
};

const Pair pairs[] = {
    {"text on the window", theme::text, theme::window, forText},
    {"text on the sidebar", theme::text, theme::sidebar, forText},
    {"text on cards, rows, dialogs and menus", theme::text, theme::surface, forText},
    {"text under the pointer", theme::text, theme::hoverTint, forText},
    {"text of the chosen phone", theme::text, theme::accentTint, forText},
    {"a selected log line", theme::text, theme::rowSelection, forText},
    {"typed text", theme::text, theme::fieldFill, forText},
    {"a plain button's label", theme::text, theme::buttonFill, forText},
    {"the log strip's values", theme::text, theme::stripFill, forText},
    {"grey text on the window", theme::mutedText, theme::window, forText},
    {"grey text on the sidebar", theme::mutedText, theme::sidebar, forText},
    {"grey text on cards and rows", theme::mutedText, theme::surface, forText},
    {"grey text under the pointer", theme::mutedText, theme::hoverTint, forText},
    {"the chosen phone's status", theme::mutedText, theme::accentTint, forText},
    {"the log strip's labels", theme::mutedText, theme::stripFill, forText},
    {"the sidebar's caption", theme::faintText, theme::sidebar, forText},
    {"the version and the log's levels", theme::faintText, theme::surface, forText},
    {"a field's placeholder", theme::faintText, theme::fieldFill, forText},
    {"the log's times", theme::lightText, theme::surface, forText},
    {"a link on the window", theme::accentText, theme::window, forText},
    {"a link under the pointer", theme::linkHover, theme::window, forText},
    {"the chosen destination", theme::accentText, theme::accentTint, forText},
    {"the notice's button", theme::accentText, theme::buttonFill, forText},
    {"a primary button's label", theme::onAccent, theme::accent, forText},
    {"a red button's label", theme::onAccent, theme::dangerFill, forText},
    {"a \"Received\" badge", theme::success, theme::successTint, forText},
    {"a phone online", theme::success, theme::sidebar, forText},
    {"the chosen phone online", theme::success, theme::accentTint, forText},
    {"a field's error", theme::danger, theme::window, forText},
    {"a destructive menu item", theme::danger, theme::surface, forText},
    {"a \"Failed\" badge", theme::danger, theme::dangerTint, forText},
    {"the error banner's button", theme::danger, theme::buttonFill, forText},
    {"the error banner", theme::dangerText, theme::dangerTint, forText},
    {"an upload's failure", theme::dangerText, theme::surface, forText},
    {"the server running, in the log", theme::running, theme::stripFill, forText},
    {"the server stopped, in the log", theme::failure, theme::stripFill, forText},
    {"an error in the log", theme::failure, theme::surface, forText},
    {"a warning's level in the log", theme::warning, theme::surface, forText},
    {"a warning in the log", theme::warningText, theme::surface, forText},
    {"the short message and tooltips", theme::toastText, theme::toastFill, forText},
    {"a focus ring on the window", theme::focusRing, theme::window, forShapes},
    {"a focus ring on the sidebar", theme::focusRing, theme::sidebar, forShapes},
    {"a focus ring on a card", theme::focusRing, theme::surface, forShapes},
    {"a focus ring on the chosen phone", theme::focusRing, theme::accentTint, forShapes},
    {"a switch that is on", theme::accent, theme::window, forShapes},
    {"an upload's progress", theme::accent, theme::surface, forShapes},
    {"an empty screen's picture", theme::faintText, theme::window, forShapes},
};

// Where the light scheme falls short today. It is kept as it was, pixel for pixel; the rows say
// so, and a light colour that comes to meet its contrast makes the test fail until its row goes
// from here.
const QStringList lightShortfalls = {
    u"grey text on the sidebar"_s,       u"grey text under the pointer"_s,
    u"the chosen phone's status"_s,      u"the log strip's labels"_s,
    u"the sidebar's caption"_s,          u"the version and the log's levels"_s,
    u"a field's placeholder"_s,          u"the log's times"_s,
    u"a \"Received\" badge"_s,           u"a phone online"_s,
    u"the chosen phone online"_s,        u"a \"Failed\" badge"_s,
    u"the server running, in the log"_s, u"a warning's level in the log"_s,
    u"an empty screen's picture"_s,
};

QString schemeName(Scheme scheme)
{
    return scheme == Scheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// The colour of `widget` drawn at `at`.
QColor drawnAt(QWidget* widget, QPoint at)
{
    return widget->grab().toImage().pixelColor(at * widget->devicePixelRatioF());
}

// Where two pictures of the window first differ, or nothing when they are the same.
QString firstDifference(const QImage& one, const QImage& other)
{
    if (one.size() != other.size())
        return QStringLiteral("sizes differ");
    for (int y = 0; y < one.height(); ++y) {
        for (int x = 0; x < one.width(); ++x) {
            if (one.pixel(x, y) != other.pixel(x, y))
                return QStringLiteral("at %1,%2: %3 and %4")
                    .arg(x)
                    .arg(y)
                    .arg(one.pixelColor(x, y).name(), other.pixelColor(x, y).name());
        }
    }
    return {};
}

// A desktop's preference played by the test.
class FakeAppearance final : public DesktopAppearance
{
    Q_OBJECT

public:
    ColourScheme colourScheme() const override { return scheme; }
    void change(ColourScheme to)
    {
        scheme = to;
        emit colourSchemeChanged(to);
    }

    ColourScheme scheme = ColourScheme::noPreference;
};

} // namespace

class TestColourScheme : public QObject
{
    Q_OBJECT

private slots:
    void init() { theme::setScheme(Scheme::light); }
    void cleanup() { theme::setScheme(Scheme::light); }

    void everyTextMeetsItsContrast_data()
    {
        QTest::addColumn<QColor>("ink");
        QTest::addColumn<QColor>("ground");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<bool>("knownShortfall");
        for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
            for (const Pair& pair : pairs) {
                const QString what = QString::fromUtf8(pair.what);
                QTest::addRow("%s: %s", qPrintable(schemeName(scheme)), pair.what)
                    << pair.ink.in(scheme) << pair.ground.in(scheme) << pair.minimum
                    << (scheme == Scheme::light && lightShortfalls.contains(what));
            }
        }
    }

    void everyTextMeetsItsContrast()
    {
        QFETCH(QColor, ink);
        QFETCH(QColor, ground);
        QFETCH(double, minimum);
        QFETCH(bool, knownShortfall);
        const double ratio = contrast(ink, ground);
        if (knownShortfall)
            QEXPECT_FAIL("", "the light scheme is kept as it was", Continue);
        QVERIFY2(ratio >= minimum,
                 qPrintable(QStringLiteral("%1 on %2: %3:1, for %4:1")
                                .arg(ink.name(), ground.name())
                                .arg(ratio, 0, 'f', 2)
                                .arg(minimum)));
    }

    // Phones' scanners read a code best dark on light, whatever the window around it.
    void theCodeIsDarkOnLightInEveryScheme()
    {
        for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
            const QColor ink = theme::codeInk.in(scheme);
            const QColor card = theme::codeCard.in(scheme);
            QVERIFY2(luminance(ink) < luminance(card), qPrintable(schemeName(scheme)));
            QVERIFY2(contrast(ink, card) >= 15, qPrintable(schemeName(scheme)));
        }
    }

    // The window as it is when the scheme changes: the screen, the phone chosen and the rename
    // begun stay; the colours are the new scheme's.
    void aChangeKeepsWhatTheWindowHolds()
    {
        ScreenFixture fixture;
        fixture.addDevice(QStringLiteral("phone-1"), QStringLiteral("Jane's iPhone"));
        fixture.addDevice(QStringLiteral("phone-2"), QStringLiteral("Tab"));
        DesktopShellLayout* layout = fixture.showLayout();
        clickDevice(layout, QStringLiteral("Tab"));
        QTRY_VERIFY_WITH_TIMEOUT(visible(layout, QStringLiteral("device_detail_view")), 2000);
        chooseFromMenu(openDeviceMenu(layout, QStringLiteral("Tab")), QStringLiteral("Rename"));
        QWidget* dialog = modalDialog();
        QVERIFY(dialog);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("device_name_field"));
        QVERIFY(field);
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClicks(field, QStringLiteral(" in the kitchen"));

        for (const Scheme scheme : {Scheme::dark, Scheme::light}) {
            theme::setScheme(scheme);
            QCOMPARE(QApplication::activeModalWidget(), dialog);
            QCOMPARE(field->text(), QStringLiteral("Tab in the kitchen"));
            QVERIFY(field->hasFocus());
            QVERIFY(visible(layout, QStringLiteral("device_detail_view")));
            QCOMPARE(deviceList(layout)->currentIndex().data().toString(), QStringLiteral("Tab"));

            QCOMPARE(drawnAt(dialog, QPoint(4, 4)), theme::surface.in(scheme));
            QCOMPARE(drawnAt(field, QPoint(4, field->height() / 2)), theme::fieldFill.in(scheme));
            QCOMPARE(drawnAt(&fixture.window, QPoint(4, fixture.window.height() - 4)),
                     theme::sidebar.in(scheme));
            QCOMPARE(QApplication::palette().color(QPalette::Window), theme::window.in(scheme));
        }
    }

    void aChangeKeepsWhatWasTypedAndWhereThePageIs()
    {
        ScreenFixture fixture;
        fixture.window.resize(750, 500);
        DesktopShellLayout* layout = fixture.showLayout();
        QTest::mouseClick(button(layout, QStringLiteral("Settings")), Qt::LeftButton);
        auto* port = visible<QLineEdit>(layout, QStringLiteral("port_field"));
        QVERIFY(port);
        port->setFocus();
        port->selectAll();
        QTest::keyClicks(port, QStringLiteral("8123"));
        QScrollBar* bar = visible(layout, QStringLiteral("settings_screen"))
                              ->findChild<QScrollArea*>()
                              ->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum() / 2);
        const int scrolled = bar->value();

        theme::setScheme(Scheme::dark);
        QCoreApplication::processEvents();
        QCOMPARE(port->text(), QStringLiteral("8123"));
        QVERIFY(port->hasFocus());
        QCOMPARE(bar->value(), scrolled);
        QCOMPARE(port->palette().color(QPalette::Text), theme::text.in(Scheme::dark));
    }

    // Every widget follows: a screen shown when the scheme changed looks as the same screen
    // shown in that scheme from the start, with no patch of the old one left.
    void aScreenLooksAsIfShownInTheNewScheme_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<Scheme>("from");
        QTest::addColumn<Scheme>("to");
        for (const char* screen : {"Pair New Device", "Jane's iPhone", "Settings", "Log",
                                   "rename dialog", "server failed"}) {
            QTest::addRow("%s, light to dark", screen)
                << QString::fromUtf8(screen) << Scheme::light << Scheme::dark;
            QTest::addRow("%s, dark to light", screen)
                << QString::fromUtf8(screen) << Scheme::dark << Scheme::light;
        }
    }

    void aScreenLooksAsIfShownInTheNewScheme()
    {
        QFETCH(QString, screen);
        QFETCH(Scheme, from);
        QFETCH(Scheme, to);
        ScreenFixture fixture;
        const PairedDevice jane = fixture.addDevice(
            QStringLiteral("phone-1"), QStringLiteral("Jane's iPhone"), fixture.ago(30));
        fixture.addDevice(QStringLiteral("phone-2"), QStringLiteral("Tab"));
        fixture.addRecord(jane.id, QStringLiteral("IMG_4821.HEIC"), 3'481'205, fixture.ago(95));
        fixture.addRecord(jane.id, QStringLiteral("Notes.docx"), 48'210, fixture.ago(4000));
        fixture.log.warn(QStringLiteral("app"), QStringLiteral("A warning"));
        fixture.log.error(QStringLiteral("net"), QStringLiteral("An error"));
        if (screen == u"server failed") {
            fixture.serverRunning = false;
            fixture.boundPort.reset();
            fixture.serverError = QStringLiteral("Address already in use");
        }

        const auto showIn = [&](Scheme scheme, std::optional<Scheme> then) {
            theme::setScheme(scheme);
            DesktopShellLayout* layout = fixture.showLayout();
            QWidget* shown = &fixture.window;
            if (screen == u"Jane's iPhone") {
                clickDevice(layout, screen);
            } else if (screen == u"rename dialog") {
                chooseFromMenu(openDeviceMenu(layout, QStringLiteral("Tab")),
                               QStringLiteral("Rename"));
                shown = modalDialog();
            } else if (screen != u"server failed") {
                QTest::mouseClick(button(layout, screen), Qt::LeftButton);
            }
            // The pointer away from what it clicked, the code made, the screen settled.
            QTest::mouseMove(visible(layout, QStringLiteral("header")));
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            if (then)
                theme::setScheme(*then);
            QImage image = shown->grab().toImage();
            if (shown != &fixture.window)
                shown->close();
            delete layout;
            return image;
        };
        const QImage switched = showIn(from, to);
        const QImage fresh = showIn(to, std::nullopt);
        QVERIFY2(switched == fresh, qPrintable(firstDifference(switched, fresh)));
        // Not merely the same: the new scheme's, which differs from the old one.
        QVERIFY(switched != showIn(from, std::nullopt));
    }

    void followsTheDesktopsPreference_data()
    {
        QTest::addColumn<DesktopAppearance::ColourScheme>("preference");
        QTest::addColumn<Scheme>("expected");
        QTest::newRow("dark") << DesktopAppearance::ColourScheme::dark << Scheme::dark;
        QTest::newRow("light") << DesktopAppearance::ColourScheme::light << Scheme::light;
        QTest::newRow("no preference, as GNOME's default")
            << DesktopAppearance::ColourScheme::noPreference << Scheme::light;
    }

    void followsTheDesktopsPreference()
    {
        QFETCH(DesktopAppearance::ColourScheme, preference);
        QFETCH(Scheme, expected);
        FakeAppearance desktop;
        desktop.scheme = preference;
        followDesktopAppearance(desktop);
        QCOMPARE(theme::scheme(), expected);
        QCOMPARE(QApplication::palette().color(QPalette::Window), theme::window.in(expected));

        // And as it changes, to the other scheme and back.
        const auto other = expected == Scheme::dark ? DesktopAppearance::ColourScheme::light
                                                    : DesktopAppearance::ColourScheme::dark;
        desktop.change(other);
        QCOMPARE(theme::scheme(), expected == Scheme::dark ? Scheme::light : Scheme::dark);
        desktop.change(preference);
        QCOMPARE(theme::scheme(), expected);
    }
};

QTEST_MAIN(TestColourScheme)
#include "test_colour_scheme.moc"
