#pragma once

#include <QWidget>

namespace tessaril {

class QrCard;

// Holds a code's card square and as wide as the column allows within limits, at a side where
// every module has the same whole number of pixels. The card is placed by hand, so its size
// never feeds back into the column's width.
class QrSlot : public QWidget
{
    Q_OBJECT

public:
    static constexpr int smallest = 168;
    static constexpr int largest = 264;

    // Takes `card` as its child.
    QrSlot(QrCard* card, QWidget* parent);

    QSize sizeHint() const override { return {largest, largest}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _place();

    QrCard* _card;
};

} // namespace tessaril
