#pragma once

#include "core/app_core.h"
#include "core/platform.h"
#include "platform/desktop_appearance.h"
#include "screens/desktop/look/desktop_theme.h"

#include <QCoroTask>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>

class QStackedLayout;

namespace tessaril {

class DesktopShell;
class DesktopShellLayout;
struct LayoutInputs;
class TrayApp;

// The root of the window: fixes the title, gives the application the theme's palette and shows
// the shell.
class DesktopApp : public QWidget
{
    Q_OBJECT

public:
    explicit DesktopApp(Platform& platform, QWidget* parent = nullptr);
    DesktopShell* shell() const { return _shell; }

private:
    DesktopShell* _shell;
};

// Shows the core (AppCore, which owns the services and runs start-up and quitting): a progress
// indicator until start-up ends, then the main layout, which starts over on the pairing screen
// after a pairing and confirms it; the tray icon; the window's keys.
class DesktopShell : public QWidget, private AppFrontend
{
    Q_OBJECT

public:
    explicit DesktopShell(Platform& platform, QWidget* parent = nullptr);
    ~DesktopShell() override;

    AppCore& core() { return *_core; }

    // Starts the start-up sequence; called once, when the shell is first mounted.
    void start(StartOptions options = {}) { _core->start(options); }
    void activate() { _core->activate(); }

    bool isInitialized() const { return _core->isInitialized(); }
    PairingService& pairingService() { return _core->pairingService(); }
    ServerService& serverService() { return _core->serverService(); }
    TransferHistoryService& historyService() { return _core->historyService(); }
    IncomingTransfers& incomingTransfers() { return _core->incomingTransfers(); }
    TrayApp* trayApp() const { return _trayApp.get(); }
    bool serverRunning() const { return _core->serverRunning(); }
    const std::optional<QString>& serverError() const { return _core->serverError(); }
    // Raised by one on every pairing the window has heard of.
    int layoutGeneration() const { return _layoutGeneration; }

    // A pairing shows at once; those that follow within this time are shown together when it
    // ends, so that a flood of pairings starts the layout over and confirms a pairing at most
    // once per interval.
    std::chrono::milliseconds pairingsGathered {250};

    // The quit sequence; public so that tests can await it.
    QCoro::Task<void> _quit(QString firstLine) { return _core->_quit(std::move(firstLine)); }
    void _showWindow() { _core->_showWindow(); }

signals:
    void initialized();

private:
    // The tray, for the core.
    void startTray() override;
    bool hasTray() const override;
    void disposeTray() override;

    void _addWindowShortcuts();
    void _onDevicePaired(const QString& name, bool repaired);
    // The layout starts over, and the window confirms the last pairing.
    void _showPairing();
    void _redraw();
    LayoutInputs _layoutInputs();

    Platform& _platform;
    std::unique_ptr<TrayApp> _trayApp;
    // After the tray it calls, before the layout that borrows its services: the core goes after
    // the layout and before the tray.
    std::unique_ptr<AppCore> _core;
    int _layoutGeneration = 0;

    QStackedLayout* _pages;
    QWidget* _startingPage;
    // Built when start-up ends.
    DesktopShellLayout* _layout = nullptr;
    // Running while pairings are gathered; the confirmation of the last one not shown yet.
    QTimer _pairingsGathering;
    std::optional<QString> _pairingToShow;
};

// The library's entry point: mounts DesktopApp into the host's window and starts it.
DesktopApp* appMain(Platform& platform, StartOptions options = {});

// The scheme the screens show for the desktop's preference: dark when it asks for dark, light
// when it asks for light or says nothing.
theme::Scheme schemeFor(DesktopAppearance::ColourScheme preference);
// Shows the scheme `appearance` prefers now, and again whenever it changes, for as long as it
// lives.
void followDesktopAppearance(DesktopAppearance& appearance);

} // namespace tessaril
