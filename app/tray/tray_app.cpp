#include "tray/tray_app.h"

#include "screens/desktop/look/desktop_theme.h"
#include "services/log_service.h"
#include "services/receiving_pause.h"
#include "tray/tray_icon.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <algorithm>
#include <chrono>

// The images are compiled into a static library, where the linker drops an object file that
// nothing refers to; naming its initialiser keeps them in every program that shows the tray.
static void registerAssets()
{
    Q_INIT_RESOURCE(assets);
}

namespace tessaril {

using namespace std::chrono_literals;

namespace {

const QString appName = QStringLiteral("Tessaril");

} // namespace

TrayApp::TrayApp(std::function<void()> onShow, std::function<void()> onQuit, QObject* parent)
    : QObject(parent)
    , _onShow(std::move(onShow))
    , _onQuit(std::move(onQuit))
{
}

TrayApp::~TrayApp() = default;

void TrayApp::init()
{
    if (_menu)
        return;
    _listening = true;
    _buildMenu();
    if (TrayHosts::followed()) {
        connect(&_trays, &TrayHosts::changed, this, &TrayApp::_onTraysChanged);
        _trays.start();
        if (_trays.any())
            _showIcon();
    } else {
        // Shown even without a tray: Qt docks the icon once a tray appears later.
        _showIcon();
    }
    if (!isAvailable()) {
        LogService::instance().warn(
            QStringLiteral("app"),
            QStringLiteral("No system tray available; the window's close button hides it, "
                           "starting Tessaril again shows it, and Ctrl+Q, a signal (kill) or "
                           "logging out quits"));
    }
}

void TrayApp::_showIcon()
{
    _icon = std::make_unique<QSystemTrayIcon>();
    connect(_icon.get(), &QSystemTrayIcon::activated, this, &TrayApp::_onActivated);
    _viaStatusNotifier = _trays.statusNotifierHost();

    registerAssets();
    // The panel's shade is told by no tray; the scheme and the desktop suggest it.
    theme::follow(_icon.get(), [this] {
        _icon->setIcon(trayIcon(
            likelyTrayPanel(theme::scheme(), qEnvironmentVariable("XDG_CURRENT_DESKTOP"))));
    });
    _icon->setContextMenu(_menu.get());
    _updateToolTip();
    _icon->show();
}

void TrayApp::_onTraysChanged()
{
    if (!_icon) {
        if (!_trays.any())
            return;
        LogService::instance().info(
            QStringLiteral("app"), QStringLiteral("A system tray appeared; showing the tray icon"));
        _showIcon();
        return;
    }
    // Qt gives the icon to every watcher that takes the name again; an XEmbed tray that comes
    // back docks it by itself. Only what the window's close button says follows.
    if (!_viaStatusNotifier)
        return;
    if (_trays.statusNotifierHost())
        LogService::instance().info(QStringLiteral("app"),
                                    QStringLiteral("The system tray is back; so is its icon"));
    else
        LogService::instance().warn(
            QStringLiteral("app"),
            QStringLiteral("The system tray has gone; the window's close button hides it, and "
                           "starting Tessaril again shows it"));
}

void TrayApp::_buildMenu()
{
    _menu = std::make_unique<QMenu>();
    _addItem(tr("Show Tessaril"), _onShow);
    QAction* separator = _menu->addSeparator();
    separator->setEnabled(false);
    _addItem(tr("Quit"), _onQuit);
    if (_pause) {
        _addPauseItems();
        _showPause();
    }
}

void TrayApp::_addItem(const QString& label, const std::function<void()>& handler)
{
    QAction* action = _menu->addAction(label);
    connect(action, &QAction::triggered, this, [this, handler] {
        if (_listening && handler)
            handler();
    });
}

void TrayApp::dispose()
{
    _listening = false;
}

bool TrayApp::isAvailable() const
{
    if (!_icon)
        return false;
    if (!TrayHosts::followed())
        return QSystemTrayIcon::isSystemTrayAvailable();
    return _viaStatusNotifier ? _trays.statusNotifierHost() : _trays.xembedTray();
}

void TrayApp::followTransfers(const IncomingTransfers& transfers)
{
    _transfers = &transfers;
    connect(&transfers, &IncomingTransfers::changed, this, &TrayApp::_updateToolTip);
}

void TrayApp::followPause(ReceivingPause& pause)
{
    _pause = &pause;
    if (_menu)
        _addPauseItems();
    connect(&pause, &ReceivingPause::changed, this, &TrayApp::_showPause);
    _showPause();
}

void TrayApp::_addPauseItems()
{
    if (_pauseMenu)
        return;
    // Before the separator that sets "Quit" apart.
    QAction* separator = nullptr;
    for (QAction* action : _menu->actions()) {
        if (action->isSeparator()) {
            separator = action;
            break;
        }
    }
    // Each runs while the tray handles its events and the pause is there.
    const auto connectTo = [this](QAction* action, void (*choose)(ReceivingPause&)) {
        connect(action, &QAction::triggered, this, [this, choose] {
            if (_listening && _pause)
                choose(*_pause);
        });
    };
    _pauseMenu = new QMenu(tr("Pause Receiving"), _menu.get());
    connectTo(_pauseMenu->addAction(tr("30 Minutes")),
              [](ReceivingPause& pause) { pause.pauseFor(30min); });
    connectTo(_pauseMenu->addAction(tr("1 Hour")),
              [](ReceivingPause& pause) { pause.pauseFor(1h); });
    connectTo(_pauseMenu->addAction(tr("Until I Resume")),
              [](ReceivingPause& pause) { pause.pauseUntilResumed(); });
    _menu->insertMenu(separator, _pauseMenu);
    _resumeAction = new QAction(tr("Resume Receiving"), _menu.get());
    connectTo(_resumeAction, [](ReceivingPause& pause) { pause.resume(); });
    _menu->insertAction(separator, _resumeAction);
}

void TrayApp::_showPause()
{
    const bool paused = _pause && _pause->isPaused();
    if (_pauseMenu) {
        _pauseMenu->menuAction()->setVisible(!paused);
        _resumeAction->setVisible(paused);
    }
    _updateToolTip();
}

void TrayApp::_updateToolTip()
{
    QString text = _transfers ? toolTipText(_transfers->transfers()) : appName;
    if (_pause && _pause->isPaused())
        text += QLatin1Char('\n') + _pause->statusText();
    // The uploads' text changes with whole percents only; a tray hears of it only then.
    if (_icon && _icon->toolTip() != text)
        _icon->setToolTip(text);
}

QString TrayApp::toolTipText(const QList<IncomingTransfer>& transfers)
{
    int receiving = 0;
    qint64 declared = 0;
    qint64 arrived = 0;
    for (const IncomingTransfer& transfer : transfers) {
        if (transfer.state != IncomingTransfer::State::receiving)
            continue;
        ++receiving;
        if (transfer.declaredLength) {
            declared += *transfer.declaredLength;
            arrived += std::min(transfer.received, *transfer.declaredLength);
        }
    }
    if (receiving == 0)
        return appName;
    // Whole percents, rounded down: 100 % only once every byte is there.
    if (declared > 0)
        return tr("Tessaril — receiving %n files (%1%)", nullptr, receiving)
            .arg(qint64(double(arrived) * 100 / double(declared)));
    return tr("Tessaril — receiving %n files", nullptr, receiving);
}

void TrayApp::_onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (!_listening || !_menu)
        return;
    // Qt reports a press of the left button as Trigger and of the right one as Context; it has
    // no release to report. Double and middle clicks are left alone.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context)
        return;
    // For a right press some trays have already opened the context menu themselves.
    if (_menu->isVisible())
        return;
    // The press happened on the icon, so the pointer marks where the icon is. A popup does not
    // raise the window, so the application stays where it was.
    _menu->popup(QCursor::pos());
}

} // namespace tessaril
