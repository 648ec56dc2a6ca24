#pragma once

#include "core/platform.h"
#include "services/browser_invitations.h"
#include "services/discovery_service.h"
#include "services/incoming_transfers.h"
#include "services/lifetime.h"
#include "services/notification_service.h"
#include "services/pairing_service.h"
#include "services/receiving_pause.h"
#include "services/server_service.h"
#include "services/transfer_history_service.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <optional>

namespace tessaril {

// What the core asks of whatever shows it: the tray icon, which only a desktop has.
class AppFrontend
{
public:
    virtual ~AppFrontend() = default;
    // Puts the tray icon up (a start-up step of its own).
    virtual void startTray() = 0;
    // Whether the desktop shows a tray now, so that its icon brings the window back.
    virtual bool hasTray() const = 0;
    // The tray stops listening (a step of quitting).
    virtual void disposeTray() = 0;
};

// The program without its screens: owns every service for the life of the process, runs the
// start-up sequence in its fixed order, looks for an access token it could not read, keeps the
// process alive when the window is closed (closing only hides it) and runs the quit sequence.
// It drives the window only through the window-manager seam, so it runs, and is tested, without
// any widget; DesktopShell shows it.
class AppCore : public QObject
{
    Q_OBJECT

public:
    AppCore(Platform& platform, AppFrontend& frontend, QObject* parent = nullptr);
    ~AppCore() override;

    static inline const QString windowGeometryKey = QStringLiteral("window_geometry");
    // At most one notification in this time says that files cannot be saved.
    static constexpr std::chrono::seconds saveProblemNoticeInterval {60};

    // While the access token cannot be read (a locked keyring), how long to wait before looking
    // again.
    std::chrono::milliseconds tokenRetryInterval {3000};
    // A start in the background (at login) waits this long for a tray to show the icon in, as a
    // panel may come up after the program; without one by then the window shows, so that
    // something says the program runs.
    std::chrono::milliseconds hiddenStartTrayWait {5000};

    // Starts the start-up sequence; called once.
    void start(StartOptions options = {});
    // A second start of the program asked to see the window: shows and raises it, at once or
    // at the end of start-up.
    void activate();
    // The window's close button (or Ctrl+W, Escape): hides the window, which keeps receiving.
    void closeWindow();
    // Starts the quit sequence: `firstLine` is its first log line, "Quit from tray" or
    // "Quit on signal {NAME}".
    void quit(const QString& firstLine);
    // The port setting changed: the server moves to it (or to the first free of the nine after
    // it), the advertising follows and the screens show the new port, or the error banner when
    // no port could be had. Before start-up ends, while quitting and without an access token it
    // does nothing: the server then starts on the stored port when it can.
    QCoro::Task<void> restartServer();
    // The user's choice when the keyring holds no token for this desktop: a new one, and the
    // server starts with it.
    void makeNewToken();
    // The user read the notice about damaged settings.
    void dismissDamagedSettingsNotice();

    bool isInitialized() const { return _initialized; }
    PairingService& pairingService() { return _pairingService; }
    ServerService& serverService() { return _serverService; }
    TransferHistoryService& historyService() { return _historyService; }
    IncomingTransfers& incomingTransfers() { return _incomingTransfers; }
    BrowserInvitations& browserInvitations() { return _browserInvitations; }
    ReceivingPause& receivingPause() { return _receivingPause; }
    NotificationService& notificationService() { return _notificationService; }
    bool serverRunning() const { return _serverRunning; }
    const std::optional<QString>& serverError() const { return _serverError; }
    // Where the damaged settings file was kept, while its notice is to be shown.
    std::optional<QString> damagedSettingsKeptAs() const;

    // The start-up sequence; public so that tests can await it.
    QCoro::Task<void> _init();
    void _showWindow();
    // The quit sequence. Ends the process with exit code 0.
    QCoro::Task<void> _quit(QString firstLine);

signals:
    void initialized();
    // What the screens show of the core changed: the server's state, the token's, a notice.
    void stateChanged();
    // A phone paired, or paired again under the name it is listed by.
    void devicePaired(const QString& name, bool repaired);

private:
    // Runs one start-up step; a failure is logged and start-up goes on, so the progress
    // indicator never stays for ever. True when the step succeeded.
    template<typename Step>
    QCoro::Task<bool> _step(Lifetime::Watch alive, const QString& what, Step step);
    void _logStartupDiagnostics();
    // The end of a start in the background: the window stays hidden while a tray shows the icon,
    // and shows otherwise.
    void _endHiddenStart();
    // The window's size and place: restored from the settings when they still fit a screen,
    // kept there whenever the window is hidden or the program quits.
    void _restoreWindowGeometry();
    void _storeWindowGeometry();
    // Starts the server once its settings and access token are there; a failure is logged and
    // kept in _serverError for the banner.
    QCoro::Task<void> _startServer(Lifetime::Watch alive);
    // Announces the server on `port`; a failure is logged by the discovery service, and the
    // program works without advertising.
    QCoro::Task<void> _advertise(Lifetime::Watch alive, std::optional<int> port);
    // Looks for the access token again after a while, unless only the user can bring it back.
    void _scheduleTokenRetry();
    QCoro::Task<void> _retryToken();
    QCoro::Task<void> _makeNewToken();
    // The server and its advertising, started after start-up once the token has come.
    QCoro::Task<void> _startWithToken(Lifetime::Watch alive);
    // The core's part of the server's events: the history and the notifications.
    void _onFileReceived(const TransferRecord& record);
    void _onTextReceived(const TransferRecord& record, const QString& text);
    void _onDevicePaired(const QString& name, bool repaired);
    void _onSaveFailed(const SaveProblem& problem);
    void _changed();

    Platform& _platform;
    AppFrontend& _frontend;
    PairingService _pairingService;
    NotificationService _notificationService;
    TransferHistoryService _historyService;
    // Before the server, which reports to it, so that it goes after the server.
    IncomingTransfers _incomingTransfers;
    // Before the server, which redeems its codes, so that it goes after the server.
    BrowserInvitations _browserInvitations;
    // Before the server, which asks it at every upload, so that it goes after the server. In
    // memory only: every start receives.
    ReceivingPause _receivingPause;
    ServerService _serverService;
    DiscoveryService _discoveryService;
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
    QTimer _hiddenStartWait;
    Lifetime _lifetime;
};

} // namespace tessaril
