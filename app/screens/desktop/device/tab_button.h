#pragma once

#include <QAbstractButton>

namespace tessaril {

// A tab of the device screen: its label, and under it a line in the accent colour while it is
// the marked one.
class TabButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit TabButton(const QString& label, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tessaril
