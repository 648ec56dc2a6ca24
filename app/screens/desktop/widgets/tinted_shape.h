#pragma once

#include "screens/desktop/look/icons.h"

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

namespace tessaril {

// A rounded shape filled with one colour, maybe with an icon in its middle: the tinted badge
// behind a label, a phone's coloured avatar.
class TintedShape : public QWidget
{
    Q_OBJECT

public:
    // `radius` rounds the corners; nothing makes the ends round, however tall the shape is.
    explicit TintedShape(std::optional<qreal> radius, QWidget* parent = nullptr);

    // A colour of its own, or one of the theme's, which follows the scheme.
    void setFill(const QColor& fill);
    void setFill(theme::Colour fill);
    // Drawn in `colour`, `inset` pixels in from every side.
    void setIcon(Icon icon, const QColor& colour, qreal inset);
    std::optional<Icon> icon() const { return _icon; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<qreal> _radius;
    std::function<QColor()> _fill;
    std::optional<Icon> _icon;
    QColor _iconColour;
    qreal _inset = 0;
};

} // namespace tessaril
