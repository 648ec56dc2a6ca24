#include "main.h"

#include "platform/quit_signals.h"
#include "screens/desktop/desktop_shell_layout.h"
#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/widgets/busy_indicator.h"
#include "screens/desktop/widgets/toast.h"
#include "services/log_service.h"
#include "tray/tray_app.h"

#include <QApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tessaril {

namespace {

const QString appTitle = QStringLiteral("Tessaril");
const QString serverCategory = QStringLiteral("server");
const QString serverFailed = QStringLiteral("Failed to start server: ");
const QString settingsUnreadable = QStringLiteral("cannot read settings: ");
const QString tokenNotAvailable = QStringLiteral("access token not available: ");
const QString identityNotLoaded = QStringLiteral("the settings and identity were not loaded");
const QString backgroundNotice
    = QStringLiteral("Tessaril keeps receiving files in the background. To show its window "
                     "again, start Tessaril again from the applications menu.");

LogService& logger()
{
    return LogService::instance();
}

} // namespace

DesktopApp::DesktopApp(Platform& platform, QWidget* parent)
    : QWidget(parent)
    , _shell(new DesktopShell(platform, this))
{
    setObjectName(QStringLiteral("desktop_app"));
    setWindowTitle(appTitle);
    setPalette(theme::lightPalette());
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_shell);
}

DesktopShell::DesktopShell(Platform& platform, QWidget* parent)
    : QWidget(parent)
    , _platform(platform)
    , _pairingService(platform.preferences, platform.secureStore, platform.fallbackSecureStore,
                      platform.network)
    , _notificationService(platform.notifier, platform.launcher)
    , _historyService(platform.dataFolder)
    , _incomingTransfers(platform.clock)
    , _serverService(_pairingService.settings(), _pairingService.tokens(),
                     _pairingService.registry(), LogService::instance(), platform.dataFolder,
                     platform.clock, &_incomingTransfers)
    , _discoveryService(_pairingService.settings(), platform.broadcaster, LogService::instance())
    , _pages(new QStackedLayout(this))
    , _startingPage(new QWidget(this))
{
    setObjectName(QStringLiteral("desktop_shell"));
    _tokenRetry.setSingleShot(true);
    auto* startingLayout = new QVBoxLayout(_startingPage);
    startingLayout->addWidget(new BusyIndicator(_startingPage), 0, Qt::AlignCenter);
    _pages->addWidget(_startingPage);

    connect(&_platform.windowManager, &WindowManager::closeRequested, this,
            &DesktopShell::onWindowClose);
    connect(&_tokenRetry, &QTimer::timeout, this, &DesktopShell::_retryToken);
    // Connected before any layout exists, so that a received file is in the history and a
    // pairing announced before a screen reacts.
    connect(&_serverService, &ServerService::fileReceived, this, &DesktopShell::_onFileReceived);
    connect(&_serverService, &ServerService::devicePaired, this, &DesktopShell::_onDevicePaired);
    connect(&_serverService, &ServerService::saveFailed, this, &DesktopShell::_onSaveFailed);
    _addWindowShortcuts();
}

DesktopShell::~DesktopShell()
{
    // The layout borrows the services, so it must go while they still exist.
    delete _layout;
}

void DesktopShell::start(StartOptions options)
{
    _startHidden = options.hidden;
    _init();
}

void DesktopShell::activate()
{
    logger().info(QStringLiteral("app"), QStringLiteral("Shown for another start of Tessaril"));
    // Before the end of start-up the window is shown by start-up itself.
    _startHidden = false;
    if (_initialized && !_quitting)
        _showWindow();
}

void DesktopShell::_addWindowShortcuts()
{
    // The keys every desktop program answers; before start-up ends there is nothing to hide
    // yet and quitting would race the server's start.
    const auto add = [this](const QKeySequence& keys, auto action) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, action] {
            if (_initialized)
                action();
        });
    };
    // Explicit keys rather than the platform's standard sequences, which may name the same key
    // twice and so make each shortcut ambiguous. (Qt maps Ctrl to Command on macOS.)
    add(QKeySequence(Qt::CTRL | Qt::Key_Q),
        [this] { _quit(QStringLiteral("Quit from the window (Ctrl+Q)")); });
    add(QKeySequence(Qt::CTRL | Qt::Key_W), [this] { onWindowClose(); });
    add(QKeySequence(Qt::Key_Escape), [this] { onWindowClose(); });
}

template<typename Step>
QCoro::Task<bool> DesktopShell::_step(const QString& what, Step step)
{
    try {
        co_await step();
        co_return true;
    } catch (const std::exception& failure) {
        logger().error(QStringLiteral("app"),
                       QStringLiteral("Start-up: ") + what + QStringLiteral(" failed: ")
                           + QString::fromUtf8(failure.what()));
    }
    co_return false;
}

