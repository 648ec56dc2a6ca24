#pragma once

#include <QLabel>

namespace tessaril {

// A one-line label that cuts its text with an ellipsis when it is too narrow, instead of
// widening its column; text() stays the whole text.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tessaril
