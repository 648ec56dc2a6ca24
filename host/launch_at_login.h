#pragma once

#include "platform/method_channel.h"

#include <QString>
#include <functional>

namespace tessaril {

// Starting the program when the user logs in, the freedesktop way: an autostart entry
// "io.tessaril.app.desktop" in the user's autostart folder that runs this very executable.
// Answers the launch-at-startup channel for the application.
class LaunchAtLogin
{
public:
    static inline const QString entryName = QStringLiteral("io.tessaril.app.desktop");

    // `autostartFolder` is where the entry lives; empty when the system offers none, which makes
    // every change "UNSUPPORTED". `executable` is the absolute path the entry starts. When
    // `trayAvailable` answers true as the entry is written, the entry starts the program in the
    // background (--hidden): its tray icon shows it runs, so the window is not thrown at the user
    // at every login. Without a tray the window shows, or nothing would.
    LaunchAtLogin(QString autostartFolder, QString executable,
                  std::function<bool()> trayAvailable = {});

    // "$XDG_CONFIG_HOME/autostart", with ~/.config when XDG_CONFIG_HOME is unset, empty or not
    // absolute; empty when neither that nor HOME gives an absolute folder.
    static QString defaultAutostartFolder();

    QString entryPath() const;
    // True only when the entry exists and neither hides itself nor is switched off for GNOME.
    bool isEnabled() const;
    // Writes the entry atomically, or removes it. Throws std::runtime_error with the system's
    // description of the failure.
    void setEnabled(bool enabled);

    // The channel handler: "isEnabled", and "setEnabled" with {"enabled": bool}.
    MethodReply handle(const QString& method, const QVariant& argument);
    // Makes this object answer the launch-at-startup channel; it must outlive `channels`' use.
    void registerOn(MethodChannels& channels);

    // The entry's whole text.
    QByteArray entryContent() const;
    // One Exec argument quoted as desktop entries require, ready to be the value of Exec=.
    static QString execArgument(const QString& argument);

private:
    QString _folder;
    QString _executable;
    std::function<bool()> _trayAvailable;
};

} // namespace tessaril
