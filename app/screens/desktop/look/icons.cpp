#include "screens/desktop/look/icons.h"

#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace tessaril {

namespace {

// Every icon is drawn on a 24 × 24 grid with a 1.8-unit outline, like a line-icon set.
constexpr qreal grid = 24.0;
constexpr qreal stroke = 1.8;

QPainterPath roundedRect(qreal x, qreal y, qreal w, qreal h, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), radius, radius);
    return path;
}

// A page with its top-right corner folded over, the shared outline of the document icons.
void drawPage(QPainter& p)
{
    QPainterPath page;
    page.moveTo(14, 2.5);
    page.lineTo(7, 2.5);
    page.quadTo(5, 2.5, 5, 4.5);
    page.lineTo(5, 19.5);
    page.quadTo(5, 21.5, 7, 21.5);
    page.lineTo(17, 21.5);
    page.quadTo(19, 21.5, 19, 19.5);
    page.lineTo(19, 7.5);
    page.closeSubpath();
    p.drawPath(page);
    QPainterPath fold;
    fold.moveTo(14, 2.5);
    fold.lineTo(14, 7.5);
    fold.lineTo(19, 7.5);
    p.drawPath(fold);
}

void fillCircle(QPainter& p, QPointF centre, qreal radius, const QColor& colour)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(centre, radius, radius);
    p.restore();
}

void drawGear(QPainter& p)
{
    constexpr int teeth = 8;
    constexpr qreal outer = 10.0;
    constexpr qreal inner = 7.6;
    QPainterPath path;
    for (int i = 0; i < teeth; ++i) {
        const qreal centre = i * 360.0 / teeth;
        const qreal angles[] = {centre - 22.5, centre - 12, centre - 8, centre + 8, centre + 12};
        const qreal radii[] = {inner, inner, outer, outer, inner};
        for (int k = 0; k < 5; ++k) {
            const qreal a = qDegreesToRadians(angles[k]);
            const QPointF point(12 + radii[k] * std::cos(a), 12 + radii[k] * std::sin(a));
            if (i == 0 && k == 0)
                path.moveTo(point);
            else
                path.lineTo(point);
        }
    }
    path.closeSubpath();
    p.drawPath(path);
    p.drawEllipse(QPointF(12, 12), 3.2, 3.2);
}

void drawQrCode(QPainter& p, const QColor& colour)
{
    for (const QPointF corner : {QPointF(3, 3), QPointF(14, 3), QPointF(3, 14)}) {
        p.drawRoundedRect(QRectF(corner, QSizeF(7, 7)), 1.5, 1.5);
        fillCircle(p, corner + QPointF(3.5, 3.5), 1.3, colour);
    }
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    for (const QRectF& module : {QRectF(14, 14, 3, 3), QRectF(18.5, 14, 2.5, 2.5),
                                 QRectF(14, 18.5, 2.5, 2.5), QRectF(17.5, 17.5, 3.5, 3.5)})
        p.drawRoundedRect(module, 0.6, 0.6);
    p.restore();
}

void drawPdf(QPainter& p, const QColor& colour)
{
    drawPage(p);
    // A filled label across the page with the letters cut out of it.
    QFont letters(QStringLiteral("DejaVu Sans"));
    letters.setPixelSize(6);
    letters.setWeight(QFont::Black);
    QPainterPath text;
    text.addText(0, 0, letters, QStringLiteral("PDF"));
    const QRectF bounds = text.boundingRect();
    const QRectF label(2.5, 11, 15, 7.5);
    text.translate(label.center() - bounds.center());
    QPainterPath tag = roundedRect(label.x(), label.y(), label.width(), label.height(), 1.5);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(tag.subtracted(text));
    p.restore();
}

