#include "screens/desktop/widgets/toolbar_button.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/look/focus_ring.h"
#include "screens/desktop/widgets/keyboard_navigation.h"

#include <QPainter>
#include <algorithm>

namespace tessaril {

ToolbarButton::ToolbarButton(Icon icon, const QString& caption, QWidget* parent)
    : QAbstractButton(parent)
    , _icon(icon)
{
    setText(caption);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    keyboard::pressOnReturn(this);
}

void ToolbarButton::setGlyph(Icon icon)
{
    if (icon == _icon)
        return;
    _icon = icon;
    update();
}

QSize ToolbarButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {padding * 2 + iconSize + gap + metrics.horizontalAdvance(text()),
            std::max(28, metrics.height() + 10)};
}

void ToolbarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    QColor fill = theme::surface();
    if (enabled && isDown())
        fill = theme::border();
    else if (enabled && underMouse())
        fill = theme::buttonHover();
    painter.setPen(QPen(enabled ? theme::strongBorder() : theme::border(), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    if (focus_ring::shows(this))
        focus_ring::paint(painter, QRectF(rect()), 6);

    const QColor ink = enabled ? theme::text() : theme::disabledText();
    const QFontMetrics metrics(font());
    const int contentWidth = iconSize + gap + metrics.horizontalAdvance(text());
    const int left = (width() - contentWidth) / 2;
    paintIcon(painter, _icon, QRectF(left, (height() - iconSize) / 2.0, iconSize, iconSize), ink);
    painter.setPen(ink);
    painter.drawText(QRect(left + iconSize + gap, 0, width(), height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace tessaril
