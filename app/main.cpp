#include "main.h"

#include "platform/quit_signals.h"
#include "screens/desktop/desktop_shell_layout.h"
#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/widgets/busy_indicator.h"
#include "screens/desktop/widgets/toast.h"
#include "services/log_service.h"
#include "tray/tray_app.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <utility>

namespace tessaril {

using namespace std::chrono_literals;

namespace {

// Long enough to read a short sentence.
constexpr auto pairingShown = 3s;

} // namespace

DesktopApp::DesktopApp(Platform& platform, QWidget* parent)
    : QWidget(parent)
    , _shell(new DesktopShell(platform, this))
{
    setObjectName(QStringLiteral("desktop_app"));
    setWindowTitle(QStringLiteral("Tessaril"));
    theme::install();
    // Its own, not the colour of the splash of the window that holds it.
    theme::setBackground(this, theme::window);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_shell);
}

DesktopShell::DesktopShell(Platform& platform, QWidget* parent)
    : QWidget(parent)
    , _platform(platform)
    , _core(std::make_unique<AppCore>(platform, static_cast<AppFrontend&>(*this)))
    , _pages(new QStackedLayout(this))
    , _startingPage(new QWidget(this))
{
    setObjectName(QStringLiteral("desktop_shell"));
    auto* startingLayout = new QVBoxLayout(_startingPage);
    startingLayout->addWidget(new BusyIndicator(_startingPage), 0, Qt::AlignCenter);
    _pages->addWidget(_startingPage);

    // The core has no screen: texts are copied to the desktop's clipboard from here.
    _core->notificationService().setClipboard(
        [](const QString& text) { QGuiApplication::clipboard()->setText(text); });
    connect(_core.get(), &AppCore::stateChanged, this, &DesktopShell::_redraw);
    connect(_core.get(), &AppCore::devicePaired, this, &DesktopShell::_onDevicePaired);
    connect(_core.get(), &AppCore::initialized, this, &DesktopShell::initialized);
    _pairingsGathering.setSingleShot(true);
    connect(&_pairingsGathering, &QTimer::timeout, this, [this] {
        if (_pairingToShow) {
            _showPairing();
            _pairingsGathering.start(pairingsGathered);
        }
    });
    _addWindowShortcuts();
}

DesktopShell::~DesktopShell()
{
    // The layout borrows the services, so it must go while they still exist.
    delete _layout;
}

void DesktopShell::startTray()
{
    AppCore& core = *_core;
    _trayApp = std::make_unique<TrayApp>([&core] { core._showWindow(); },
                                         [&core] { core.quit(QStringLiteral("Quit from tray")); });
    _trayApp->init();
    _trayApp->followTransfers(core.incomingTransfers());
    _trayApp->followPause(core.receivingPause());
}

bool DesktopShell::hasTray() const
{
    return _trayApp && _trayApp->isAvailable();
}

void DesktopShell::disposeTray()
{
    if (_trayApp)
        _trayApp->dispose();
}

void DesktopShell::_addWindowShortcuts()
{
    // The keys every desktop program answers; before start-up ends there is nothing to hide
    // yet and quitting would race the server's start.
    const auto add = [this](const QKeySequence& keys, auto action) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, action] {
            if (_core->isInitialized())
                action();
        });
    };
    // Explicit keys rather than the platform's standard sequences, which may name the same key
    // twice and so make each shortcut ambiguous. (Qt maps Ctrl to Command on macOS.)
    add(QKeySequence(Qt::CTRL | Qt::Key_Q),
        [this] { _core->quit(QStringLiteral("Quit from the window (Ctrl+Q)")); });
    add(QKeySequence(Qt::CTRL | Qt::Key_W), [this] { _core->closeWindow(); });
    add(QKeySequence(Qt::Key_Escape), [this] { _core->closeWindow(); });
}

void DesktopShell::_onDevicePaired(const QString& name, bool repaired)
{
    ++_layoutGeneration;
    _pairingToShow = NotificationService::pairingText(name, repaired);
    // The new phone is in the sidebar already: its row came with the registry's announcement.
    // A phone that pairs again and again, or hundreds of made-up ones, cost the window one start
    // over and one confirmation per interval, however many there were.
    if (!_pairingsGathering.isActive()) {
        _showPairing();
        _pairingsGathering.start(pairingsGathered);
    }
}

void DesktopShell::_showPairing()
{
    const QString text = std::exchange(_pairingToShow, std::nullopt).value_or(QString());
    // The pairing screen as a new window would show it, with nothing selected.
    if (_layout)
        _layout->startOver();
    Toast::showMessage(this, text, pairingShown);
}

void DesktopShell::_redraw()
{
    if (!_core->isInitialized())
        return;
    if (_layout) {
        _layout->setInputs(_layoutInputs());
        return;
    }
    _layout = new DesktopShellLayout(_layoutInputs(), this);
    _pages->addWidget(_layout);
    _pages->setCurrentWidget(_layout);
}

LayoutInputs DesktopShell::_layoutInputs()
{
    AppCore& core = *_core;
    return LayoutInputs {
        .settings = &core.pairingService().settings(),
        .registry = &core.pairingService().registry(),
        .tokens = &core.pairingService().tokens(),
        .payload = &core.pairingService().payload(),
        .browserInvitations = &core.browserInvitations(),
        .historyService = &core.historyService(),
        .clock = &_platform.clock,
        .launcher = &_platform.launcher,
        .hostInfo = &_platform.hostInfo,
        .network = &_platform.network,
        .channels = &_platform.channels,
        .log = &LogService::instance(),
        .incomingTransfers = &core.incomingTransfers(),
        .receivingPause = &core.receivingPause(),
        .serverRunning = core.serverRunning(),
        .boundPort = core.serverService().boundPort(),
        .serverError = core.serverError(),
        .damagedSettingsKeptAs = core.damagedSettingsKeptAs(),
        .dismissDamagedSettingsNotice = [&core] { core.dismissDamagedSettingsNotice(); },
        .makeNewToken = [&core] { core.makeNewToken(); },
        .unlockKeyring = [&core] { core.pairingService().requestUnlock(); },
        .resetPairing = [&core] { return core.pairingService().resetPairing(); },
        .restartServer =
            [&core] {
                detach(QStringLiteral("Moving the server to the new port"), core.restartServer());
            },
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
                         app->shell()->core().quit(QStringLiteral("Quit on signal ") + name);
                     });
    app->shell()->start(options);
    return app;
}

theme::Scheme schemeFor(DesktopAppearance::ColourScheme preference)
{
    return preference == DesktopAppearance::ColourScheme::dark ? theme::Scheme::dark
                                                               : theme::Scheme::light;
}

void followDesktopAppearance(DesktopAppearance& appearance)
{
    theme::setScheme(schemeFor(appearance.colourScheme()));
    QObject::connect(&appearance, &DesktopAppearance::colourSchemeChanged, &appearance,
                     [](DesktopAppearance::ColourScheme preference) {
                         theme::setScheme(schemeFor(preference));
                     });
}

} // namespace tessaril
