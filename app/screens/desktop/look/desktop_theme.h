#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

namespace tessaril::theme {

// The one light look of the desktop screens: a calm palette around the blue seed colour, a small
// type scale and the few button styles the screens use. Every screen takes its colours and fonts
// from here, so the window reads as one program.

inline const QColor accent {0x3B, 0x5B, 0xDB};
inline const QColor accentTint {0xEB, 0xEF, 0xFD};
inline const QColor hoverTint {0xF0, 0xF2, 0xF7};
inline const QColor window {0xFA, 0xFA, 0xFC};
inline const QColor sidebar {0xF5, 0xF6, 0xFA};
inline const QColor surface {0xFF, 0xFF, 0xFF};
inline const QColor border {0xE5, 0xE7, 0xEB};
inline const QColor strongBorder {0xD1, 0xD5, 0xDB};
inline const QColor text {0x1A, 0x1A, 0x2E};
inline const QColor mutedText {0x6B, 0x72, 0x80};
inline const QColor faintText {0x9C, 0xA3, 0xAF};
inline const QColor success {0x16, 0xA3, 0x4A};
inline const QColor successDot {0x22, 0xC5, 0x5E};
inline const QColor successTint {0xDC, 0xFC, 0xE7};
inline const QColor offlineDot {0xD1, 0xD5, 0xDB};
inline const QColor danger {0xDC, 0x26, 0x26};
inline const QColor dangerText {0x99, 0x1B, 0x1B};
inline const QColor dangerTint {0xFE, 0xF2, 0xF2};
inline const QColor dangerBorder {0xFE, 0xCA, 0xCA};
// The log screen's own shades: its toolbar, status strip and rows.
inline const QColor lightText {0xA3, 0xA9, 0xB3};
inline const QColor disabledText {0xC4, 0xC8, 0xCF};
inline const QColor buttonHover {0xF3, 0xF4, 0xF6};
inline const QColor stripFill {0xF3, 0xF4, 0xF8};
inline const QColor rowSelection {0xE4, 0xEA, 0xFB};
inline const QColor running {0x2F, 0x9E, 0x44};
inline const QColor failure {0xC0, 0x39, 0x2B};
inline const QColor warning {0xB7, 0x79, 0x1F};
inline const QColor warningText {0x8A, 0x5A, 0x0B};

// The colour roles of the whole window.
QPalette lightPalette();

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
// Sets the text colour of `widget`.
void setTextColour(QWidget* widget, const QColor& colour);
// Sets the font of `widget` and, when `colour` is valid, its text colour.
void style(QWidget* widget, TextStyle textStyle, const QColor& colour = QColor());

// A one-pixel line in the border colour.
QWidget* divider(Qt::Orientation orientation, QWidget* parent);

enum class ButtonKind {
    primary, // filled with the accent colour
    destructive, // filled red
    secondary, // white with a light border
    link, // text in the accent colour without a frame
    icon, // a square icon button with a hover tint
};
QString buttonStyleSheet(ButtonKind kind);

// Slim scroll bars without arrows, for the lists and scrolling pages.
QString scrollBarStyleSheet();

// A one-line text field with rounded corners and an accent border while it has the focus. The
// border shows the field that takes what is typed, whether the mouse or the keyboard put the
// focus there, as text fields everywhere do; it is not a focus ring. A field whose "invalid"
// property is true (what was typed was not stored) has a red border.
QString lineEditStyleSheet();

// The strips under the header: a notice in the accent's tint, an error in red.
enum class BannerKind {
    notice,
    error,
};
// The strip named `objectName`; the rule names it, so that what it holds keeps its own look.
QString bannerStyleSheet(BannerKind kind, const QString& objectName);
// A white button on such a strip, in the strip's colours.
QString bannerButtonStyleSheet(BannerKind kind);

// A small rounded badge with a word ("Failed", "Cancelled"): `text` on `fill`.
QString badgeStyleSheet(const QColor& fill, const QColor& text);
// A filled circle `diameter` pixels across, holding a step's number or a dialog's icon; `text`,
// when valid, colours the number.
QString circleStyleSheet(int diameter, const QColor& fill, const QColor& text = QColor());
// A white box with a light border and rounded corners, for the widget named `objectName`.
QString boxStyleSheet(const QString& objectName);
// The short message near the bottom of the window.
QString toastStyleSheet();
// Every pop-up menu of the screens (see Menu, which colours a destructive item red).
QString menuStyleSheet();

} // namespace tessaril::theme
