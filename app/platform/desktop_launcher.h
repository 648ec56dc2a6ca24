#pragma once

#include <QDBusConnection>
#include <QString>

namespace tessaril {

// Hands folders and files to the desktop's file manager and applications. No call waits for the
// desktop or reports its result: a moved file or a missing folder simply shows nothing.
class DesktopLauncher
{
public:
    virtual ~DesktopLauncher() = default;
    virtual void openFolder(const QString& path) = 0;
    // Shows the file selected in its folder.
    virtual void revealFile(const QString& path) = 0;
    // Opens the file with the desktop's default application for its kind.
    virtual void openFile(const QString& path) = 0;
};

// The freedesktop file-manager interface (org.freedesktop.FileManager1) over D-Bus, falling back
// to xdg-open on the folder where no file manager answers; files are opened with xdg-open. Paths
// travel as file:// URLs, so no path can be taken for an option of the command or for a URL of
// another scheme.
class SystemDesktopLauncher final : public DesktopLauncher
{
public:
    explicit SystemDesktopLauncher(QDBusConnection bus = QDBusConnection::sessionBus());
    void openFolder(const QString& path) override;
    void revealFile(const QString& path) override;
    void openFile(const QString& path) override;

private:
    void _call(const QString& method, const QString& path, const QString& fallbackFolder);

    QDBusConnection _bus;
};

} // namespace tessaril
