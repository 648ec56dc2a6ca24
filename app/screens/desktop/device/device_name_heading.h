#pragma once

#include <QLabel>

namespace tessaril {

// A phone's name as the device screen's heading, on one line: the owner's part of a possessive
// name upright, the rest in italics. A name too long for the column is cut with "…", inside a
// word too, instead of running under the line below; text() is the whole name as rich text.
class DeviceNameHeading : public QLabel
{
    Q_OBJECT

public:
    explicit DeviceNameHeading(QWidget* parent = nullptr);

    // `richText` is the whole name as text() gives it; `upright` and `italic` are its two runs.
    void setName(const QString& richText, const QString& upright, const QString& italic);

    // The name as drawn at the heading's width: whole, or cut and ending in "…".
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont _italicFont() const;
    int _lineHeight() const;
    std::pair<QString, QString> _shownRuns() const;

    QString _upright;
    QString _italic;
};

} // namespace tessaril
