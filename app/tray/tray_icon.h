#pragma once

#include "screens/desktop/look/desktop_theme.h"

#include <QIcon>
#include <QString>

namespace tessaril {

// The shade of the panel the tray icon stands on.
enum class TrayPanel {
    dark,
    light,
};

// The symbolic icon's name in the icon theme: status-notifier hosts that look icons up by name
// (GNOME Shell's AppIndicator extension, Plasma) draw it in their panel's own colour.
inline const QString traySymbolicName = QStringLiteral("tessaril-symbolic");

// The panel the icon most likely stands on, which no tray tells: GNOME Shell's top bar is dark
// in either scheme (`currentDesktop` is XDG_CURRENT_DESKTOP, its Classic mode's bar is light);
// elsewhere panels take the desktop's scheme, as Plasma's and most themes' do.
TrayPanel likelyTrayPanel(theme::Scheme scheme, const QString& currentDesktop);

// The tray icon for `panel`: the arrow into a tray, light on dark panels and dark on light ones.
// While the symbolic icon is installed where the desktop looks for icons, the icon carries its
// name too, which Qt hands to status-notifier hosts beside the pictures.
QIcon trayIcon(TrayPanel panel);

} // namespace tessaril
