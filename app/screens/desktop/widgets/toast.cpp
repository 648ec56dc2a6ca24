#include "screens/desktop/widgets/toast.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/widgets/accessibility.h"

#include <QEvent>
#include <QTimer>

namespace tessaril {

Toast::Toast(const QString& text, QWidget* window)
    : QLabel(text, window)
{
    setObjectName(QStringLiteral("toast"));
    // Messages carry names from phones and file names, never markup.
    setTextFormat(Qt::PlainText);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(theme::font(theme::TextStyle::bodyStrong));
    theme::setStyleSheet(this, theme::toastStyleSheet());
    // Screen readers speak it as it shows.
    accessibility::markNotification(this);
    window->installEventFilter(this);
}

void Toast::showMessage(QWidget* context, const QString& text, std::chrono::milliseconds duration)
{
    QWidget* window = context->window();
    for (Toast* earlier : window->findChildren<Toast*>(Qt::FindDirectChildrenOnly))
        earlier->deleteLater();
    auto* toast = new Toast(text, window);
    toast->_place();
    toast->show();
    toast->raise();
    QTimer::singleShot(duration, toast, &QObject::deleteLater);
}

bool Toast::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        _place();
    return QLabel::eventFilter(watched, event);
}

void Toast::_place()
{
    adjustSize();
    const QWidget* window = parentWidget();
    move((window->width() - width()) / 2, window->height() - height() - 48);
}

} // namespace tessaril
