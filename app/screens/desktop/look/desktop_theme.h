#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <functional>
#include <optional>

class QWidget;

namespace tessaril::theme {

// The look of the desktop screens: a calm palette around the blue seed colour in a light and a
// dark scheme, a small type scale and the few button styles the screens use. Every screen takes
// its colours and fonts from here, so the window reads as one program, and follows the scheme
// shown when it changes.

enum class Scheme {
    light,
    dark,
};

// Every colour the screens use, in one scheme.
struct Palette
{
    QColor accent; // filled: primary buttons, progress, the selection, switches that are on
    QColor accentText; // the accent as text and lines: links, the chosen destination and tab
    QColor linkHover; // a link under the pointer
    QColor onAccent; // text and icons on the accent and on red buttons
    QColor accentTint;
    QColor hoverTint;
    QColor window;
    QColor sidebar;
    QColor surface;
    QColor fieldFill; // text fields and the address choice
    QColor buttonFill; // the framed buttons without colour of their own
    QColor border;
    QColor strongBorder;
    QColor text;
    QColor mutedText;
    QColor faintText;
    QColor success;
    QColor successDot;
    QColor successTint;
    QColor offlineDot;
    QColor danger; // red text, icons and dots
    QColor dangerFill; // the red buttons
    QColor dangerText;
    QColor dangerTint;
    QColor dangerBorder;
    QColor focusRing;
    // The log screen's own shades: its toolbar, status strip and rows.
    QColor lightText;
    QColor disabledText;
    QColor buttonHover;
    QColor stripFill;
    QColor rowSelection;
    QColor running;
    QColor failure;
    QColor warning;
    QColor warningText;
    QColor rowHover; // a received file under the pointer
    QColor alternateFill; // the palette's alternate rows and plain buttons
    QColor shadow; // the cards' faint shadow
    QColor toastFill; // the short message and tooltips
    QColor toastText;
    QColor logo;
    QColor splash; // the window before the screens have drawn
    // The QR codes are dark on light in every scheme: phones' scanners read them best so.
    QColor codeCard;
    QColor codeInk;
};

const Palette& palette(Scheme scheme);

// One colour of the palettes, named for what it colours: `theme::accent()` is the accent of the
// scheme shown now, `theme::accent.in(Scheme::dark)` that of the dark scheme. Painting code asks
// for the colour when it paints; the widgets styled below keep the colour itself and follow it.
class Colour
{
public:
    constexpr explicit Colour(QColor Palette::*member)
        : _member(member)
    {
    }
    QColor operator()() const;
    QColor in(Scheme scheme) const { return palette(scheme).*_member; }
    bool operator==(const Colour&) const = default;

private:
    QColor Palette::*_member;
};

inline constexpr Colour accent {&Palette::accent};
inline constexpr Colour accentText {&Palette::accentText};
inline constexpr Colour linkHover {&Palette::linkHover};
inline constexpr Colour onAccent {&Palette::onAccent};
inline constexpr Colour accentTint {&Palette::accentTint};
inline constexpr Colour hoverTint {&Palette::hoverTint};
inline constexpr Colour window {&Palette::window};
inline constexpr Colour sidebar {&Palette::sidebar};
inline constexpr Colour surface {&Palette::surface};
inline constexpr Colour fieldFill {&Palette::fieldFill};
inline constexpr Colour buttonFill {&Palette::buttonFill};
inline constexpr Colour border {&Palette::border};
inline constexpr Colour strongBorder {&Palette::strongBorder};
inline constexpr Colour text {&Palette::text};
inline constexpr Colour mutedText {&Palette::mutedText};
inline constexpr Colour faintText {&Palette::faintText};
inline constexpr Colour success {&Palette::success};
inline constexpr Colour successDot {&Palette::successDot};
inline constexpr Colour successTint {&Palette::successTint};
inline constexpr Colour offlineDot {&Palette::offlineDot};
inline constexpr Colour danger {&Palette::danger};
inline constexpr Colour dangerFill {&Palette::dangerFill};
inline constexpr Colour dangerText {&Palette::dangerText};
inline constexpr Colour dangerTint {&Palette::dangerTint};
inline constexpr Colour dangerBorder {&Palette::dangerBorder};
inline constexpr Colour focusRing {&Palette::focusRing};
inline constexpr Colour lightText {&Palette::lightText};
inline constexpr Colour disabledText {&Palette::disabledText};
inline constexpr Colour buttonHover {&Palette::buttonHover};
inline constexpr Colour stripFill {&Palette::stripFill};
inline constexpr Colour rowSelection {&Palette::rowSelection};
inline constexpr Colour running {&Palette::running};
inline constexpr Colour failure {&Palette::failure};
inline constexpr Colour warning {&Palette::warning};
inline constexpr Colour warningText {&Palette::warningText};
inline constexpr Colour rowHover {&Palette::rowHover};
inline constexpr Colour alternateFill {&Palette::alternateFill};
inline constexpr Colour shadow {&Palette::shadow};
inline constexpr Colour toastFill {&Palette::toastFill};
inline constexpr Colour toastText {&Palette::toastText};
inline constexpr Colour logo {&Palette::logo};
inline constexpr Colour splash {&Palette::splash};
inline constexpr Colour codeCard {&Palette::codeCard};
inline constexpr Colour codeInk {&Palette::codeInk};

// The scheme shown now; light until told otherwise.
Scheme scheme();
// Shows `scheme`: the application's palette becomes its, every widget that follows the scheme
// styles itself again, and every widget is drawn again. What the window holds (the screen, the
// selection, what was typed, where it is scrolled) stays as it was.
void setScheme(Scheme scheme);
// Gives the application the palette of the scheme shown now; the window calls it when it is
// built, and calls after the first do nothing more.
void install();

// The colour roles of the whole window in `scheme`.
QPalette windowPalette(Scheme scheme);

// Calls `apply` now and again after every change of scheme, for as long as `target` lives: the
// one place where a widget makes its look from the theme's colours. A later call for the same
// `aspect` of `target` takes the place of the earlier one, so that a widget whose look follows
// its state can be styled again and again.
void follow(QObject* target, std::function<void()> apply, const char* aspect = nullptr);
// The aspect of setStyleSheet(), which follows the scheme before every other.
inline constexpr char styleSheetAspect[] = "styleSheet";

// The type scale, smallest first.
enum class TextStyle {
    caption, // small capitals over values and lists
    small, // secondary lines: times, sizes, status texts
    body,
    bodyStrong,
    title, // names in lists, card values in dialogs
    heading, // screen headings
    display, // the large numbers of the statistic cards
};

QFont font(TextStyle style);
// `font` at `factor` times its size, with `weight`.
QFont scaled(QFont font, qreal factor, QFont::Weight weight);
// The system's fixed-pitch font a little smaller than `base`, for addresses and log lines.
QFont monospaceFont(const QFont& base);
// Sets the text colour of `widget`, which follows the scheme.
void setTextColour(QWidget* widget, Colour colour);
// Sets the font of `widget` and, when `colour` is given, its text colour.
void style(QWidget* widget, TextStyle textStyle, std::optional<Colour> colour = std::nullopt);
// Fills the background of `widget` with `colour`, which follows the scheme.
void setBackground(QWidget* widget, Colour colour);

// A one-pixel line in the border colour.
QWidget* divider(Qt::Orientation orientation, QWidget* parent);

// A style sheet made from the colours of the scheme shown whenever it is asked for.
using StyleSheet = std::function<QString()>;
// Gives `widget` the style sheet `sheet` makes, made again whenever the scheme changes.
void setStyleSheet(QWidget* widget, StyleSheet sheet);

enum class ButtonKind {
    primary, // filled with the accent colour
    destructive, // filled red
    secondary, // plain with a light border
    link, // text in the accent colour without a frame
    icon, // a square icon button with a hover tint
};
StyleSheet buttonStyleSheet(ButtonKind kind);

// Slim scroll bars without arrows, for the lists and scrolling pages.
StyleSheet scrollBarStyleSheet();

// A one-line text field with rounded corners and an accent border while it has the focus. The
// border shows the field that takes what is typed, whether the mouse or the keyboard put the
// focus there, as text fields everywhere do; it is not a focus ring. A field whose "invalid"
// property is true (what was typed was not stored) has a red border.
StyleSheet lineEditStyleSheet();

// The strips under the header: a notice in the accent's tint, an error in red.
enum class BannerKind {
    notice,
    error,
};
// The strip named `objectName`; the rule names it, so that what it holds keeps its own look.
StyleSheet bannerStyleSheet(BannerKind kind, const QString& objectName);
// A plain button on such a strip, in the strip's colours.
StyleSheet bannerButtonStyleSheet(BannerKind kind);

// A small rounded badge with a word ("Failed", "Cancelled"): `text` on `fill`.
StyleSheet badgeStyleSheet(Colour fill, Colour text);
// A filled circle `diameter` pixels across, holding a step's number or a dialog's icon; `text`,
// when given, colours the number.
StyleSheet circleStyleSheet(int diameter, Colour fill, std::optional<Colour> text = std::nullopt);
// A box of the surface colour with a light border and rounded corners, for the widget named
// `objectName`.
StyleSheet boxStyleSheet(const QString& objectName);
// The short message near the bottom of the window.
StyleSheet toastStyleSheet();
// Every pop-up menu of the screens (see Menu, which colours a destructive item red).
StyleSheet menuStyleSheet();

} // namespace tessaril::theme
