/*
 * Asks the desktop's file manager over D-Bus to show folders and files, and starts xdg-open when
 * the bus is not connected or the call comes back as an error. Opening a file skips D-Bus and goes
 * to xdg-open directly.
 */
#include "platform/desktop_launcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace tessaril {

namespace {

void openWithXdg(const QString& path)
{
    QProcess::startDetached(QStringLiteral("xdg-open"),
                            {QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString()});
}

} // namespace

SystemDesktopLauncher::SystemDesktopLauncher(QDBusConnection bus)
    : _bus(std::move(bus))
{
}

void SystemDesktopLauncher::openFolder(const QString& path)
{
    _call(QStringLiteral("ShowFolders"), path, path);
}

void SystemDesktopLauncher::revealFile(const QString& path)
{
    // The fallback is the containing folder, because handing xdg-open the file itself would open
    // it instead of showing where it is.
    _call(QStringLiteral("ShowItems"), path, QFileInfo(path).absolutePath());
}

void SystemDesktopLauncher::openFile(const QString& path)
{
    openWithXdg(path);
}

void SystemDesktopLauncher::_call(const QString& method, const QString& path,
                                  const QString& fallbackFolder)
{
    if (!_bus.isConnected()) {
        openWithXdg(fallbackFolder);
        return;
    }
    QDBusMessage message
        = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                         QStringLiteral("/org/freedesktop/FileManager1"),
                                         QStringLiteral("org.freedesktop.FileManager1"), method);
    const QString uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString();
    // The interface takes a list of URIs and a startup id; the id is left empty.
    message << QStringList {uri} << QString();
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(message));
    // The reply arrives after this method has returned, so the lambda holds its own copy of the
    // folder. The watcher has no parent and deletes itself, deferred because it is still emitting
    // its signal.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [fallbackFolder](QDBusPendingCallWatcher* call) {
                         if (call->isError())
                             openWithXdg(fallbackFolder);
                         call->deleteLater();
                     });
}

} // namespace tessaril
