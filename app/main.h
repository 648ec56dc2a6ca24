#pragma once

#include "platform/app_data_folder.h"
#include "platform/clock.h"
#include "platform/desktop_launcher.h"
#include "platform/host_info.h"
#include "platform/mdns_broadcaster.h"
#include "platform/method_channel.h"
#include "platform/network_interfaces.h"
#include "platform/notifier.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "platform/window_manager.h"
#include "services/discovery_service.h"
#include "services/incoming_transfers.h"
#include "services/notification_service.h"
#include "services/pairing_service.h"
#include "services/server_service.h"
#include "services/transfer_history_service.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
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
    Notifier& notifier;
    MdnsBroadcaster& broadcaster;
    DesktopLauncher& launcher;
    // Ends the process with the given exit code.
    std::function<void(int)> exitProcess;
    // The host's answers to the application's channel calls (launch at login).
    MethodChannels& channels;
};

// What the command line asks of the start.
struct StartOptions
{
    // Start without showing the window; a second start (activate()) still shows it.
    bool hidden = false;
};

class DesktopShell;
class DesktopShellLayout;
struct LayoutInputs;
class TrayApp;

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

    static inline const QString windowGeometryKey = QStringLiteral("window_geometry");

    // While the access token cannot be read (a locked keyring), how long to wait before looking
    // again.
    std::chrono::milliseconds tokenRetryInterval {3000};
    // At most one notification in this time says that files cannot be saved.
    static constexpr std::chrono::seconds saveProblemNoticeInterval {60};

    // Starts the start-up sequence; called once, when the shell is first mounted.
    void start(StartOptions options = {});
    // A second start of the program asked to see the window: shows and raises it, at once or
    // at the end of start-up.
    void activate();
    // The port setting changed: the server moves to it (or to the first free of the nine after
    // it), the advertising follows and the screens show the new port, or the error banner when
    // no port could be had. Before start-up ends, while quitting and without an access token it
    // does nothing: the server then starts on the stored port when it can.
    QCoro::Task<void> restartServer();

    bool isInitialized() const { return _initialized; }
    PairingService& pairingService() { return _pairingService; }
    ServerService& serverService() { return _serverService; }
    TransferHistoryService& historyService() { return _historyService; }
    IncomingTransfers& incomingTransfers() { return _incomingTransfers; }
    TrayApp* trayApp() const { return _trayApp.get(); }
    bool serverRunning() const { return _serverRunning; }
    const std::optional<QString>& serverError() const { return _serverError; }
    int layoutGeneration() const { return _layoutGeneration; }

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
    // indicator never stays for ever. True when the step succeeded.
    template<typename Step>
    QCoro::Task<bool> _step(const QString& what, Step step);
    void _addWindowShortcuts();
    // The window's size and place: restored from the settings when they still fit a screen,
    // kept there whenever the window is hidden or the program quits.
    void _restoreWindowGeometry();
    void _storeWindowGeometry();
    // Starts the server once its settings and access token are there; a failure is logged and
    // kept in _serverError for the banner.
    QCoro::Task<void> _startServer();
    // Looks for the access token again after a while, unless only the user can bring it back.
    void _scheduleTokenRetry();
    QCoro::Task<void> _retryToken();
    QCoro::Task<void> _makeNewToken();
    // The server and its advertising, started after start-up once the token has come.
    QCoro::Task<void> _startWithToken();
    // The shell's part of the server's two events: the history and the notifications.
    void _onFileReceived(const TransferRecord& record);
    void _onDevicePaired(const QString& name, bool repaired);
    void _onSaveFailed(const SaveProblem& problem);
    void _redraw();
    LayoutInputs _layoutInputs();

    Platform& _platform;
    PairingService _pairingService;
    NotificationService _notificationService;
    TransferHistoryService _historyService;
    // Before the server, which reports to it, so that it goes after the server.
    IncomingTransfers _incomingTransfers;
    ServerService _serverService;
    DiscoveryService _discoveryService;
    std::unique_ptr<TrayApp> _trayApp;
    int _layoutGeneration = 0;
    bool _serverRunning = false;
    std::optional<QString> _serverError;
    bool _initialized = false;
    bool _quitting = false;
    bool _startHidden = false;
    // Settings that could not be loaded are left as they are: nothing is written into them.
    bool _settingsLoaded = false;
    // Without a tray, the first close says once where the program went.
    bool _backgroundNoticeShown = false;
    bool _damagedSettingsNoticeDismissed = false;
    // When the last notification about files that cannot be saved was shown.
    std::optional<LocalDateTime> _saveProblemNoticedAt;
    QTimer _tokenRetry;

    QStackedLayout* _pages;
    QWidget* _startingPage;
    // The main layout and the generation it was built for.
    DesktopShellLayout* _layout = nullptr;
    int _layoutShownGeneration = 0;
};

// The library's entry point: mounts DesktopApp into the host's window and starts it.
DesktopApp* appMain(Platform& platform, StartOptions options = {});

} // namespace tessaril
