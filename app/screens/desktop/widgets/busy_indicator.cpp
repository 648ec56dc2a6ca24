#include "screens/desktop/widgets/busy_indicator.h"

#include <QPainter>
#include <QVariantAnimation>

namespace tessaril {

BusyIndicator::BusyIndicator(QWidget* parent)
    : QWidget(parent)
    , _spin(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("busy_indicator"));
    setFixedSize(sizeHint());
    _spin->setStartValue(0);
    _spin->setEndValue(360);
    _spin->setDuration(1000);
    _spin->setLoopCount(-1);
    connect(_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _angle = value.toInt();
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = QRectF(rect()).adjusted(4, 4, -4, -4);
    QPen track(palette().color(QPalette::Mid), 4);
    painter.setPen(track);
    painter.drawEllipse(circle);
    QPen arc(palette().color(QPalette::Highlight), 4, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    painter.drawArc(circle, -_angle * 16, 100 * 16);
}

void BusyIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _spin->start();
}

void BusyIndicator::hideEvent(QHideEvent* event)
{
    _spin->stop();
    QWidget::hideEvent(event);
}

} // namespace tessaril
