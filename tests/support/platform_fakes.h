#pragma once

#include "core/platform.h"
#include "support/fake_broadcaster.h"
#include "support/fakes.h"
#include "support/temp_folder.h"

#include <optional>

namespace tessaril::test {

// Everything the application takes from the operating system, as fakes a test reads and sets,
// with the data folder and the fallback token store in a temporary folder.
struct PlatformFakes
{
    TempDataFolder folder;
    FakeSecureStore secure;
    FileSecureStore fallback {folder};
    FakeClock clock;
    FakeNetworkInterfaces network;
    FakeHostInfo host;
    FakeWindowManager window;
    FakeNotifier notifier;
    FakeBroadcaster broadcaster;
    FakeLauncher launcher;
    MethodChannels channels;
    // What the application ended the process with.
    std::optional<int> exitCode;

    // The platform of these fakes, keeping its settings in `preferences`.
    Platform platformOver(PreferencesStore& preferences)
    {
        return Platform {preferences, secure,      fallback, folder,
                         clock,       network,     host,     window,
                         notifier,    broadcaster, launcher, [this](int code) { exitCode = code; },
                         channels};
    }
};

} // namespace tessaril::test
