/*
 * Strokes small icons from coordinates fixed on a 16 by 16 grid. paintLineIcon maps that grid to a
 * box on a painter the caller has open, and lineIcon uses it on a transparent pixmap to make a
 * QIcon.
 */
#include "screens/desktop/line_icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tessaril {

void paintLineIcon(QPainter& painter, LineIcon icon, const QRectF& box, const QColor& colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 16-unit grid, then scaled to the box.
    painter.translate(box.topLeft());
    // The pen is scaled along with the shapes: the 1.5-unit stroke becomes 3 units wide in a box
    // of 32. A box that is not square would stretch both.
    painter.scale(box.width() / 16.0, box.height() / 16.0);
    QPen pen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // A brush left set by the caller would otherwise fill the shapes.
    painter.setBrush(Qt::NoBrush);

    switch (icon) {
    case LineIcon::copy:
        painter.drawRoundedRect(QRectF(5.5, 5.5, 8, 8.5), 1.5, 1.5);
        painter.drawPolyline(QPolygonF({QPointF(10.5, 3.5), QPointF(10.5, 2.8), QPointF(9.7, 2),
                                        QPointF(3.3, 2), QPointF(2.5, 2.8), QPointF(2.5, 10),
                                        QPointF(3.3, 10.8), QPointF(3.5, 10.8)}));
        break;
    case LineIcon::check:
        painter.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4.5)}));
        break;
    // The braces are needed because the paths are local variables, and later case labels may not
    // jump past their initialisation.
    case LineIcon::folderOpen: {
        QPainterPath back;
        back.moveTo(2, 12.5);
        back.lineTo(2, 3.5);
        back.lineTo(6, 3.5);
        back.lineTo(7.5, 5);
        back.lineTo(12.5, 5);
        back.lineTo(12.5, 7);
        painter.drawPath(back);
        // Begins at the same lower left corner as the back, so the two outlines meet there.
        QPainterPath front;
        front.moveTo(2, 12.5);
        front.lineTo(4.2, 7.2);
        front.lineTo(14.5, 7.2);
        front.lineTo(12.3, 12.5);
        front.closeSubpath();
        painter.drawPath(front);
        break;
    }
    case LineIcon::bin:
        painter.drawLine(QPointF(2.5, 4), QPointF(13.5, 4));
        painter.drawPolyline(
            QPolygonF({QPointF(6, 4), QPointF(6, 2.2), QPointF(10, 2.2), QPointF(10, 4)}));
        painter.drawPolyline(
            QPolygonF({QPointF(4, 4), QPointF(4.8, 13.8), QPointF(11.2, 13.8), QPointF(12, 4)}));
        painter.drawLine(QPointF(6.8, 6.8), QPointF(6.8, 11));
        painter.drawLine(QPointF(9.2, 6.8), QPointF(9.2, 11));
        break;
    case LineIcon::arrowDown:
        painter.drawLine(QPointF(8, 2.5), QPointF(8, 13));
        painter.drawPolyline(QPolygonF({QPointF(3.5, 8.5), QPointF(8, 13), QPointF(12.5, 8.5)}));
        break;
    }
    painter.restore();
}

QIcon lineIcon(LineIcon icon, const QColor& colour, int size)
{
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // At ratio 2 a size of 16 gives 32 by 32 real pixels. Once the pixmap knows its ratio, the
    // painter works in logical units, so the box below stays 16 by 16.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintLineIcon(painter, icon, QRectF(0, 0, size, size), colour);
    // Painting ends before the icon takes the pixmap, so that no painter is still active on it.
    painter.end();
    return QIcon(pixmap);
}

} // namespace tessaril