QCoro::Task<void> DesktopShell::_init()
{
    QPointer<DesktopShell> self(this);
    logger().init(_platform.dataFolder);

    _settingsLoaded
        = co_await _step(QStringLiteral("loading settings and identity"),
                         [this]() -> QCoro::Task<void> { co_await _pairingService.init(); });
    if (!self)
        co_return;
    _settingsLoaded = _settingsLoaded && !_pairingService.settingsUnavailable();
    co_await _step(QStringLiteral("setting up notifications"), [this]() -> QCoro::Task<void> {
        _notificationService.init();
        co_return;
    });
    co_await _step(QStringLiteral("loading the transfer history"), [this]() -> QCoro::Task<void> {
        _historyService.init();
        co_return;
    });

    _serverService.version = _platform.hostInfo.applicationVersion();
    co_await _step(QStringLiteral("start-up diagnostics"), [this]() -> QCoro::Task<void> {
        _logStartupDiagnostics();
        co_return;
    });
    co_await _step(QStringLiteral("applying the host name"), [this]() -> QCoro::Task<void> {
        // Settings that cannot be written keep the name they have.
        if (_settingsLoaded && _pairingService.deviceName() == PairingService::defaultDeviceName)
            _pairingService.setDeviceName(_platform.hostInfo.hostName());
        co_return;
    });

    co_await _startServer();
    if (!self)
        co_return;

    // Without an identity yet (a first start waiting for the keyring, settings that cannot be
    // read) there is nothing to announce; it is announced once the server starts.
    if (!_pairingService.deviceId().isEmpty()) {
        try {
            co_await _discoveryService.startAdvertising(_serverService.boundPort());
        } catch (const std::exception&) {
            // The discovery service has logged it; the program works without advertising.
        }
        if (!self)
            co_return;
    }

    _trayApp = std::make_unique<TrayApp>([this] { _showWindow(); },
                                         [this] { _quit(QStringLiteral("Quit from tray")); });
    _trayApp->init();
    _trayApp->followTransfers(_incomingTransfers);

    WindowManager& window = _platform.windowManager;
    window.setCloseGuard(true);
    window.setTitle(appTitle);
    window.setMinimumSize(QSize(750, 500));
    _restoreWindowGeometry();
    if (!_startHidden)
        _showWindow();

    _serverRunning = _serverService.isRunning();
    _initialized = true;
    _redraw();
    _scheduleTokenRetry();
    emit initialized();
}

QCoro::Task<void> DesktopShell::_startServer()
{
    try {
        if (const auto& problem = _pairingService.settingsUnavailable())
            throw std::runtime_error(QString(settingsUnreadable + *problem).toStdString());
        // A server without a token would turn every phone away, and show a code that pairs none.
        if (_pairingService.token().isEmpty()) {
            const auto& missing = _pairingService.tokenUnavailable();
            throw std::runtime_error(
                QString(tokenNotAvailable + (missing ? missing->reason : identityNotLoaded))
                    .toStdString());
        }
        co_await _serverService.start();
        _serverError.reset();
    } catch (const std::exception& failure) {
        const QString error = QString::fromUtf8(failure.what());
        logger().error(serverCategory, serverFailed + error);
        _serverError = error;
    }
}

QCoro::Task<void> DesktopShell::restartServer()
{
    if (!_initialized || _quitting || _pairingService.token().isEmpty())
        co_return;
    QPointer<DesktopShell> self(this);
    logger().info(
        serverCategory,
        QStringLiteral("Port changed to %1; restarting the server").arg(_pairingService.port()));
    // Not awaited: the listening socket is closed before stop() first suspends, so the new one
    // may take its port at once, while requests in flight on the old one finish by themselves.
    _serverService.stop();
    co_await _startServer();
    if (!self || _quitting)
        co_return;
    _serverRunning = _serverService.isRunning();
    _redraw();
    // As at start-up: a server that did not start is announced on the configured port.
    try {
        co_await _discoveryService.startAdvertising(_serverRunning ? _serverService.boundPort()
                                                                   : std::nullopt);
    } catch (const std::exception&) {
        // The discovery service has logged it; the program works without advertising.
    }
}

void DesktopShell::_scheduleTokenRetry()
{
    const auto& problem = _pairingService.tokenUnavailable();
    // A token that the keyring does not hold does not come back by itself: the user decides.
    if (_quitting || !_pairingService.token().isEmpty() || !problem
        || problem->kind == PairingService::TokenUnavailable::Kind::missing)
        return;
    _tokenRetry.start(tokenRetryInterval);
}

