#pragma once

#include "main.h"
#include "services/log_service.h"
#include "support/platform_fakes.h"
#include "support/test_identity.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <memory>
#include <optional>

namespace tessaril::test {

// A desktop shell over fakes and a real INI preferences file in a temporary folder.
struct ShellFixture : PlatformFakes
{
    // Where the settings live; a test may put them elsewhere (on a file system of its own).
    QString settingsFile = folder.file(QStringLiteral("settings.ini"));
    // How soon the shell looks again for a token it could not read.
    std::chrono::milliseconds tokenRetryInterval {50};
    std::unique_ptr<SettingsPreferencesStore> preferences;
    std::unique_ptr<Platform> platform;
    std::unique_ptr<DesktopApp> app;

    ShellFixture()
    {
        // The server listens on a port the system picks, with one identity per test program.
        preset(QStringLiteral("server_port"), 0);
        installTestIdentity(folder);
    }

    QString iniPath() const { return settingsFile; }

    void preset(const QString& key, const QVariant& value) const
    {
        QSettings settings(iniPath(), QSettings::IniFormat);
        settings.setValue(key, value);
    }

    // Builds the application as the entry point does and waits for its start-up to end.
    DesktopShell& start(StartOptions options = {})
    {
        LogService::instance().clear();
        preferences = std::make_unique<SettingsPreferencesStore>(iniPath());
        platform = std::make_unique<Platform>(platformOver(*preferences));
        app = std::make_unique<DesktopApp>(*platform);
        window.setContent(app.get());
        DesktopShell& shell = *app->shell();
        shell.serverService().bindAddress = QHostAddress::LocalHost;
        shell.core().tokenRetryInterval = tokenRetryInterval;
        QSignalSpy ready(&shell, &DesktopShell::initialized);
        shell.start(options);
        if (!shell.isInitialized())
            ready.wait(10000);
        return shell;
    }

    // Shows the application as the window would, so that its widgets can be read and clicked,
    // and returns the main layout the shell shows once started.
    QWidget* showLayout()
    {
        app->show();
        if (!QTest::qWaitForWindowExposed(app.get()))
            qWarning("the window was not shown");
        return app->findChild<QWidget*>(QStringLiteral("desktop_shell_layout"));
    }

    QStringList messages(const QString& category) const
    {
        QStringList result;
        for (const LogEntry& entry : LogService::instance().entries()) {
            if (entry.category == category)
                result << entry.message;
        }
        return result;
    }
};

} // namespace tessaril::test
