#pragma once

#include <QMenu>

namespace tessaril {

// A pop-up menu in the screens' look: the theme's menu style, the body font, grey items when
// disabled, and red ones for choices that cannot be undone (addDestructiveAction()). It is a
// QMenu, so the keyboard works as in every menu: the arrows move, Return or Enter chooses,
// Escape closes it and gives the keyboard back to where it was; Space chooses too, whatever the
// style says.
class Menu : public QMenu
{
    Q_OBJECT

public:
    explicit Menu(QWidget* parent = nullptr);

    QAction* addDestructiveAction(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
};

} // namespace tessaril
