#pragma once

#include "screens/desktop/look/desktop_theme.h"

#include <QWidget>

namespace tessaril {

// A small filled circle that tells a state by its colour: online, listening, stopped. Screen
// readers find an image named by its accessible name, which its owner sets to the state.
class StatusDot : public QWidget
{
    Q_OBJECT

public:
    explicit StatusDot(theme::Colour colour, QWidget* parent = nullptr, int diameter = 8);

    void setColour(theme::Colour colour);
    // As drawn now, in the scheme shown.
    QColor colour() const { return _colour(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    theme::Colour _colour;
};

} // namespace tessaril
