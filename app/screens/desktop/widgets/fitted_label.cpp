#include "screens/desktop/widgets/fitted_label.h"

#include <QFontMetricsF>

namespace tessaril {

namespace {

// Below this the value would no longer read as the card's figure; no column of the window at
// its smallest is that narrow.
constexpr qreal smallestPoints = 8;

} // namespace

FittedLabel::FittedLabel(QWidget* parent)
    : QLabel(parent)
    , _fullFont(font())
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void FittedLabel::setFullFont(const QFont& font)
{
    _fullFont = font;
    setFont(font);
    updateGeometry();
    _fit();
}

void FittedLabel::setValue(const QString& value)
{
    setText(value);
    _fit();
}

QSize FittedLabel::sizeHint() const
{
    const QFontMetrics metrics(_fullFont);
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(text()) + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

QSize FittedLabel::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void FittedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    _fit();
}

void FittedLabel::_fit()
{
    QFont fitted = _fullFont;
    qreal points = _fullFont.pointSizeF();
    const qreal available = contentsRect().width();
    // A font given in pixels is left as it is.
    while (points > smallestPoints && QFontMetricsF(fitted).horizontalAdvance(text()) > available) {
        points -= 0.5;
        fitted.setPointSizeF(points);
    }
    if (fitted != font())
        setFont(fitted);
}

} // namespace tessaril
