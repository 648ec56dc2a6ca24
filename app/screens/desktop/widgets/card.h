#pragma once

#include "screens/desktop/look/desktop_theme.h"

#include <QWidget>

namespace tessaril {

// A surface with rounded corners, a light border and a faint shadow: the statistic cards, the
// QR code's card and the dialogs' content sit on it.
class Card : public QWidget
{
    Q_OBJECT

public:
    explicit Card(QWidget* parent = nullptr, qreal radius = 12);

protected:
    void paintEvent(QPaintEvent* event) override;
    // The card's colour, asked for as it is drawn.
    virtual theme::Colour fill() const { return theme::surface; }

private:
    qreal _radius;
};

} // namespace tessaril
