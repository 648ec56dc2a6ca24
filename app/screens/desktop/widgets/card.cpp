#include "screens/desktop/widgets/card.h"

#include "screens/desktop/look/desktop_theme.h"

#include <QPainter>

namespace tessaril {

Card::Card(QWidget* parent, qreal radius)
    : QWidget(parent)
    , _radius(radius)
{
}

void Card::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // One pixel at the bottom is left for the shadow.
    const QRectF surface = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme::shadow());
    painter.drawRoundedRect(surface.translated(0, 1.2), _radius, _radius);
    painter.setPen(QPen(theme::border(), 1));
    painter.setBrush(fill()());
    painter.drawRoundedRect(surface, _radius, _radius);
}

} // namespace tessaril