QCoro::Task<void> DesktopShell::_retryToken()
{
    QPointer<DesktopShell> self(this);
    const bool loaded = co_await _pairingService.loadToken();
    if (!self || _quitting)
        co_return;
    if (loaded) {
        co_await _startWithToken();
        co_return;
    }
    // The reason may have changed (the keyring was unlocked but holds no token).
    _redraw();
    _scheduleTokenRetry();
}

QCoro::Task<void> DesktopShell::_makeNewToken()
{
    QPointer<DesktopShell> self(this);
    co_await _pairingService.replaceMissingToken();
    if (!self || _quitting)
        co_return;
    if (_pairingService.token().isEmpty()) {
        _redraw();
        _scheduleTokenRetry();
        co_return;
    }
    co_await _startWithToken();
}

QCoro::Task<void> DesktopShell::_startWithToken()
{
    QPointer<DesktopShell> self(this);
    _tokenRetry.stop();
    logger().info(QStringLiteral("app"),
                  QStringLiteral("Access token available; starting the server"));
    co_await _startServer();
    if (!self || _quitting)
        co_return;
    // What was announced so far named no running server, and a first identity only now has its
    // identifier.
    try {
        co_await _discoveryService.startAdvertising(_serverService.boundPort());
    } catch (const std::exception&) {
        // The discovery service has logged it; the program works without advertising.
    }
    if (!self)
        co_return;
    _serverRunning = _serverService.isRunning();
    _redraw();
}

void DesktopShell::_logStartupDiagnostics()
{
    LogService& log = logger();
    const QString app = QStringLiteral("app");
    log.info(app,
             QStringLiteral("Tessaril ") + _serverService.version + QStringLiteral(" starting on ")
                 + _platform.hostInfo.osVersion());
    log.info(app,
             QStringLiteral("deviceId=") + _pairingService.deviceId()
                 + QStringLiteral(" deviceName=\"") + _pairingService.deviceName()
                 + QStringLiteral("\" token=") + _pairingService.token().left(4)
                 + QStringLiteral("… port=") + QString::number(_pairingService.port())
                 + QStringLiteral(" maxFileSizeMB=")
                 + QString::number(_pairingService.maxFileSizeMB()));

    try {
        QStringList addresses;
        for (const InterfaceAddresses& interface : _platform.network.ipv4Interfaces()) {
            for (const QString& address : interface.ipv4)
                addresses.append(interface.name + QLatin1Char('=') + address);
        }
        log.info(QStringLiteral("net"),
                 QStringLiteral("Local IPv4 addresses: ") + addresses.join(QStringLiteral(", ")));
    } catch (const std::exception& failure) {
        log.warn(QStringLiteral("net"),
                 QStringLiteral("Could not list network interfaces: ")
                     + QString::fromUtf8(failure.what()));
    }

    const QList<PairedDevice> devices = _pairingService.getPairedDevices();
    if (devices.isEmpty())
        log.info(app, QStringLiteral("No paired devices"));
    for (const PairedDevice& device : devices) {
        log.info(app,
                 QStringLiteral("Paired device \"") + logSafe(device.deviceName)
                     + QStringLiteral("\" dev=") + logSafe(device.id.left(8))
                     + QStringLiteral(" lastIP=")
                     + logSafe(device.lastKnownIP.value_or(QStringLiteral("-")))
                     + QStringLiteral(" lastSeen=")
                     + (device.lastSeen ? device.lastSeen->toIsoString() : QStringLiteral("-")));
    }
}

void DesktopShell::_showWindow()
{
    WindowManager& window = _platform.windowManager;
    if (window.isMinimized())
        window.restore();
    window.show();
    window.focus();
}

void DesktopShell::onWindowClose()
{
    _storeWindowGeometry();
    _platform.windowManager.hide();
    if (_backgroundNoticeShown || (_trayApp && _trayApp->isAvailable()))
        return;
    // Nothing on screen says the program still runs, nor how to get the window back.
    _backgroundNoticeShown = true;
    _notificationService.showNotice(backgroundNotice);
}

void DesktopShell::_restoreWindowGeometry()
{
    WindowManager& window = _platform.windowManager;
    std::optional<QString> stored;
    try {
        stored = _platform.preferences.string(windowGeometryKey);
    } catch (const std::exception&) {
        // The window then opens at its first size.
    }
    if (!stored || !window.restoreGeometry(stored->toUtf8()))
        window.setSize(QSize(900, 600));
}

