#pragma once

#include <QString>

namespace tessaril {

// What a desktop hands a start of the program so that the window it shows may come to the front
// though another program has the focus: on Wayland an xdg-activation token, on X11 a
// startup-notification id. A launcher that speaks both gives both; either may be empty.
struct LaunchTokens
{
    QString activationToken;
    QString startupId;

    bool isEmpty() const { return activationToken.isEmpty() && startupId.isEmpty(); }

    // This start's own, from XDG_ACTIVATION_TOKEN and DESKTOP_STARTUP_ID. To be called before
    // QApplication exists: Qt's X11 plugin takes DESKTOP_STARTUP_ID out of the environment for
    // itself. XDG_ACTIVATION_TOKEN is taken out here, so that no program started from Tessaril
    // later inherits a token that was this start's; the window hands it to Qt when it is shown.
    static LaunchTokens takeFromEnvironment()
    {
        LaunchTokens tokens {qEnvironmentVariable("XDG_ACTIVATION_TOKEN"),
                             qEnvironmentVariable("DESKTOP_STARTUP_ID")};
        qunsetenv("XDG_ACTIVATION_TOKEN");
        return tokens;
    }
};

} // namespace tessaril
