#include "tray/tray_app.h"

#include "services/log_service.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <algorithm>

// The images are compiled into a static library, where the linker drops an object file that
// nothing refers to; naming its initialiser keeps them in every program that shows the tray.
static void registerAssets()
{
    Q_INIT_RESOURCE(assets);
}

namespace tessaril {

namespace {

const QString appName = QStringLiteral("Tessaril");

} // namespace

TrayApp::TrayApp(std::function<void()> onShow, std::function<void()> onQuit, QObject* parent)
    : QObject(parent)
    , _onShow(std::move(onShow))
    , _onQuit(std::move(onQuit))
    , _toolTip(appName)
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
    QIcon image(QStringLiteral(":/assets/tray_icon.png"));
    // The picture keeps its own colours; a mask would be recoloured by the system (macOS).
    image.setIsMask(false);
    _icon->setIcon(image);
    _icon->setToolTip(_toolTip);
    _icon->setContextMenu(_menu.get());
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
    _addItem(QStringLiteral("Show Tessaril"), _onShow);
    QAction* separator = _menu->addSeparator();
    separator->setEnabled(false);
    _addItem(QStringLiteral("Quit"), _onQuit);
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
    connect(&transfers, &IncomingTransfers::changed, this, [this, &transfers] {
        // The text changes with whole percents only; a tray hears of it only then.
        const QString text = toolTipText(transfers.transfers());
        if (text == _toolTip)
            return;
        _toolTip = text;
        if (_icon)
            _icon->setToolTip(text);
    });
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
    QString text = appName + QStringLiteral(" — receiving ")
        + (receiving == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(receiving));
    // Whole percents, rounded down: 100 % only once every byte is there.
    if (declared > 0)
        text += QStringLiteral(" (%1%)").arg(qint64(double(arrived) * 100 / double(declared)));
    return text;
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
