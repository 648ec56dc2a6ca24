#pragma once

#include <QList>

class QAbstractButton;
class QScrollArea;
class QWidget;

namespace tessaril::keyboard {

// Return and Enter press `button` as Space does. Qt's buttons take only Space, and a push
// button outside a dialog ignores Return unless it is a default button; on these screens every
// button answers both keys.
void pressOnReturn(QAbstractButton* button);

// Puts `widgets` one after the other in their window's Tab order, leaving the rest in place.
void chainTabOrder(const QList<QWidget*>& widgets);

// Every widget under `root`, in the order its window's focus chain visits them.
QList<QWidget*> focusChainOf(const QWidget* root);

// Scrolls `area` so that a widget inside it that takes the focus, by Tab, an arrow key or a
// call, comes into view.
void keepFocusInView(QScrollArea* area);

} // namespace tessaril::keyboard
