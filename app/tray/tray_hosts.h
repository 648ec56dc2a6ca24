#pragma once

#include <QDBusConnection>
#include <QObject>
#include <memory>

class QDBusServiceWatcher;

namespace tessaril {

class StatusNotifierWatcherProxy;
class XEmbedTrays;

// Whether the desktop has a tray for the icon now, and when one comes or goes: a status-notifier
// host on the session bus (the name org.kde.StatusNotifierWatcher, with a host registered with
// it: KDE's panel, GNOME's AppIndicator extension, most other panels) or, on X11, an XEmbed
// tray (the owner of the _NET_SYSTEM_TRAY selection).
//
// Qt on Linux asks only once per process whether a status-notifier host is there, the first
// time a tray icon is made or QSystemTrayIcon::isSystemTrayAvailable() is called, and keeps that
// answer: an icon made before the host came never reaches it. So the icon is made only once a
// tray is here, and nothing else may ask Qt before.
class TrayHosts : public QObject
{
    Q_OBJECT

public:
    explicit TrayHosts(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                       QObject* parent = nullptr);
    ~TrayHosts() override;

    // Whether the trays are followed here: on Linux's desktops (X11, Wayland). Elsewhere (macOS,
    // Windows, the offscreen platform) Qt's own answer holds, and the icon is made at once.
    static bool followed();

    // Looks for the trays now, waiting for the status-notifier watcher's answer, and from then
    // on follows them.
    void start();

    bool statusNotifierHost() const { return _statusNotifierHost; }
    // Asked of the X server at each call; false off X11.
    bool xembedTray() const;
    bool any() const { return statusNotifierHost() || xembedTray(); }

signals:
    // A status-notifier host came or went, or an XEmbed tray appeared.
    void changed();

private:
    void _onWatcherOwner(const QString& owner);
    // Listens to the watcher that owns the name now, or to none.
    void _follow(const QString& owner);
    // Asks the watcher whether a host is registered with it; the answer of the last question
    // counts.
    void _askHost();
    void _setStatusNotifierHost(bool registered);

    QDBusConnection _bus;
    QDBusServiceWatcher* _watcher = nullptr;
    std::unique_ptr<StatusNotifierWatcherProxy> _proxy;
    std::unique_ptr<XEmbedTrays> _xembed;
    bool _statusNotifierHost = false;
    quint64 _question = 0;
};

} // namespace tessaril
