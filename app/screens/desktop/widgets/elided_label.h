#pragma once

#include <QLabel>

namespace tessaril {

// A one-line label that cuts its text with an ellipsis when it is too narrow, instead of
// widening its column, also inside a word; text() stays the whole text.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // Where the text is cut: at its end (the default), or in its middle, which keeps both ends
    // of a path in view.
    void setElideMode(Qt::TextElideMode mode);
    // The text as drawn at the label's width: whole, or cut with "…".
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode _elideMode = Qt::ElideRight;
};

} // namespace tessaril
