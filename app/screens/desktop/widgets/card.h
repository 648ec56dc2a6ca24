#pragma once

#include <QWidget>

namespace tessaril {

// A white surface with rounded corners, a light border and a faint shadow: the statistic cards,
// the QR code's card and the dialogs' content sit on it.
class Card : public QWidget
{
    Q_OBJECT

public:
    explicit Card(QWidget* parent = nullptr, qreal radius = 12);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal _radius;
};

} // namespace tessaril
