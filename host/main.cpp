#include "main.h"

#include "app_delegate.h"
#include "launch_at_login.h"
#include "main_window.h"
#include "stall_probe.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tessaril"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tessaril"));
    QApplication::setApplicationVersion(QStringLiteral(TESSARIL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("io.tessaril.app"));

    tessaril::AppDelegate delegate(application);
    tessaril::StallProbe::startIfRequested(&application);
    // The services outlive the window, which holds the screens that borrow them.
    tessaril::SettingsPreferencesStore preferences;
    tessaril::StandardAppDataFolder dataFolder;
    tessaril::KeychainSecureStore secureStore(QStringLiteral("Tessaril"));
    tessaril::FileSecureStore fallbackSecureStore(dataFolder);
    tessaril::SystemClock clock;
    tessaril::SystemNetworkInterfaces network;
    tessaril::SystemHostInfo hostInfo;
    tessaril::DBusNotifier notifier;
    tessaril::AvahiBroadcaster broadcaster(QDBusConnection::systemBus());
    tessaril::SystemDesktopLauncher launcher;
    tessaril::MethodChannels channels;
    tessaril::LaunchAtLogin launchAtLogin(tessaril::LaunchAtLogin::defaultAutostartFolder(),
                                          QCoreApplication::applicationFilePath());
    launchAtLogin.registerOn(channels);

    tessaril::MainWindow window;
    tessaril::MainWindowManager windowManager(window);
    window.show();

    const auto exitProcess = [](int code) {
        QApplication::exit(code);
    };
    tessaril::Platform platform {
        preferences,   secureStore, fallbackSecureStore, dataFolder, clock,       network, hostInfo,
        windowManager, notifier,    broadcaster,         launcher,   exitProcess, channels};
    tessaril::appMain(platform);
    return QApplication::exec();
}
