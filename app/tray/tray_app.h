#pragma once

#include "services/incoming_transfers.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace tessaril {

// One entry of the tray menu. `id` is unique among every item this tray has ever made, so a click
// that refers to an item of an earlier menu matches nothing.
struct TrayMenuItem
{
    int id = 0;
    QString key; // "show", "quit", or empty for the separator
    QString label;
    bool isSeparator = false;
    QAction* action = nullptr;
};

// The status-bar icon with its menu: "Show Tessaril" brings the window back after it was closed,
// "Quit" ends the program. Its tooltip says how many files are arriving and how far they are. A
// desktop without a tray gets a log line and nothing else; the program never relies on the tray
// to keep running.
class TrayApp : public QObject
{
    Q_OBJECT

public:
    static inline const QString showKey = QStringLiteral("show");
    static inline const QString quitKey = QStringLiteral("quit");

    TrayApp(std::function<void()> onShow, std::function<void()> onQuit, QObject* parent = nullptr);
    ~TrayApp() override;

    // Puts the icon into the tray with its tooltip and menu and starts handling its events.
    void init();
    // Builds the menu afresh, each item with a new identifier.
    void _updateMenu();
    // Stops handling tray events. The icon stays until the process ends.
    void dispose();
    // Whether the desktop shows a tray now, so that the icon brings the window back.
    bool isAvailable() const;
    // Keeps the tooltip on the uploads of `transfers`, which must outlive the tray.
    void followTransfers(const IncomingTransfers& transfers);

    // "Tessaril", or "Tessaril — receiving 2 files (45%)" while uploads arrive: the share of the
    // bytes they declared, left out when none declared its length.
    static QString toolTipText(const QList<IncomingTransfer>& transfers);

    // Runs the handler of the current menu's item with this identifier; an identifier of no item,
    // or of the separator, does nothing.
    void _onMenuItemClicked(int id);

    QSystemTrayIcon* icon() const { return _icon.get(); }
    QMenu* menu() const { return _menu.get(); }
    const QList<TrayMenuItem>& menuItems() const { return _items; }

private:
    void _onActivated(QSystemTrayIcon::ActivationReason reason);

    std::function<void()> _onShow;
    std::function<void()> _onQuit;
    // The menu is a top-level widget, so it cannot be a child of this object; the icon, which
    // refers to the menu, is declared after it and so destroyed first.
    std::unique_ptr<QMenu> _menu;
    std::unique_ptr<QSystemTrayIcon> _icon;
    QList<TrayMenuItem> _items;
    int _nextItemId = 1;
    bool _listening = false;
};

} // namespace tessaril
