#include "screens/desktop/widgets/choice_box.h"

#include "screens/desktop/look/desktop_theme.h"

#include <QPainter>
#include <QPen>
#include <QPolygonF>

namespace tessaril {

ChoiceBox::ChoiceBox(QWidget* parent)
    : QComboBox(parent)
{
    theme::setStyleSheet(this, &ChoiceBox::styleSheet);
}

QString ChoiceBox::styleSheet()
{
    const auto rgb = [](const QColor& colour) {
        return colour.name(QColor::HexRgb);
    };
    return QStringLiteral("QComboBox { background: %4; color: %1; border: 1px solid %2;"
                          " border-radius: 8px; padding: 6px 10px; }"
                          "QComboBox[focusRing=\"true\"] { border: 2px solid %3;"
                          " padding: 5px 9px; }"
                          "QComboBox::drop-down { border: none; width: 26px; }")
        .arg(rgb(theme::text()), rgb(theme::strongBorder()), rgb(theme::focusRing()),
             rgb(theme::fieldFill()));
}

void ChoiceBox::paintEvent(QPaintEvent* event)
{
    QComboBox::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme::mutedText(), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF centre(width() - 15.5, height() / 2.0);
    painter.drawPolyline(
        QPolygonF({centre + QPointF(-4, -2), centre + QPointF(0, 2), centre + QPointF(4, -2)}));
}

} // namespace tessaril