void drawTouch(QPainter& p)
{
    QPainterPath hand;
    hand.moveTo(10, 14.5);
    hand.lineTo(10, 7);
    hand.quadTo(10, 5.5, 11.5, 5.5);
    hand.quadTo(13, 5.5, 13, 7);
    hand.lineTo(13, 11.5);
    hand.lineTo(17.2, 12.3);
    hand.quadTo(19.6, 12.8, 19.3, 15.2);
    hand.lineTo(18.8, 18.5);
    hand.quadTo(18.3, 21.5, 15.2, 21.5);
    hand.lineTo(12.6, 21.5);
    hand.quadTo(10.8, 21.5, 9.7, 20);
    hand.lineTo(6.3, 15.6);
    hand.quadTo(5.4, 14.3, 6.6, 13.5);
    hand.quadTo(7.8, 12.8, 8.8, 13.8);
    hand.closeSubpath();
    p.drawPath(hand);
    // The tap, as two short rays above the fingertip.
    p.drawLine(QPointF(7.2, 4.2), QPointF(8.4, 5.2));
    p.drawLine(QPointF(15.8, 4.2), QPointF(14.6, 5.2));
    p.drawLine(QPointF(11.5, 1.5), QPointF(11.5, 2.9));
}

void draw(QPainter& p, Icon icon, const QColor& colour)
{
    switch (icon) {
    case Icon::phone:
        p.drawRoundedRect(QRectF(6, 2, 12, 20), 2.5, 2.5);
        p.drawLine(QPointF(10.5, 18.3), QPointF(13.5, 18.3));
        break;
    case Icon::qrCode:
        drawQrCode(p, colour);
        break;
    case Icon::gear:
        drawGear(p);
        break;
    case Icon::list:
        for (const qreal y : {6.0, 12.0, 18.0}) {
            p.drawLine(QPointF(9, y), QPointF(20.5, y));
            fillCircle(p, QPointF(4.5, y), 1.3, colour);
        }
        break;
    case Icon::copy: {
        const QRectF front(9, 9, 12, 12);
        p.drawRoundedRect(front, 2, 2);
        QPainterPath back;
        back.moveTo(5, 15);
        back.quadTo(3, 15, 3, 13);
        back.lineTo(3, 5);
        back.quadTo(3, 3, 5, 3);
        back.lineTo(13, 3);
        back.quadTo(15, 3, 15, 5);
        p.drawPath(back);
        break;
    }
    case Icon::bin: {
        p.drawLine(QPointF(3.5, 6.5), QPointF(20.5, 6.5));
        QPainterPath handle;
        handle.moveTo(9, 6.5);
        handle.lineTo(9, 4.5);
        handle.quadTo(9, 3, 10.5, 3);
        handle.lineTo(13.5, 3);
        handle.quadTo(15, 3, 15, 4.5);
        handle.lineTo(15, 6.5);
        p.drawPath(handle);
        QPainterPath body;
        body.moveTo(5.5, 6.5);
        body.lineTo(6.4, 19.2);
        body.quadTo(6.6, 21, 8.4, 21);
        body.lineTo(15.6, 21);
        body.quadTo(17.4, 21, 17.6, 19.2);
        body.lineTo(18.5, 6.5);
        p.drawPath(body);
        p.drawLine(QPointF(10, 10.5), QPointF(10, 16.5));
        p.drawLine(QPointF(14, 10.5), QPointF(14, 16.5));
        break;
    }
    case Icon::picture: {
        const QPainterPath frame = roundedRect(3, 4, 18, 16, 2.5);
        p.drawPath(frame);
        p.drawEllipse(QPointF(8.5, 9.5), 1.8, 1.8);
        p.save();
        p.setClipPath(frame);
        QPainterPath hills;
        hills.moveTo(3, 18);
        hills.lineTo(9, 12.5);
        hills.lineTo(13, 16);
        hills.lineTo(16, 13.2);
        hills.lineTo(21.5, 18.5);
        p.drawPath(hills);
        p.restore();
        break;
    }
    case Icon::videoCamera: {
        p.drawRoundedRect(QRectF(2.5, 6.5, 13, 11), 2, 2);
        QPainterPath lens;
        lens.moveTo(15.5, 10.5);
        lens.lineTo(21.5, 7);
        lens.lineTo(21.5, 17);
        lens.lineTo(15.5, 13.5);
        p.drawPath(lens);
        break;
    }
    case Icon::pdfPage:
        drawPdf(p, colour);
        break;
    case Icon::textPage:
        drawPage(p);
        p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
        p.drawLine(QPointF(8.5, 15.3), QPointF(15.5, 15.3));
        p.drawLine(QPointF(8.5, 18.6), QPointF(12.5, 18.6));
        break;
    case Icon::zippedFolder: {
        QPainterPath folder;
        folder.moveTo(2.5, 18);
        folder.lineTo(2.5, 6);
        folder.quadTo(2.5, 4.5, 4, 4.5);
        folder.lineTo(8.5, 4.5);
        folder.lineTo(10.5, 7);
        folder.lineTo(20, 7);
        folder.quadTo(21.5, 7, 21.5, 8.5);
        folder.lineTo(21.5, 18);
        folder.quadTo(21.5, 19.5, 20, 19.5);
        folder.lineTo(4, 19.5);
        folder.quadTo(2.5, 19.5, 2.5, 18);
        p.drawPath(folder);
        p.save();
        p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(11.2, 7.5), QPointF(12.8, 7.5));
        p.drawLine(QPointF(12.8, 9.5), QPointF(11.2, 9.5));
        p.drawLine(QPointF(11.2, 11.5), QPointF(12.8, 11.5));
        p.restore();
        p.drawRoundedRect(QRectF(10.6, 13, 2.8, 3.6), 0.8, 0.8);
        break;
    }
    case Icon::musicNote: {
        p.drawLine(QPointF(9, 17.5), QPointF(9, 5.5));
        p.drawLine(QPointF(20, 15.5), QPointF(20, 3.5));
        p.save();
        p.setPen(QPen(colour, 3.0, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(9, 5.8), QPointF(20, 3.8));
        p.restore();
        fillCircle(p, QPointF(6.6, 18), 2.6, colour);
        fillCircle(p, QPointF(17.6, 16), 2.6, colour);
        break;
    }
    case Icon::blankFile:
        drawPage(p);
        break;
    case Icon::inbox: {
        QPainterPath tray;
        tray.moveTo(2.5, 13);
        tray.lineTo(6.2, 5.6);
        tray.quadTo(6.8, 4.5, 8, 4.5);
        tray.lineTo(16, 4.5);
        tray.quadTo(17.2, 4.5, 17.8, 5.6);
        tray.lineTo(21.5, 13);
        tray.lineTo(21.5, 18);
        tray.quadTo(21.5, 19.5, 20, 19.5);
        tray.lineTo(4, 19.5);
        tray.quadTo(2.5, 19.5, 2.5, 18);
        tray.closeSubpath();
        p.drawPath(tray);
        QPainterPath slot;
        slot.moveTo(2.5, 13);
        slot.lineTo(8, 13);
        slot.lineTo(9.5, 15.5);
        slot.lineTo(14.5, 15.5);
        slot.lineTo(16, 13);
        slot.lineTo(21.5, 13);
        p.drawPath(slot);
        break;
    }
    case Icon::touch:
        drawTouch(p);
        break;
    case Icon::error:
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.drawLine(QPointF(12, 7.5), QPointF(12, 12.8));
        fillCircle(p, QPointF(12, 16.3), 1.2, colour);
        break;
    case Icon::moreDots:
        for (const qreal x : {5.5, 12.0, 18.5})
            fillCircle(p, QPointF(x, 12), 1.8, colour);
        break;
    case Icon::check:
        p.drawPolyline(QPolygonF({QPointF(4.5, 12.75), QPointF(9.75, 18), QPointF(19.5, 6.75)}));
        break;
    case Icon::folderOpen: {
        QPainterPath back;
        back.moveTo(3, 18.75);
        back.lineTo(3, 5.25);
        back.lineTo(9, 5.25);
        back.lineTo(11.25, 7.5);
        back.lineTo(18.75, 7.5);
        back.lineTo(18.75, 10.5);
        p.drawPath(back);
        QPainterPath front;
        front.moveTo(3, 18.75);
        front.lineTo(6.3, 10.8);
        front.lineTo(21.75, 10.8);
        front.lineTo(18.45, 18.75);
        front.closeSubpath();
        p.drawPath(front);
        break;
    }
    case Icon::arrowDown:
        p.drawLine(QPointF(12, 3.75), QPointF(12, 19.5));
        p.drawPolyline(QPolygonF({QPointF(5.25, 12.75), QPointF(12, 19.5), QPointF(18.75, 12.75)}));
        break;
    case Icon::globe:
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.drawEllipse(QPointF(12, 12), 4.2, 9.5);
        p.drawLine(QPointF(2.5, 12), QPointF(21.5, 12));
        break;
    }
}

