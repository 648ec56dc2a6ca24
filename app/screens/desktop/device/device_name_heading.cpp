#include "screens/desktop/device/device_name_heading.h"

#include "screens/desktop/widgets/accessibility.h"

#include <QPainter>
#include <QtMath>

namespace tessaril {

DeviceNameHeading::DeviceNameHeading(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    accessibility::markHeading(this);
}

void DeviceNameHeading::setName(const QString& richText, const QString& upright,
                                const QString& italic)
{
    setText(richText);
    _upright = upright;
    _italic = italic;
    updateGeometry();
    update();
}

QString DeviceNameHeading::shownText() const
{
    const auto [upright, italic] = _shownRuns();
    return upright + italic;
}

QSize DeviceNameHeading::sizeHint() const
{
    return {qCeil(QFontMetricsF(font()).horizontalAdvance(_upright)
                  + QFontMetricsF(_italicFont()).horizontalAdvance(_italic)),
            _lineHeight()};
}

QSize DeviceNameHeading::minimumSizeHint() const
{
    return {0, _lineHeight()};
}

void DeviceNameHeading::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRectF area = contentsRect();
    const QFontMetricsF metrics(font());
    const qreal baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
    const auto [upright, italic] = _shownRuns();
    painter.setFont(font());
    painter.drawText(QPointF(area.left(), baseline), upright);
    painter.setFont(_italicFont());
    painter.drawText(QPointF(area.left() + metrics.horizontalAdvance(upright), baseline), italic);
}

QFont DeviceNameHeading::_italicFont() const
{
    QFont italic = font();
    italic.setItalic(true);
    return italic;
}

// Room above and below the line for glyphs taller than the heading's own font, such as emoji
// from a fallback font.
int DeviceNameHeading::_lineHeight() const
{
    return qCeil(QFontMetricsF(font()).height() * 1.25);
}

std::pair<QString, QString> DeviceNameHeading::_shownRuns() const
{
    const QFontMetricsF upright(font());
    const QFontMetricsF italic(_italicFont());
    // Italic letters lean past their advance; the last one keeps its top inside the heading.
    const qreal available = contentsRect().width() - italic.ascent() * 0.1;
    const qreal uprightWidth = upright.horizontalAdvance(_upright);
    if (uprightWidth + italic.horizontalAdvance(_italic) <= available)
        return {_upright, _italic};
    if (!_italic.isEmpty()
        && uprightWidth + italic.horizontalAdvance(QStringLiteral("…")) <= available)
        return {_upright, italic.elidedText(_italic, Qt::ElideRight, available - uprightWidth)};
    return {upright.elidedText(_upright, Qt::ElideRight, available), QString()};
}

} // namespace tessaril
