#include "core/app_core.h"

#include "services/log_service.h"

namespace tessaril {

namespace {

LogService& logger()
{
    return LogService::instance();
}

} // namespace

AppCore::AppCore(Platform& platform, AppFrontend& frontend, QObject* parent)
    : QObject(parent)
    , _platform(platform)
    , _frontend(frontend)
    , _pairingService(platform.preferences, platform.secureStore, platform.fallbackSecureStore,
                      platform.network)
    , _notificationService(platform.notifier, platform.launcher)
    , _historyService(platform.dataFolder)
    , _incomingTransfers(platform.clock)
    , _browserInvitations(platform.clock)
    , _receivingPause(platform.clock)
    , _serverService(_pairingService.settings(), _pairingService.tokens(),
                     _pairingService.registry(), LogService::instance(), platform.dataFolder,
                     platform.clock, &_incomingTransfers)
    , _discoveryService(_pairingService.settings(), platform.broadcaster, LogService::instance())
{
    // The codes that the pairing screen's browser card shows are the ones the server takes.
    _serverService.setBrowserInvitations(&_browserInvitations);
    _serverService.setReceivingPause(&_receivingPause);
    _tokenRetry.setSingleShot(true);
    _hiddenStartWait.setSingleShot(true);
    connect(&_hiddenStartWait, &QTimer::timeout, this, &AppCore::_endHiddenStart);
    connect(&_platform.windowManager, &WindowManager::closeRequested, this, &AppCore::closeWindow);
    connect(&_tokenRetry, &QTimer::timeout, this, [this] {
        detach(QStringLiteral("Looking for the access token again"), _retryToken());
    });
    connect(&_serverService, &ServerService::fileReceived, this, &AppCore::_onFileReceived);
    connect(&_serverService, &ServerService::textReceived, this, &AppCore::_onTextReceived);
    connect(&_serverService, &ServerService::devicePaired, this, &AppCore::_onDevicePaired);
    connect(&_serverService, &ServerService::saveFailed, this, &AppCore::_onSaveFailed);
}

AppCore::~AppCore() = default;

void AppCore::start(StartOptions options)
{
    _startHidden = options.hidden;
    detach(QStringLiteral("Start-up"), _init());
}

void AppCore::activate()
{
    logger().info(QStringLiteral("app"), QStringLiteral("Shown for another start of Tessaril"));
    // Before the end of start-up the window is shown by start-up itself.
    _startHidden = false;
    _hiddenStartWait.stop();
    if (_initialized && !_quitting)
        _showWindow();
}

void AppCore::quit(const QString& firstLine)
{
    detach(QStringLiteral("Quitting"), _quit(firstLine));
}

void AppCore::makeNewToken()
{
    detach(QStringLiteral("Making a new access token"), _makeNewToken());
}

void AppCore::dismissDamagedSettingsNotice()
{
    _damagedSettingsNoticeDismissed = true;
    _changed();
}

std::optional<QString> AppCore::damagedSettingsKeptAs() const
{
    const auto& damaged = _pairingService.damagedSettings();
    if (_damagedSettingsNoticeDismissed || !damaged)
        return std::nullopt;
    return damaged->keptAs;
}

template<typename Step>
QCoro::Task<bool> AppCore::_step(Lifetime::Watch alive, const QString& what, Step step)
{
    try {
        co_await alive(step());
        co_return true;
    } catch (const ObjectGone&) {
        throw;
    } catch (const std::exception& failure) {
        logger().error(QStringLiteral("app"),
                       QStringLiteral("Start-up: ") + what + QStringLiteral(" failed: ")
                           + QString::fromUtf8(failure.what()));
    }
    co_return false;
}

QCoro::Task<void> AppCore::_init()
{
    const Lifetime::Watch alive = _lifetime.watch();
    logger().init(_platform.dataFolder);

    const bool loaded
        = co_await _step(alive, QStringLiteral("loading settings and identity"),
                         [this]() -> QCoro::Task<void> { co_await _pairingService.init(); });
    _settingsLoaded = loaded && !_pairingService.settingsUnavailable();
    co_await _step(alive, QStringLiteral("setting up notifications"),
                   [this]() -> QCoro::Task<void> {
                       _notificationService.init();
                       co_return;
                   });
    co_await _step(alive, QStringLiteral("loading the transfer history"),
                   [this]() -> QCoro::Task<void> {
                       _historyService.init();
                       co_return;
                   });

    _serverService.version = _platform.hostInfo.applicationVersion();
    co_await _step(alive, QStringLiteral("start-up diagnostics"), [this]() -> QCoro::Task<void> {
        _logStartupDiagnostics();
        co_return;
    });
    co_await _step(alive, QStringLiteral("applying the host name"), [this]() -> QCoro::Task<void> {
        // Settings that cannot be written keep the name they have.
        if (_settingsLoaded && _pairingService.deviceName() == PairingService::defaultDeviceName)
            _pairingService.setDeviceName(_platform.hostInfo.hostName());
        co_return;
    });

    co_await _startServer(alive);

    // Without an identity yet (a first start waiting for the keyring, settings that cannot be
    // read) there is nothing to announce; it is announced once the server starts.
    if (!_pairingService.deviceId().isEmpty())
        co_await _advertise(alive, _serverService.boundPort());

    _frontend.startTray();

    WindowManager& window = _platform.windowManager;
    window.setCloseGuard(true);
    window.setTitle(QStringLiteral("Tessaril"));
    window.setMinimumSize(QSize(750, 500));
    _restoreWindowGeometry();
    if (!_startHidden)
        _showWindow();
    else if (_frontend.hasTray())
        _endHiddenStart();
    else
        _hiddenStartWait.start(hiddenStartTrayWait);

    _serverRunning = _serverService.isRunning();
    _initialized = true;
    _changed();
    _scheduleTokenRetry();
    emit initialized();
}

QCoro::Task<void> AppCore::_startServer(Lifetime::Watch alive)
{
    try {
        if (const auto& problem = _pairingService.settingsUnavailable())
            throw std::runtime_error(
                QString(QStringLiteral("cannot read settings: ") + *problem).toStdString());
        // A server without a token would turn every phone away, and show a code that pairs none.
        if (_pairingService.token().isEmpty()) {
            const auto& missing = _pairingService.tokenUnavailable();
            throw std::runtime_error(
                QString(QStringLiteral("access token not available: ")
                        + (missing ? missing->reason
                                   : QStringLiteral("the settings and identity were not loaded")))
                    .toStdString());
        }
        co_await alive(_serverService.start());
        _serverError.reset();
    } catch (const ObjectGone&) {
        throw;
    } catch (const std::exception& failure) {
        const QString error = QString::fromUtf8(failure.what());
        logger().error(QStringLiteral("server"),
                       QStringLiteral("Failed to start server: ") + error);
        _serverError = error;
    }
}

QCoro::Task<void> AppCore::_advertise(Lifetime::Watch alive, std::optional<int> port)
{
    try {
        co_await alive(_discoveryService.startAdvertising(port));
    } catch (const ObjectGone&) {
        throw;
    } catch (const std::exception&) {
        // The discovery service has logged it; the program works without advertising.
    }
}

QCoro::Task<void> AppCore::restartServer()
{
    if (!_initialized || _quitting || _pairingService.token().isEmpty())
        co_return;
    const Lifetime::Watch alive = _lifetime.watch();
    logger().info(
        QStringLiteral("server"),
        QStringLiteral("Port changed to %1; restarting the server").arg(_pairingService.port()));
    // Not awaited: the listening socket is closed before stop() first suspends, so the new one
    // may take its port at once, while requests in flight on the old one finish by themselves.
    detach(QStringLiteral("Stopping the server on the old port"), _serverService.stop());
    co_await _startServer(alive);
    if (_quitting)
        co_return;
    _serverRunning = _serverService.isRunning();
    _changed();
    // As at start-up: a server that did not start is announced on the configured port.
    co_await _advertise(alive, _serverRunning ? _serverService.boundPort() : std::nullopt);
}

void AppCore::_scheduleTokenRetry()
{
    const auto& problem = _pairingService.tokenUnavailable();
    // A token that the keyring does not hold does not come back by itself: the user decides.
    if (_quitting || !_pairingService.token().isEmpty() || !problem
        || problem->kind == PairingService::TokenUnavailable::Kind::missing)
        return;
    _tokenRetry.start(tokenRetryInterval);
}

QCoro::Task<void> AppCore::_retryToken()
{
    const Lifetime::Watch alive = _lifetime.watch();
    const bool loaded = co_await alive(_pairingService.loadToken());
    if (_quitting)
        co_return;
    if (loaded) {
        co_await _startWithToken(alive);
        co_return;
    }
    // The reason may have changed (the keyring was unlocked but holds no token).
    _changed();
    _scheduleTokenRetry();
}

QCoro::Task<void> AppCore::_makeNewToken()
{
    const Lifetime::Watch alive = _lifetime.watch();
    co_await alive(_pairingService.replaceMissingToken());
    if (_quitting)
        co_return;
    if (_pairingService.token().isEmpty()) {
        _changed();
        _scheduleTokenRetry();
        co_return;
    }
    co_await _startWithToken(alive);
}

QCoro::Task<void> AppCore::_startWithToken(Lifetime::Watch alive)
{
    _tokenRetry.stop();
    logger().info(QStringLiteral("app"),
                  QStringLiteral("Access token available; starting the server"));
    co_await _startServer(alive);
    if (_quitting)
        co_return;
    // What was announced so far named no running server, and a first identity only now has its
    // identifier.
    co_await _advertise(alive, _serverService.boundPort());
    _serverRunning = _serverService.isRunning();
    _changed();
}

void AppCore::_logStartupDiagnostics()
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

void AppCore::_showWindow()
{
    WindowManager& window = _platform.windowManager;
    if (window.isMinimized())
        window.restore();
    window.show();
    window.focus();
}

void AppCore::_endHiddenStart()
{
    if (!_startHidden || _quitting)
        return;
    if (_frontend.hasTray()) {
        logger().info(QStringLiteral("app"),
                      QStringLiteral("Started in the background; the tray icon shows Tessaril"));
        return;
    }
    logger().info(QStringLiteral("app"),
                  QStringLiteral("Started in the background, but no tray appeared within %1 s; "
                                 "showing the window")
                      .arg(std::chrono::duration<double>(hiddenStartTrayWait).count()));
    _startHidden = false;
    _showWindow();
}

void AppCore::closeWindow()
{
    _storeWindowGeometry();
    _platform.windowManager.hide();
    if (_backgroundNoticeShown || _frontend.hasTray())
        return;
    // Nothing on screen says the program still runs, nor how to get the window back.
    _backgroundNoticeShown = true;
    _notificationService.showNotice(
        tr("Tessaril keeps receiving files in the background. To show its window again, start "
           "Tessaril again from the applications menu."));
}

void AppCore::_restoreWindowGeometry()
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

void AppCore::_storeWindowGeometry()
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

QCoro::Task<void> AppCore::_quit(QString firstLine)
{
    if (_quitting)
        co_return;
    _quitting = true;
    const Lifetime::Watch alive = _lifetime.watch();
    _tokenRetry.stop();
    _hiddenStartWait.stop();
    logger().info(QStringLiteral("app"), firstLine);
    if (_initialized)
        _storeWindowGeometry();
    co_await alive(_serverService.stop());
    _discoveryService.dispose();
    _frontend.disposeTray();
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

void AppCore::_onFileReceived(const TransferRecord& record)
{
    _historyService.addRecord(record);
    // A text has a notification of its own (below).
    if (!record.isText())
        _notificationService.showFileReceived(record.filename, record.savedPath);
}

void AppCore::_onTextReceived(const TransferRecord& record, const QString& text)
{
    _notificationService.showTextReceived(record.deviceName, text);
    if (_pairingService.settings().copyReceivedTexts())
        _notificationService.copyText(text);
}

void AppCore::_onDevicePaired(const QString& name, bool repaired)
{
    _notificationService.showFileReceived(NotificationService::pairingText(name, repaired));
    emit devicePaired(name, repaired);
}

void AppCore::_onSaveFailed(const SaveProblem& problem)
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

void AppCore::_changed()
{
    if (_initialized)
        emit stateChanged();
}

} // namespace tessaril
