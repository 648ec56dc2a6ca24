#include "screens/desktop/pairing/qr_slot.h"

#include "screens/desktop/pairing/qr_card.h"

#include <algorithm>

namespace tessaril {

QrSlot::QrSlot(QrCard* card, QWidget* parent)
    : QWidget(parent)
    , _card(card)
{
    card->setParent(this);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(smallest);
    setFixedHeight(largest);
    connect(card, &QrCard::codeChanged, this, &QrSlot::_place);
}

void QrSlot::resizeEvent(QResizeEvent*)
{
    _place();
}

void QrSlot::_place()
{
    const int available = std::clamp(width(), smallest, largest);
    const int side = _card->fittedSide(available);
    const int height = _card->showsNote() ? std::max(side, _card->noteHeight(side)) : side;
    if (this->height() != height)
        setFixedHeight(height);
    _card->setGeometry((width() - side) / 2, 0, side, height);
}

} // namespace tessaril
