#include "screens/desktop/widgets/menu.h"

#include "screens/desktop/look/desktop_theme.h"

#include <QKeyEvent>
#include <QStyleOptionMenuItem>

namespace tessaril {

namespace {

// Marks an action whose text is drawn red.
constexpr char destructiveProperty[] = "destructive";

} // namespace

Menu::Menu(QWidget* parent)
    : QMenu(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(theme::font(theme::TextStyle::body));
    theme::setStyleSheet(this, theme::menuStyleSheet());
    theme::follow(this, [this] {
        QPalette colours = palette();
        for (const QPalette::ColorRole role : {QPalette::ButtonText, QPalette::Text})
            colours.setColor(role, theme::text());
        setPalette(colours);
    });
}

QAction* Menu::addDestructiveAction(const QString& text)
{
    QAction* action = addAction(text);
    action->setProperty(destructiveProperty, true);
    return action;
}

void Menu::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && activeAction()) {
        QKeyEvent choose(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QMenu::keyPressEvent(&choose);
        return;
    }
    QMenu::keyPressEvent(event);
}

void Menu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const
{
    QMenu::initStyleOption(option, action);
    if (action->property(destructiveProperty).toBool() && action->isEnabled()) {
        for (const QPalette::ColorRole role : {QPalette::ButtonText, QPalette::Text})
            option->palette.setColor(role, theme::danger());
    }
}

} // namespace tessaril
