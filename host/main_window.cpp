#include "main_window.h"

#include "screens/desktop/look/desktop_theme.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <utility>

// The icons are compiled into a static library, where the linker drops an object file that
// nothing refers to; naming its initialiser keeps them.
static void registerWindowIcons()
{
    Q_INIT_RESOURCE(window_icons);
}

namespace tessaril {

MainWindow::MainWindow(QWidget* parent, std::chrono::milliseconds splash)
    : QMainWindow(parent)
    , _overlay(new QWidget(this))
{
    theme::setBackground(this, theme::splash);
    setAutoFillBackground(true);

    _overlay->setObjectName(QStringLiteral("splash_overlay"));
    _overlay->setAutoFillBackground(true);
    theme::setBackground(_overlay, theme::splash);
    _overlay->setGeometry(rect());
    _overlay->raise();
    // The overlay goes after its time whether or not the interface has drawn.
    QTimer::singleShot(splash, _overlay, &QObject::deleteLater);
}

QIcon MainWindow::applicationIcon()
{
    registerWindowIcons();
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256, 512})
        icon.addFile(QStringLiteral(":/icons/%1/io.tessaril.app.png").arg(size), QSize(size, size));
    return icon;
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
    if (!_hiddenGeometry.isEmpty()) {
        restoreGeometry(_hiddenGeometry);
        _hiddenGeometry.clear();
    }
    const LaunchTokens tokens = std::exchange(_launchTokens, {});
    _window.show();
    _window.raise();
    _activate(tokens.activationToken);
}

void MainWindowManager::_activate(const QString& activationToken)
{
    // A Wayland compositor brings a window forward only with a token from the desktop. Qt's
    // Wayland plugin (6.4) has no public call to hand it one: asked to activate a window, it
    // takes the token from XDG_ACTIVATION_TOKEN and removes the variable, where the compositor
    // offers activation; elsewhere the variable stays, and is removed here, so that no program
    // started later inherits it. (On X11 Qt ends the start's startup notification itself when
    // the window first shows; another start's id it takes only through its private interface.)
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    const bool withToken = wayland && !activationToken.isEmpty();
    if (withToken)
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    _window.activateWindow();
    if (withToken)
        qunsetenv("XDG_ACTIVATION_TOKEN");
}

void MainWindowManager::hide()
{
    if (_window.isVisible())
        _hiddenGeometry = saveGeometry();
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

// "x,y,width,height" of the window in its normal (not maximised) state, in logical pixels, with
// ",maximized" when it is maximised: readable in the settings file, and independent of Qt's own
// binary format.
QByteArray MainWindowManager::saveGeometry() const
{
    const QRect normal = _window.normalGeometry();
    QByteArray text = QByteArray::number(normal.x()) + ',' + QByteArray::number(normal.y()) + ','
        + QByteArray::number(normal.width()) + ',' + QByteArray::number(normal.height());
    if (_window.isMaximized())
        text += ",maximized";
    return text;
}

bool MainWindowManager::restoreGeometry(const QByteArray& geometry)
{
    const QList<QByteArray> fields = geometry.split(',');
    if (fields.size() != 4 && !(fields.size() == 5 && fields[4] == "maximized"))
        return false;
    int numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = fields[i].toInt(&ok);
        if (!ok)
            return false;
    }
    const QRect rect(numbers[0], numbers[1], numbers[2], numbers[3]);
    const QSize minimum = _window.minimumSize();
    if (rect.width() < minimum.width() || rect.height() < minimum.height())
        return false;
    // A place on a screen that is gone, or a size the screens have become too small for, would
    // leave the window out of reach: the first-start size serves better then.
    const QList<QScreen*> screens = QGuiApplication::screens();
    const bool fits = std::any_of(screens.cbegin(), screens.cend(), [&](const QScreen* screen) {
        return screen->geometry().contains(rect);
    });
    if (!fits)
        return false;
    _window.setGeometry(rect);
    // A window placed by the window manager (or moved by the user) counts for Qt as placed
    // automatically, and Qt leaves its place to the window manager when it is shown again;
    // naming the place on the native window makes it the program's choice.
    if (QWindow* native = _window.windowHandle())
        native->setPosition(rect.topLeft());
    if (fields.size() == 5)
        _window.setWindowState(_window.windowState() | Qt::WindowMaximized);
    else
        _window.setWindowState(_window.windowState() & ~Qt::WindowMaximized);
    return true;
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
