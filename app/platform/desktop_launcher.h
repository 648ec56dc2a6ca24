#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace tessaril {

// Hands folders and files to the desktop's file manager and applications. No call waits for the
// desktop. When the desktop could not do what was asked (the file has gone, no application is
// set for its kind, no file manager answers), failed() says so in the user's words, at once or
// later; whoever shows it need not know who asked.
class DesktopLauncher : public QObject
{
    Q_OBJECT

public:
    enum class Request { openFile, revealFile, openFolder, openLink };
    enum class Failure {
        // The file or folder is not there.
        gone,
        // Nothing on the desktop handles it.
        noApplication,
        // Something handles it but did not manage.
        failed,
    };

    using QObject::QObject;

    void openFolder(const QString& path);
    // Shows the file selected in its folder. With the desktop's activation token for the click
    // that asked for it (a notification's), the file manager or application may come to the
    // front.
    void revealFile(const QString& path, const QString& activationToken = QString());
    // Opens the file with the desktop's default application for its kind.
    void openFile(const QString& path, const QString& activationToken = QString());

    // Opens a web link in the desktop's browser; anything but a link that webLink() accepts is
    // refused without reaching the desktop.
    void openLink(const QUrl& url, const QString& activationToken = QString());
    // The text, trimmed, as a link when it is nothing but one http or https URL with a host;
    // nothing for any other scheme (javascript:, file:, data:, …) or text.
    static std::optional<QUrl> webLink(const QString& text);

    // What the user is told when `request` for `path` failed.
    static QString failureText(Request request, Failure failure, const QString& path);

signals:
    void failed(const QString& message);

protected:
    // Logs why the request failed and reports it.
    void _fail(Request request, Failure failure, const QString& path, const QString& why);

private:
    // Hands `path` to the desktop, with the token for what comes up (empty when there is none).
    // A file is known to be there; a folder is not checked.
    virtual void _launch(Request request, const QString& path, const QString& activationToken) = 0;
};

// The freedesktop file-manager interface (org.freedesktop.FileManager1) over D-Bus, falling back
// to xdg-open on the folder where no file manager answers; files are opened with xdg-open. Paths
// travel as file:// URLs, so no path can be taken for an option of the command or for a URL of
// another scheme. What xdg-open and the applications it starts write goes to the log. An
// activation token goes to the file manager as its startup id, and to xdg-open as
// XDG_ACTIVATION_TOKEN and DESKTOP_STARTUP_ID, which the applications it starts read.
class SystemDesktopLauncher final : public DesktopLauncher
{
    Q_OBJECT

public:
    explicit SystemDesktopLauncher(QDBusConnection bus = QDBusConnection::sessionBus(),
                                   QObject* parent = nullptr);

private:
    void _launch(Request request, const QString& path, const QString& activationToken) override;
    void _askFileManager(Request request, const QString& path, const QString& activationToken);
    // Runs xdg-open on `target` for `request` of `path`.
    void _xdgOpen(Request request, const QString& path, const QString& target,
                  const QString& activationToken);

    QDBusConnection _bus;
};

} // namespace tessaril