// Serves QIcon from the vector drawing, so buttons get a sharp icon at every size.
class VectorIconEngine final : public QIconEngine
{
public:
    VectorIconEngine(Icon icon, theme::Colour colour, std::optional<theme::Colour> activeColour)
        : _icon(icon)
        , _colour(colour)
        , _activeColour(activeColour)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        paintIcon(*painter, _icon, rect, _colourFor(mode));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        return iconPixmap(_icon, qMin(size.width(), size.height()), _colourFor(mode), scale);
    }

    QIconEngine* clone() const override
    {
        return new VectorIconEngine(_icon, _colour, _activeColour);
    }

private:
    // Asked at every drawing, so that a button's icon follows the scheme with its text.
    QColor _colourFor(QIcon::Mode mode) const
    {
        if (mode == QIcon::Active && _activeColour)
            return (*_activeColour)();
        if (mode == QIcon::Disabled) {
            QColor faded = _colour();
            faded.setAlphaF(0.4f);
            return faded;
        }
        return _colour();
    }

    Icon _icon;
    theme::Colour _colour;
    std::optional<theme::Colour> _activeColour;
};

} // namespace

void paintIcon(QPainter& painter, Icon icon, const QRectF& box, const QColor& colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.scale(box.width() / grid, box.height() / grid);
    painter.setPen(QPen(colour, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    draw(painter, icon, colour);
    painter.restore();
}

QPixmap iconPixmap(Icon icon, int size, const QColor& colour, qreal devicePixelRatio)
{
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintIcon(painter, icon, QRectF(0, 0, size, size), colour);
    return pixmap;
}

QIcon vectorIcon(Icon icon, theme::Colour colour, std::optional<theme::Colour> activeColour)
{
    return QIcon(new VectorIconEngine(icon, colour, activeColour));
}

void setIconPixmap(QLabel* label, Icon icon, int size, theme::Colour colour)
{
    theme::follow(
        label,
        [label, icon, size, colour] {
            label->setPixmap(iconPixmap(icon, size, colour(), label->devicePixelRatioF()));
        },
        "iconPixmap");
}

void setTintedImage(QLabel* label, const QString& resource, int size, theme::Colour colour)
{
    theme::follow(
        label,
        [label, resource, size, colour] {
            // Coloured before it is scaled, so that an image drawn in `colour` already comes out
            // as it would untouched.
            QImage shape = QImage(resource).convertToFormat(QImage::Format_ARGB32);
            const QRgb ink = colour().rgb();
            for (int y = 0; y < shape.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(shape.scanLine(y));
                for (int x = 0; x < shape.width(); ++x)
                    line[x] = (ink & RGB_MASK) | (line[x] & ~RGB_MASK);
            }
            const qreal ratio = label->devicePixelRatioF();
            QPixmap image = QPixmap::fromImage(shape).scaled(
                QSize(size, size) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            image.setDevicePixelRatio(ratio);
            label->setPixmap(image);
        },
        "iconPixmap");
}

} // namespace tessaril
