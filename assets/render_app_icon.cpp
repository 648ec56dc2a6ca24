// Renders the program's icons at build time, so that every size is drawn sharp rather than
// scaled: the application icon, the tray icon's blue tile with its arrow into a tray; the tray's
// own pictures of that arrow, light for dark panels and dark for light ones; and the arrow as the
// symbolic icon that status-notifier hosts draw in their panel's colour.
// Usage: render_app_icon SIZE OUTPUT.png
//        render_app_icon --tray dark-panel|light-panel SIZE OUTPUT.png
//        render_app_icon --symbolic OUTPUT.svg

#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The tile's arrow and tray alone, on the 16-unit grid of symbolic icons, every edge on a whole
// unit so that the smallest size is crisp. Outlines only, no strokes: GTK recolours a symbolic
// icon by its fills.
QPainterPath glyph()
{
    QPainterPath path;
    path.addRect(QRectF(6, 1, 4, 6));
    path.addPolygon(QPolygonF({QPointF(3, 7), QPointF(13, 7), QPointF(8, 12), QPointF(3, 7)}));
    path.addRect(QRectF(1, 9, 2, 4));
    path.addRect(QRectF(13, 9, 2, 4));
    path.addRect(QRectF(1, 13, 14, 2));
    return path.simplified();
}

// The glyph's colours: near white on dark panels, the grey of symbolic icons on light ones.
const QColor forDarkPanels(0xF5, 0xF5, 0xF7);
const QColor forLightPanels(0x2E, 0x34, 0x36);

void paintGlyph(QPainter& painter, int size, const QColor& colour)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 16.0, size / 16.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(glyph());
}

// The glyph as an SVG path: the outline's corners, each closed shape on its own.
QByteArray svgPath(const QPainterPath& path)
{
    QByteArray data;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        data += element.isMoveTo() ? (i == 0 ? "M" : "Z M") : "L";
        data += QByteArray::number(element.x, 'g', 6) + ',' + QByteArray::number(element.y, 'g', 6)
            + ' ';
    }
    return data + 'Z';
}

int writeSymbolic(const char* output)
{
    QFile file(QString::fromLocal8Bit(output));
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", output);
        return 1;
    }
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\""
                           " viewBox=\"0 0 16 16\">\n"
                           "  <path fill=\""
        + forLightPanels.name().toLatin1() + "\" d=\"" + svgPath(glyph()) + "\"/>\n</svg>\n";
    return file.write(svg) == svg.size() ? 0 : 1;
}

int parseSize(const char* text)
{
    const int size = std::atoi(text);
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "size must be between 16 and 1024\n");
        return 0;
    }
    return size;
}

int writePng(const QImage& image, const char* output)
{
    if (!image.save(QString::fromLocal8Bit(output), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", output);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--symbolic") == 0)
        return writeSymbolic(argv[2]);
    const bool tray = argc == 5 && std::strcmp(argv[1], "--tray") == 0;
    if (!tray && argc != 3) {
        std::fprintf(stderr,
                     "usage: %s SIZE OUTPUT.png\n"
                     "       %s --tray dark-panel|light-panel SIZE OUTPUT.png\n"
                     "       %s --symbolic OUTPUT.svg\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    const int size = parseSize(argv[tray ? 3 : 1]);
    if (size == 0)
        return 2;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (tray) {
        const bool darkPanel = std::strcmp(argv[2], "dark-panel") == 0;
        if (!darkPanel && std::strcmp(argv[2], "light-panel") != 0) {
            std::fprintf(stderr, "the panel is dark-panel or light-panel\n");
            return 2;
        }
        paintGlyph(painter, size, darkPanel ? forDarkPanels : forLightPanels);
    } else {
        paintIcon(painter, size);
    }
    painter.end();
    return writePng(image, argv[tray ? 4 : 2]);
}
