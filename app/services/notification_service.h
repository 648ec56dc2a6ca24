#pragma once

#include "platform/desktop_launcher.h"
#include "platform/notifier.h"

#include <QObject>
#include <QString>
#include <functional>

namespace tessaril {

// Shows a desktop notification for every received file and every pairing. A desktop without a
// notification service never stops a transfer or a pairing: the first failure is logged, later
// ones pass silently. Where the desktop offers actions, a received file's notification opens the
// file when clicked and has a button to show it in its folder; the launcher reports what it
// could not do (a file that has gone since).
class NotificationService : public QObject
{
    Q_OBJECT

public:
    static inline const QString applicationName = QStringLiteral("Tessaril");
    // The desktop's key for a click on the notification itself.
    static inline const QString openActionKey = QStringLiteral("default");
    static inline const QString showInFolderActionKey = QStringLiteral("show-in-folder");
    static inline const QString copyActionKey = QStringLiteral("copy");
    static inline const QString openLinkActionKey = QStringLiteral("open-link");
    // How long the first line of a text may be in its notification, in characters.
    static constexpr qsizetype textLineCharacters = 80;

    NotificationService(Notifier& notifier, DesktopLauncher& launcher, QObject* parent = nullptr);

    // Sets the notifier up once with the application name; notifications can be shown from then.
    void init();
    // Shows "Received: {text}" under the title "Tessaril", each with a new identifier. With the
    // path of the file saved, the notification offers "Open" and "Show in Folder" for it. Returns
    // at once, never throws and never waits for the desktop's answer.
    void showFileReceived(const QString& text, const QString& savedPath = QString());
    // Shows "Text from {sender}: {first line}" with "Copy", which puts the whole text on the
    // clipboard, and, when the text is nothing but one web link, "Open Link", which hands it to
    // the desktop's browser only when clicked.
    void showTextReceived(const QString& sender, const QString& text);
    // Where copied texts go: the desktop's clipboard, which only the screens can reach. Without
    // it nothing is copied and texts' notifications offer no "Copy".
    void setClipboard(std::function<void(const QString&)> clipboard)
    {
        _clipboard = std::move(clipboard);
    }
    // Puts `text` on the clipboard, when there is one.
    void copyText(const QString& text) const;
    // What a pairing is announced as: "Paired with {name}", or "Re-paired with {name}" for a
    // phone that was paired already.
    static QString pairingText(const QString& name, bool repaired);
    // Shows `text` as it is under the title "Tessaril": what the program says of itself.
    void showNotice(const QString& text);

private:
    void _show(const QString& text, QList<NotificationAction> actions);
    void _onFailed(const QString& reason);

    Notifier& _notifier;
    DesktopLauncher& _launcher;
    std::function<void(const QString&)> _clipboard;
    bool _initialized = false;
    bool _failureLogged = false;
};

} // namespace tessaril
