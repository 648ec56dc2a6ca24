#pragma once

#include "services/incoming_transfers.h"
#include "services/receiving_pause.h"
#include "tray/tray_hosts.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace tessaril {

// The status-bar icon with its menu: "Show Tessaril" brings the window back after it was closed,
// "Quit" ends the program; "Pause Receiving", where the tray follows a pause, turns new uploads
// away for a while. Its tooltip says how many files are arriving and how far they are. A
// desktop without a tray gets a log line and nothing else; the program never relies on the tray
// to keep running. On Linux the icon appears once a tray does, and the program knows when the
// tray goes (TrayHosts).
class TrayApp : public QObject
{
    Q_OBJECT

public:
    TrayApp(std::function<void()> onShow, std::function<void()> onQuit, QObject* parent = nullptr);
    ~TrayApp() override;

    // Builds the menu, puts the icon into the tray with its tooltip and menu (or, on Linux, waits
    // for a tray to put it into) and starts handling its events.
    void init();
    // Stops handling tray events. The icon stays until the process ends.
    void dispose();
    // Whether the desktop shows a tray now, so that the icon brings the window back.
    bool isAvailable() const;
    // Keeps the tooltip on the uploads of `transfers`, which must outlive the tray.
    void followTransfers(const IncomingTransfers& transfers);
    // Offers "Pause Receiving" (for 30 minutes, an hour, or until resumed), "Resume Receiving"
    // while paused, and says in the tooltip until when.
    void followPause(ReceivingPause& pause);

    // "Tessaril", or "Tessaril — receiving 2 files (45%)" while uploads arrive: the share of the
    // bytes they declared, left out when none declared its length.
    static QString toolTipText(const QList<IncomingTransfer>& transfers);

    // Null until a tray is there (on Linux).
    QSystemTrayIcon* icon() const { return _icon.get(); }
    QMenu* menu() const { return _menu.get(); }

private:
    // "Show Tessaril", a separator and "Quit".
    void _buildMenu();
    void _showIcon();
    void _onTraysChanged();
    // Adds an item that runs `handler` while the tray handles its events.
    void _addItem(const QString& label, const std::function<void()>& handler);
    void _onActivated(QSystemTrayIcon::ActivationReason reason);
    // The pause's entries, after "Show Tessaril".
    void _addPauseItems();
    // The entries and the tooltip as the pause and the uploads are now.
    void _showPause();
    void _updateToolTip();

    std::function<void()> _onShow;
    std::function<void()> _onQuit;
    // The menu is a top-level widget, so it cannot be a child of this object; the icon, which
    // refers to the menu, is declared after it and so destroyed first.
    std::unique_ptr<QMenu> _menu;
    std::unique_ptr<QSystemTrayIcon> _icon;
    TrayHosts _trays;
    // Whether Qt gave the icon to a status-notifier host (else to an XEmbed tray): it decides
    // once, when the icon is made.
    bool _viaStatusNotifier = false;
    bool _listening = false;
    const IncomingTransfers* _transfers = nullptr;
    QPointer<ReceivingPause> _pause;
    // Owned by the menu.
    QMenu* _pauseMenu = nullptr;
    QAction* _resumeAction = nullptr;
};

} // namespace tessaril
