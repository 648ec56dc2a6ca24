#pragma once

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QString>

class QWidget;

namespace tessaril {

// The desktop window that the native host owns. The application reaches it only through this
// seam; tests give a fake that records what was asked of it.
class WindowManager : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Makes `content` the window's content, under the host's splash overlay while that shows.
    virtual void setContent(QWidget* content) = 0;
    virtual bool isMinimized() const = 0;
    virtual void restore() = 0;
    // Shows the window as the active one, in front.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual void setMinimumSize(QSize size) = 0;
    // Logical pixels; the position does not change.
    virtual void setSize(QSize size) = 0;
    // The window's size, place and maximised state, in a form only restoreGeometry() reads.
    virtual QByteArray saveGeometry() const = 0;
    // Puts the window where saveGeometry() found it. False, changing nothing, when the data is
    // unreadable or the place no longer fits on any screen.
    virtual bool restoreGeometry(const QByteArray& geometry) = 0;
    // While the guard is on, the close button raises closeRequested() instead of closing.
    virtual void setCloseGuard(bool enabled) = 0;
    virtual void close() = 0;

signals:
    void closeRequested();
};

} // namespace tessaril
