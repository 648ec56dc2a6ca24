#include "screens/desktop/settings/toggle_switch.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/look/focus_ring.h"
#include "screens/desktop/widgets/accessibility.h"

#include <QPainter>

namespace tessaril {

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    accessibility::markSwitch(this);
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(3, 3, -3, -3);
    QColor fill = isChecked() ? theme::accent() : theme::strongBorder();
    if (!isEnabled())
        fill.setAlpha(110);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme::onAccent());
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (focus_ring::shows(this))
        focus_ring::paint(painter, QRectF(rect()), height() / 2.0);
}

} // namespace tessaril
