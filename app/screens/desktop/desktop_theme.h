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
// focus there, as text fields everywhere do; it is not a focus ring.
QString lineEditStyleSheet();

} // namespace tessaril::theme
