#pragma once

#include "screens/desktop/look/icons.h"

#include <QAbstractButton>

namespace tessaril {

// One destination row of the sidebar: icon and label, the whole row clickable. The marked row
// is tinted and drawn in the accent colour; the others are grey and tinted under the pointer.
// Screen readers find a tab, selected while it is the marked one.
class NavItem : public QAbstractButton
{
    Q_OBJECT

public:
    NavItem(Icon icon, const QString& label, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon _icon;
};

} // namespace tessaril
