#include "main_window.h"

#include <QCloseEvent>
#include <QTimer>

namespace tessaril {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , _overlay(new QWidget(this))
{
    QPalette background = palette();
    background.setColor(QPalette::Window, splashColour);
    setPalette(background);
    setAutoFillBackground(true);

    _overlay->setObjectName(QStringLiteral("splash_overlay"));
    _overlay->setAutoFillBackground(true);
    _overlay->setPalette(background);
    _overlay->setGeometry(rect());
    _overlay->raise();
    // The overlay goes after 1.5 seconds whether or not the interface has drawn.
    QTimer::singleShot(1500, _overlay, &QObject::deleteLater);
}

void MainWindow::setContent(QWidget* content)
{
    setCentralWidget(content);
    if (_overlay)
        _overlay->raise();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (_overlay)
        _overlay->setGeometry(rect());
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (_closeGuard) {
        event->ignore();
        emit closeRequested();
        return;
    }
    QMainWindow::closeEvent(event);
}

MainWindowManager::MainWindowManager(MainWindow& window, QObject* parent)
    : WindowManager(parent)
    , _window(window)
{
    connect(&_window, &MainWindow::closeRequested, this, &WindowManager::closeRequested);
}

void MainWindowManager::setContent(QWidget* content)
{
    _window.setContent(content);
}

bool MainWindowManager::isMinimized() const
{
    return _window.isMinimized();
}

void MainWindowManager::restore()
{
    _window.setWindowState(_window.windowState() & ~Qt::WindowMinimized);
}

void MainWindowManager::show()
{
    _window.show();
    _window.raise();
    _window.activateWindow();
}

void MainWindowManager::hide()
{
    _window.hide();
}

void MainWindowManager::focus()
{
    _window.activateWindow();
    if (QWidget* content = _window.centralWidget())
        content->setFocus(Qt::ActiveWindowFocusReason);
}

void MainWindowManager::setTitle(const QString& title)
{
    _window.setWindowTitle(title);
}

void MainWindowManager::setMinimumSize(QSize size)
{
    _window.setMinimumSize(size);
}

void MainWindowManager::setSize(QSize size)
{
    _window.resize(size);
}

void MainWindowManager::setCloseGuard(bool enabled)
{
    _window.setCloseGuard(enabled);
}

void MainWindowManager::close()
{
    _window.close();
}

} // namespace tessaril
