#pragma once

#include <QWidget>

class QVariantAnimation;

namespace tessaril {

// A circular progress indicator: an arc that turns for as long as the widget is shown.
class BusyIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit BusyIndicator(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* _spin;
    int _angle = 0;
};

} // namespace tessaril
