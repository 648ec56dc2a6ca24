#pragma once

#include <QColor>
#include <QWidget>

namespace tessaril {

// A small filled circle that tells a state by its colour: online, listening, stopped. Screen
// readers find an image named by its accessible name, which its owner sets to the state.
class StatusDot : public QWidget
{
    Q_OBJECT

public:
    explicit StatusDot(const QColor& colour, QWidget* parent = nullptr, int diameter = 8);

    void setColour(const QColor& colour);
    QColor colour() const { return _colour; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _colour;
};

} // namespace tessaril
