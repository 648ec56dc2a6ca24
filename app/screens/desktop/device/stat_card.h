#pragma once

#include "screens/desktop/widgets/card.h"

namespace tessaril {

class FittedLabel;

// A statistic of the device screen: its name in small grey capitals over the value in large
// bold type. A value too wide for the card, such as "116.2 GB" in a small window, is set in
// smaller type, never cut. Screen readers read the card as one label, its name and its value.
class StatCard : public Card
{
    Q_OBJECT

public:
    // `valueName` is the object name of the value's label.
    StatCard(const QString& label, const QString& valueName, QWidget* parent = nullptr);

    void setValue(const QString& value);

private:
    QString _label;
    FittedLabel* _value;
};

} // namespace tessaril
