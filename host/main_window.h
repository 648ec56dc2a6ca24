#pragma once

#include "launch_tokens.h"
#include "platform/window_manager.h"

#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <chrono>

namespace tessaril {

// The program's one window: it holds the application's content, shows a plain splash overlay
// over it for the first 1.5 seconds in the theme's splash colour, and turns the close button
// into an event while the application's close guard is on.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds splashTime {1500};

    explicit MainWindow(QWidget* parent = nullptr, std::chrono::milliseconds splash = splashTime);

    // The program's icon, in every size it is drawn in, for the window and the task switcher.
    static QIcon applicationIcon();

    void setContent(QWidget* content);
    void setCloseGuard(bool enabled) { _closeGuard = enabled; }

signals:
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Gone after 1.5 seconds; every later resize or new content must find it gone, not freed.
    QPointer<QWidget> _overlay;
    bool _closeGuard = false;
};

// The application's window manager over the host's MainWindow.
class MainWindowManager final : public WindowManager
{
    Q_OBJECT

public:
    explicit MainWindowManager(MainWindow& window, QObject* parent = nullptr);

    void setContent(QWidget* content) override;
    bool isMinimized() const override;
    void restore() override;
    void show() override;
    void hide() override;
    void focus() override;
    void setTitle(const QString& title) override;
    void setMinimumSize(QSize size) override;
    void setSize(QSize size) override;
    QByteArray saveGeometry() const override;
    bool restoreGeometry(const QByteArray& geometry) override;
    void setCloseGuard(bool enabled) override;
    void close() override;

    // The desktop's leave for the window to come to the front at the next show(): this start's
    // own, or another start's. Used once: a desktop honours a token only once.
    void setLaunchTokens(const LaunchTokens& tokens) { _launchTokens = tokens; }

private:
    void _activate(const QString& activationToken);

    MainWindow& _window;
    LaunchTokens _launchTokens;
    // Where the window was when it was hidden: a window manager places a window that is mapped
    // again anew unless the program names the place.
    QByteArray _hiddenGeometry;
};

} // namespace tessaril
