#include "screens/desktop/sidebar/nav_item.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/look/focus_ring.h"
#include "screens/desktop/sidebar/desktop_sidebar.h"
#include "screens/desktop/widgets/accessibility.h"

#include <QPainter>

namespace tessaril {

NavItem::NavItem(Icon icon, const QString& label, QWidget* parent)
    : QAbstractButton(parent)
    , _icon(icon)
{
    setText(label);
    setCheckable(true);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    accessibility::markTab(this);
}

QSize NavItem::sizeHint() const
{
    return {DesktopSidebar::fixedWidth - 24, 38};
}

void NavItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool marked = isChecked();
    QColor background = Qt::transparent;
    if (marked)
        background = theme::accentTint();
    else if (underMouse())
        background = theme::hoverTint();
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    if (focus_ring::shows(this))
        focus_ring::paint(painter, QRectF(rect()), 8);

    const QColor colour
        = marked ? theme::accentText() : (underMouse() ? theme::text() : theme::mutedText());
    const int iconSize = 18;
    paintIcon(painter, _icon, QRectF(12, (height() - iconSize) / 2.0, iconSize, iconSize), colour);
    painter.setFont(theme::font(marked ? theme::TextStyle::bodyStrong : theme::TextStyle::body));
    painter.setPen(colour);
    painter.drawText(rect().adjusted(12 + iconSize + 12, 0, -8, 0),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace tessaril
