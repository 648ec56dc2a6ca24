#include "screens/desktop/widgets/keyboard_navigation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>

namespace tessaril::keyboard {

namespace {

// Belongs to one button and presses it on Return and Enter.
class ReturnPresses final : public QObject
{
    Q_OBJECT

public:
    explicit ReturnPresses(QAbstractButton* button)
        : QObject(button)
        , _button(button)
    {
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != _button || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || modifiers != Qt::NoModifier)
            return false;
        if (_button->isEnabled())
            _button->click();
        return true;
    }

private:
    QAbstractButton* _button;
};

} // namespace

void pressOnReturn(QAbstractButton* button)
{
    new ReturnPresses(button);
}

void chainTabOrder(const QList<QWidget*>& widgets)
{
    for (qsizetype i = 1; i < widgets.size(); ++i)
        QWidget::setTabOrder(widgets.at(i - 1), widgets.at(i));
}

QList<QWidget*> focusChainOf(const QWidget* root)
{
    QList<QWidget*> result;
    QWidget* window = root->window();
    // The chain is a ring through every widget of the window; the bound only guards against a
    // ring that Qt would never build.
    const qsizetype bound = window->findChildren<QWidget*>().size() + 1;
    QWidget* widget = window->nextInFocusChain();
    for (qsizetype step = 0; widget != window && step < bound; ++step) {
        if (root->isAncestorOf(widget))
            result << widget;
        widget = widget->nextInFocusChain();
    }
    return result;
}

void keepFocusInView(QScrollArea* area)
{
    QObject::connect(qApp, &QApplication::focusChanged, area, [area](QWidget*, QWidget* now) {
        if (now && area->widget() && area->widget()->isAncestorOf(now))
            area->ensureWidgetVisible(now);
    });
}

} // namespace tessaril::keyboard

#include "keyboard_navigation.moc"
