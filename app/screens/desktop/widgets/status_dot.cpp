#include "screens/desktop/widgets/status_dot.h"

#include "screens/desktop/widgets/accessibility.h"

#include <QPainter>

namespace tessaril {

StatusDot::StatusDot(theme::Colour colour, QWidget* parent, int diameter)
    : QWidget(parent)
    , _colour(colour)
{
    setFixedSize(diameter, diameter);
    accessibility::markImage(this, {});
}

void StatusDot::setColour(theme::Colour colour)
{
    if (colour == _colour)
        return;
    _colour = colour;
    update();
}

void StatusDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_colour());
    painter.drawEllipse(QRectF(rect()));
}

} // namespace tessaril
