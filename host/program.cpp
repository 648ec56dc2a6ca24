#include "program.h"

#include "app_delegate.h"
#include "command_line.h"
#include "launch_at_login.h"
#include "main.h"
#include "main_window.h"
#include "single_instance.h"
#include "translations.h"
#include "tray/tray_app.h"

#include <QApplication>
#include <QLocale>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace {

void print(std::FILE* stream, const QString& text)
{
    if (!text.isEmpty())
        std::fputs(text.toLocal8Bit().constData(), stream);
}

// Each of the server's 256 connection slots may hold a socket and an upload's file and folder
// descriptors, more than the usual soft limit of 1024 in all. Raised towards the hard limit,
// though not to the millions some systems allow, which the programs started from here inherit.
void raiseOpenFileLimit()
{
    constexpr rlim_t enough = 8192;
    rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= enough)
        return;
    files.rlim_cur = std::min(files.rlim_max, enough);
    setrlimit(RLIMIT_NOFILE, &files);
}

// How long the window may wait for the desktop to say whether it prefers a dark style: a portal
// that runs answers within milliseconds, and one that is slower is followed when it answers,
// after a first frame in the light scheme.
constexpr std::chrono::milliseconds firstAppearanceAnswer {300};

} // namespace

int tessaril::runProgram(int argc, char* argv[], const std::function<void(DesktopApp&)>& ready)
{
    // On X11 the window's class (WM_CLASS) is this name; the menu entry's StartupWMClass names
    // it, so that a dock matches the window to its launcher.
    QCoreApplication::setApplicationName(QStringLiteral("tessaril"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSARIL_VERSION));

    // Read before anything else exists: --help and --version need no display and touch nothing,
    // and a start with no display to go to ends here, before QApplication would abort on it.
    tessaril::CommandLine commandLine;
    {
        QCoreApplication reader(argc, argv);
        // The help, the version and the mistakes are told in the desktop's language too.
        tessaril::installTranslations(reader, QLocale::system().uiLanguages());
        commandLine = tessaril::readCommandLine(QCoreApplication::arguments());
    }
    print(stdout, commandLine.output);
    print(stderr, commandLine.errors);
    if (!commandLine.start)
        return commandLine.exitCode;
    raiseOpenFileLimit();

    const tessaril::LaunchTokens launchTokens = tessaril::LaunchTokens::takeFromEnvironment();
    QApplication application(argc, argv);
    tessaril::installTranslations(application, QLocale::system().uiLanguages());
    QApplication::setApplicationDisplayName(QStringLiteral("Tessaril"));
    QApplication::setDesktopFileName(QStringLiteral("io.tessaril.app"));
    QApplication::setWindowIcon(tessaril::MainWindow::applicationIcon());

    // Before any file is read: a second start hands over to the first and ends.
    tessaril::SingleInstance instance(QDBusConnection::sessionBus(),
                                      tessaril::SingleInstance::defaultLockFolder());
    switch (instance.claim()) {
    case tessaril::SingleInstance::Claim::first:
        break;
    case tessaril::SingleInstance::Claim::alreadyRunning: {
        QString error;
        if (!instance.activateRunning(launchTokens, &error)) {
            print(stderr,
                  QCoreApplication::translate("Program",
                                              "Tessaril is already running but did not answer: %1")
                          .arg(error)
                      + QLatin1Char('\n'));
            return 1;
        }
        print(stdout,
              QCoreApplication::translate(
                  "Program", "Tessaril is already running; its window was brought to the front.")
                  + QLatin1Char('\n'));
        return 0;
    }
    case tessaril::SingleInstance::Claim::refused:
        print(stderr, instance.refusal() + QLatin1Char('\n'));
        return 1;
    }

    // Asked now, and waited for only when the window is made, so that the question travels while
    // the services are built.
    tessaril::PortalDesktopAppearance appearance(QDBusConnection::sessionBus(),
                                                 firstAppearanceAnswer);

    tessaril::AppDelegate delegate(application);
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
    tessaril::DesktopApp* app = nullptr;
    // The tray's own answer: asking Qt before a tray is there would keep Qt from ever showing
    // the icon in a status-notifier tray that comes later (tray/tray_hosts.h).
    tessaril::LaunchAtLogin launchAtLogin(tessaril::LaunchAtLogin::defaultAutostartFolder(),
                                          QCoreApplication::applicationFilePath(), [&app] {
                                              return app && app->shell()->trayApp()
                                                  && app->shell()->trayApp()->isAvailable();
                                          });
    launchAtLogin.registerOn(channels);

    // The window's first frame in the desktop's scheme, unless the portal is slow to answer.
    appearance.waitForFirstAnswer();
    tessaril::followDesktopAppearance(appearance);
    tessaril::MainWindow window;
    tessaril::MainWindowManager windowManager(window);
    // A start in the background shows no splash either; the window appears when asked for.
    if (!commandLine.start->hidden) {
        windowManager.setLaunchTokens(launchTokens);
        window.show();
    }

    const auto exitProcess = [](int code) {
        QApplication::exit(code);
    };
    tessaril::Platform platform {
        preferences,   secureStore, fallbackSecureStore, dataFolder, clock,       network, hostInfo,
        windowManager, notifier,    broadcaster,         launcher,   exitProcess, channels};
    app = tessaril::appMain(platform, *commandLine.start);
    if (ready)
        ready(*app);
    QObject::connect(&instance, &tessaril::SingleInstance::activationRequested, app->shell(),
                     [&windowManager, shell = app->shell()](const tessaril::LaunchTokens& tokens) {
                         windowManager.setLaunchTokens(tokens);
                         shell->activate();
                     });
    return QApplication::exec();
}
