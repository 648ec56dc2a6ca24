// Renders the application icon, the tray icon's blue tile with its arrow into a tray, as a PNG
// of any size, so that the icon theme gets sharp images for every size it asks for.
// Usage: render_app_icon SIZE OUTPUT.png

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <cstdio>
#include <cstdlib>

namespace {

void paintIcon(QPainter& painter, int size)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on the tray icon's 44-unit grid.
    painter.scale(size / 44.0, size / 44.0);

    QLinearGradient tile(0, 1.5, 0, 42.5);
    tile.setColorAt(0, QColor(0x3B, 0x5B, 0xDB));
    tile.setColorAt(1, QColor(0x5A, 0x88, 0xEF));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(1.5, 1.5, 41, 41), 9, 9);

    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(19, 8.5, 6, 12));
    painter.drawPolygon(QPolygonF({QPointF(13, 20), QPointF(31, 20), QPointF(22, 29)}));
    // The tray: two sides and a thicker bottom.
    painter.drawRect(QRectF(9, 26, 3, 9));
    painter.drawRect(QRectF(30, 26, 3, 9));
    painter.drawRect(QRectF(9, 31, 24, 4));
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SIZE OUTPUT.png\n", argv[0]);
        return 2;
    }
    const int size = std::atoi(argv[1]);
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "size must be between 16 and 1024\n");
        return 2;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintIcon(painter, size);
    painter.end();
    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
