#pragma once

#include <QtGlobal>

class QPainter;
class QRectF;
class QWidget;

namespace tessaril::focus_ring {

// Focus rings show only while the user works the window with the keyboard: Tab, Shift+Tab, the
// arrow keys and the menu key start that, and a press of the mouse anywhere ends it, taking the
// ring away from the widget that keeps the focus. One watcher of the application's input
// decides for every screen, so no widget guesses from the reason of its own last focus change,
// and a row that the mouse has left behind never keeps its ring next to the row just clicked.
//
// Hand-painted widgets ask shows() in their paintEvent and draw the ring with paint(). Widgets
// drawn by a style sheet get the dynamic property "focusRing" set to true while their ring
// should show, for rules such as QPushButton[focusRing="true"]; a ":focus" rule would not know
// where the focus came from.

inline constexpr char ringProperty[] = "focusRing";

// Starts watching the application's input. Every screen calls it when it is built, so the
// watcher is there before the first key press; later calls do nothing.
void install();

// Whether the keyboard, not the mouse, moved the focus last.
bool keyboardActive();

// Whether `widget` shows its ring now: it has the focus, and the keyboard moved it there.
bool shows(const QWidget* widget);

// The ring's one look: a line in the theme's ring colour just inside `box`.
void paint(QPainter& painter, const QRectF& box, qreal radius);

} // namespace tessaril::focus_ring
