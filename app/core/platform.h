#pragma once

#include "platform/app_data_folder.h"
#include "platform/clock.h"
#include "platform/desktop_launcher.h"
#include "platform/host_info.h"
#include "platform/mdns_broadcaster.h"
#include "platform/method_channel.h"
#include "platform/network_interfaces.h"
#include "platform/notifier.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "platform/window_manager.h"

#include <functional>

namespace tessaril {

// Everything the application takes from the operating system. The host program fills it with
// the real implementations; tests fill it with fakes.
struct Platform
{
    PreferencesStore& preferences;
    SecureStore& secureStore;
    SecureStore& fallbackSecureStore;
    AppDataFolder& dataFolder;
    Clock& clock;
    NetworkInterfaces& network;
    HostInfo& hostInfo;
    WindowManager& windowManager;
    Notifier& notifier;
    MdnsBroadcaster& broadcaster;
    DesktopLauncher& launcher;
    // Ends the process with the given exit code.
    std::function<void(int)> exitProcess;
    // The host's answers to the application's channel calls (launch at login).
    MethodChannels& channels;
};

// What the command line asks of the start.
struct StartOptions
{
    // Start without showing the window; a second start (activate()) still shows it.
    bool hidden = false;
};

} // namespace tessaril
