#include "screens/desktop/look/focus_ring.h"

#include "screens/desktop/look/desktop_theme.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>

namespace tessaril::focus_ring {

namespace {

// Watches every key and mouse press of the application. The way the focus moves is a matter of
// the one input stream the application has, like the focus itself, so there is one watcher for
// the application rather than one per widget.
class Watcher final : public QObject
{
    Q_OBJECT

public:
    explicit Watcher(QApplication* application)
        : QObject(application)
    {
        application->installEventFilter(this);
        connect(application, &QApplication::focusChanged, this, &Watcher::_onFocusChanged);
    }

    bool keyboard() const { return _keyboard; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (_isNavigation(*static_cast<QKeyEvent*>(event)))
                _setKeyboard(true);
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            _setKeyboard(false);
            break;
        default:
            break;
        }
        // Only watching: every event goes on to its receiver.
        return QObject::eventFilter(watched, event);
    }

private:
    static bool _isNavigation(const QKeyEvent& event)
    {
        switch (event.key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Menu:
            return true;
        case Qt::Key_F10:
            return event.modifiers().testFlag(Qt::ShiftModifier);
        default:
            return false;
        }
    }

    void _setKeyboard(bool keyboard)
    {
        if (keyboard == _keyboard)
            return;
        _keyboard = keyboard;
        _mark(QApplication::focusWidget(), keyboard);
    }

    void _onFocusChanged(QWidget* old, QWidget* now)
    {
        _mark(old, false);
        _mark(now, _keyboard);
    }

    // Redraws `widget` with or without its ring; a widget drawn by a style sheet is polished
    // again, so that rules on the property take effect.
    static void _mark(QWidget* widget, bool ring)
    {
        if (!widget)
            return;
        if (widget->property(ringProperty).toBool() != ring) {
            widget->setProperty(ringProperty, ring);
            if (widget->testAttribute(Qt::WA_StyleSheet)) {
                widget->style()->unpolish(widget);
                widget->style()->polish(widget);
            }
        }
        widget->update();
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget))
            area->viewport()->update();
    }

    bool _keyboard = false;
};

QPointer<Watcher>& watcher()
{
    static QPointer<Watcher> instance;
    return instance;
}

} // namespace

void install()
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!watcher() && application)
        watcher() = new Watcher(application);
}

bool keyboardActive()
{
    return watcher() && watcher()->keyboard();
}

bool shows(const QWidget* widget)
{
    return widget && widget->hasFocus() && keyboardActive();
}

void paint(QPainter& painter, const QRectF& box, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme::focusRing(), 2));
    painter.setBrush(Qt::NoBrush);
    const qreal inner = std::max<qreal>(0, radius - 1);
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), inner, inner);
    painter.restore();
}

} // namespace tessaril::focus_ring

#include "focus_ring.moc"
