#pragma once

#include "platform/app_data_folder.h"
#include "platform/clock.h"
#include "platform/host_info.h"
#include "platform/network_interfaces.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "platform/window_manager.h"
#include "services/pairing_service.h"
#include "services/server_service.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>

class QStackedLayout;

namespace tessaril {

// Everything the application takes from the operating system. The host program fills it with
// the real implementations; tests fill it with fakes.
struct Platform
{
    PreferencesStore& preferences;
    SecureStore& secureStore;
    SecureStore& fallbackSecureStore;
    AppDataFolder& dataFolder;
    Clock& clock;
    NetworkInterfaces& network;
    HostInfo& hostInfo;
    WindowManager& windowManager;
    // Ends the process with the given exit code.
    std::function<void(int)> exitProcess;
};

class DesktopShell;

// The root of the window: fixes the title and the light theme and shows the shell.
class DesktopApp : public QWidget
{
    Q_OBJECT

public:
    explicit DesktopApp(Platform& platform, QWidget* parent = nullptr);
    DesktopShell* shell() const { return _shell; }

private:
    DesktopShell* _shell;
};

// Owns every service for the life of the process, runs the start-up sequence in its fixed
// order, keeps the process alive when the window is closed (closing only hides it) and runs the
// quit sequence.
class DesktopShell : public QWidget
{
    Q_OBJECT

public:
    explicit DesktopShell(Platform& platform, QWidget* parent = nullptr);
    ~DesktopShell() override;

    // Starts the start-up sequence; called once, when the shell is first mounted.
    void start();

    bool isInitialized() const { return _initialized; }
    PairingService& pairingService() { return _pairingService; }
    ServerService& serverService() { return _serverService; }
    bool serverRunning() const { return _serverRunning; }
    const std::optional<QString>& serverError() const { return _serverError; }

    // The start-up sequence; public so that tests can await it.
    QCoro::Task<void> _init();
    void _logStartupDiagnostics();
    void _showWindow();
    void onWindowClose();
    // The quit sequence: `firstLine` is its first log line, "Quit from tray" or
    // "Quit on signal {NAME}". Ends the process with exit code 0.
    QCoro::Task<void> _quit(QString firstLine);

signals:
    void initialized();

private:
    // Runs one start-up step; a failure is logged and start-up goes on, so the progress
    // indicator never stays for ever.
    template<typename Step>
    QCoro::Task<void> _step(const QString& what, Step step);
    void _redraw();

    Platform& _platform;
    PairingService _pairingService;
    ServerService _serverService;
    bool _serverRunning = false;
    std::optional<QString> _serverError;
    bool _initialized = false;
    bool _quitting = false;

    QStackedLayout* _pages;
    QWidget* _startingPage;
    QWidget* _mainPage = nullptr;
};

// The library's entry point: mounts DesktopApp into the host's window and starts it.
DesktopApp* appMain(Platform& platform);

} // namespace tessaril
