#pragma once

#include <QComboBox>
#include <QString>

namespace tessaril {

// A combo box in the screens' field look: the line edits' fill and border, the focus ring's
// colour, and an arrow drawn as a chevron in the screens' line style, not the style's framed
// button. It styles itself and follows the colour scheme.
class ChoiceBox final : public QComboBox
{
    Q_OBJECT

public:
    explicit ChoiceBox(QWidget* parent = nullptr);

    static QString styleSheet();

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tessaril
