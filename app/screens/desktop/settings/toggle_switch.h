#pragma once

#include <QAbstractButton>

namespace tessaril {

// An on/off switch that never flips itself: a click only asks for the other position through
// clicked(), and the owner moves it with setChecked() once the change has really happened.
// Screen readers find a check box, checked while the switch is on, whose "Toggle" clicks it.
class ToggleSwitch final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    // Two pixels around the track are left for the focus ring.
    QSize sizeHint() const override { return {44, 26}; }

protected:
    void nextCheckState() override { }
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tessaril
