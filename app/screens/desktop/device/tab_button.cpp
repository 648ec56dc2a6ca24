#include "screens/desktop/device/tab_button.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/look/focus_ring.h"
#include "screens/desktop/widgets/accessibility.h"
#include "screens/desktop/widgets/keyboard_navigation.h"

#include <QPainter>

namespace tessaril {

TabButton::TabButton(const QString& label, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(label);
    setCheckable(true);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    keyboard::pressOnReturn(this);
    accessibility::markTab(this);
}

QSize TabButton::sizeHint() const
{
    const QFontMetrics metrics(theme::font(theme::TextStyle::bodyStrong));
    return {metrics.horizontalAdvance(text()) + 16, metrics.height() + 18};
}

void TabButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool marked = isChecked();
    painter.setFont(theme::font(marked ? theme::TextStyle::bodyStrong : theme::TextStyle::body));
    painter.setPen(marked ? theme::accentText()
                          : (underMouse() ? theme::text() : theme::mutedText()));
    painter.drawText(rect().adjusted(0, 0, 0, -4), Qt::AlignCenter, text());
    if (marked)
        painter.fillRect(QRect(0, height() - 2, width(), 2), theme::accentText());
    // Above the marking line, around the label.
    if (focus_ring::shows(this))
        focus_ring::paint(painter, QRectF(rect()).adjusted(0, 2, 0, -6), 6);
}

} // namespace tessaril
