#pragma once

#include <QLabel>

namespace tessaril {

// A one-line label for a value that must show whole, such as "116.2 GB": when its column is too
// narrow for the text in its full type, the type shrinks half a point at a time until the text
// fits. The label keeps the height of the full type, so a row of such labels stays level.
class FittedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit FittedLabel(QWidget* parent = nullptr);

    // The type of the text when there is room for it.
    void setFullFont(const QFont& font);
    void setValue(const QString& value);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _fit();

    QFont _fullFont;
};

} // namespace tessaril
