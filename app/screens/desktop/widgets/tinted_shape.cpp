#include "screens/desktop/widgets/tinted_shape.h"

#include <QPainter>

namespace tessaril {

TintedShape::TintedShape(std::optional<qreal> radius, QWidget* parent)
    : QWidget(parent)
    , _radius(radius)
{
}

void TintedShape::setFill(const QColor& fill)
{
    _fill = [fill] {
        return fill;
    };
    update();
}

void TintedShape::setFill(theme::Colour fill)
{
    _fill = fill;
    update();
}

void TintedShape::setIcon(Icon icon, const QColor& colour, qreal inset)
{
    _icon = icon;
    _iconColour = colour;
    _inset = inset;
    update();
}

void TintedShape::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_fill ? _fill() : QColor());
    const qreal radius = _radius.value_or(height() / 2.0);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    if (_icon)
        paintIcon(painter, *_icon, QRectF(rect()).adjusted(_inset, _inset, -_inset, -_inset),
                  _iconColour);
}

} // namespace tessaril