void DesktopShell::_storeWindowGeometry()
{
    if (!_settingsLoaded)
        return;
    const QString geometry = QString::fromUtf8(_platform.windowManager.saveGeometry());
    try {
        if (_platform.preferences.string(windowGeometryKey) != geometry)
            _platform.preferences.setString(windowGeometryKey, geometry);
    } catch (const std::exception& failure) {
        logger().warn(QStringLiteral("app"),
                      QStringLiteral("Could not keep the window's size and place: ")
                          + QString::fromUtf8(failure.what()));
    }
}

QCoro::Task<void> DesktopShell::_quit(QString firstLine)
{
    if (_quitting)
        co_return;
    _quitting = true;
    _tokenRetry.stop();
    QPointer<DesktopShell> self(this);
    logger().info(QStringLiteral("app"), firstLine);
    if (_initialized)
        _storeWindowGeometry();
    co_await _serverService.stop();
    if (!self)
        co_return;
    _discoveryService.dispose();
    if (_trayApp)
        _trayApp->dispose();
    try {
        _historyService.flush();
    } catch (const std::exception&) {
        // Nothing more can be done while quitting; the previous history file stays whole.
    }
    logger().close();
    _platform.windowManager.setCloseGuard(false);
    _platform.windowManager.close();
    _platform.exitProcess(0);
}

void DesktopShell::_onFileReceived(const TransferRecord& record)
{
    _historyService.addRecord(record);
    _notificationService.showFileReceived(record.filename, record.savedPath);
}

void DesktopShell::_onDevicePaired(const QString& name, bool repaired)
{
    _notificationService.showFileReceived(NotificationService::pairingText(name, repaired));
    ++_layoutGeneration;
    // The window starts afresh around the new phone; the confirmation is on the shell, which
    // outlives the layout.
    _redraw();
    Toast::showMessage(this, NotificationService::pairingText(name, repaired),
                       std::chrono::seconds(3));
}

void DesktopShell::_onSaveFailed(const SaveProblem& problem)
{
    // A phone that sends two hundred photos to a folder that has gone makes one notification;
    // every upload's row on the phone's screen still says why it failed. A clock set back
    // counts as time passed.
    const LocalDateTime now = _platform.clock.now();
    if (_saveProblemNoticedAt) {
        const qint64 since
            = now.toMicrosecondsSinceEpoch() - _saveProblemNoticedAt->toMicrosecondsSinceEpoch();
        if (since >= 0 && since < std::chrono::microseconds(saveProblemNoticeInterval).count())
            return;
    }
    _saveProblemNoticedAt = now;
    _notificationService.showNotice(problem.notice());
}

void DesktopShell::_redraw()
{
    if (!_initialized)
        return;
    if (_layout && _layoutShownGeneration == _layoutGeneration) {
        _layout->setInputs(_layoutInputs());
        return;
    }
    delete _layout;
    _layout = new DesktopShellLayout(_layoutInputs(), this);
    _layoutShownGeneration = _layoutGeneration;
    _pages->addWidget(_layout);
    _pages->setCurrentWidget(_layout);
}

LayoutInputs DesktopShell::_layoutInputs()
{
    return LayoutInputs {
        .settings = &_pairingService.settings(),
        .registry = &_pairingService.registry(),
        .tokens = &_pairingService.tokens(),
        .payload = &_pairingService.payload(),
        .historyService = &_historyService,
        .clock = &_platform.clock,
        .launcher = &_platform.launcher,
        .hostInfo = &_platform.hostInfo,
        .network = &_platform.network,
        .channels = &_platform.channels,
        .log = &LogService::instance(),
        .incomingTransfers = &_incomingTransfers,
        .serverRunning = _serverRunning,
        .boundPort = _serverService.boundPort(),
        .serverError = _serverError,
        .damagedSettingsKeptAs
        = _damagedSettingsNoticeDismissed || !_pairingService.damagedSettings()
            ? std::nullopt
            : std::optional(_pairingService.damagedSettings()->keptAs),
        .dismissDamagedSettingsNotice =
            [this] {
                _damagedSettingsNoticeDismissed = true;
                _redraw();
            },
        .makeNewToken = [this] { _makeNewToken(); },
        .unlockKeyring = [this] { _pairingService.requestUnlock(); },
        .resetPairing = [this] { return _pairingService.resetPairing(); },
        .restartServer = [this] { restartServer(); },
    };
}

DesktopApp* appMain(Platform& platform, StartOptions options)
{
    auto* app = new DesktopApp(platform);
    platform.windowManager.setContent(app);
    // Logging out or `kill` quits the same orderly way as the tray menu.
    auto* quitSignals = new QuitSignals(app);
    QObject::connect(quitSignals, &QuitSignals::quitRequested, app->shell(),
                     [app](const QString& name) {
                         app->shell()->_quit(QStringLiteral("Quit on signal ") + name);
                     });
    app->shell()->start(options);
    return app;
}

} // namespace tessaril
