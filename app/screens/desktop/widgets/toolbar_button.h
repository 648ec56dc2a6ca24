#pragma once

#include "screens/desktop/look/icons.h"

#include <QAbstractButton>

namespace tessaril {

// A compact bordered button with its icon and caption side by side, as in the log screen's
// toolbar. Disabled, it draws both in light grey and ignores presses. Only the keyboard brings
// it into focus, and then it shows the focus ring.
class ToolbarButton final : public QAbstractButton
{
    Q_OBJECT

public:
    ToolbarButton(Icon icon, const QString& caption, QWidget* parent);

    void setGlyph(Icon icon);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int padding = 10;
    static constexpr int iconSize = 14;
    static constexpr int gap = 6;
    Icon _icon;
};

} // namespace tessaril
