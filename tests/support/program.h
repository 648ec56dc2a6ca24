#pragma once

#include "support/temp_folder.h"
#include "support/wait.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>
#include <csignal>

namespace tessaril::test {

// The real tessaril program, started offscreen with a temporary HOME, as a user would run it.
class Program
{
public:
    Program()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home());
        // The program's lock lives here; a folder of its own keeps tests apart.
        QDir().mkpath(runtimeFolder());
        QFile::setPermissions(runtimeFolder(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }

    // What one run of the program that ended by itself printed.
    struct Run
    {
        int exitCode = -1; // -1 when it did not end in time or crashed
        QByteArray output;
        QByteArray errors;
    };

    ~Program()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

    QString home() const { return _home.path(); }
    QString runtimeFolder() const { return home() + QStringLiteral("/runtime"); }
    QString dataFolder() const { return home() + QStringLiteral("/.local/share/tessaril"); }
    QString logPath() const { return dataFolder() + QStringLiteral("/tessaril.log"); }
    QString settingsPath() const
    {
        return home() + QStringLiteral("/.config/tessaril/tessaril.conf");
    }
    QByteArray log() const { return readFile(logPath()); }
    // The certificate the program made for itself at its first start.
    QSslCertificate certificate() const
    {
        return QSslCertificate::fromPath(dataFolder() + QStringLiteral("/cert.pem")).value(0);
    }

    // Writes settings as a user's earlier run would have left them; false when they could not
    // be written.
    bool presetSettings(const QVariantMap& values) const
    {
        QSettings settings(settingsPath(), QSettings::NativeFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
        settings.sync();
        return settings.status() == QSettings::NoError;
    }
    QProcess& process() { return _process; }

    bool start(const QStringList& arguments = {})
    {
        _process.start(QStringLiteral(TESSARIL_BINARY), arguments);
        return _process.waitForStarted(10000);
    }

    // Runs the program once more with the same environment (another start by the same user)
    // and waits, bounded, for it to end.
    Run runAgain(const QStringList& arguments = {}, int timeoutMs = 15000)
    {
        QProcess again;
        again.setProcessEnvironment(_process.processEnvironment());
        again.start(QStringLiteral(TESSARIL_BINARY), arguments);
        Run run;
        if (!again.waitForFinished(timeoutMs)) {
            again.kill();
            again.waitForFinished(5000);
        } else if (again.exitStatus() == QProcess::NormalExit) {
            run.exitCode = again.exitCode();
        }
        run.output = again.readAllStandardOutput();
        run.errors = again.readAllStandardError();
        return run;
    }

    // Waits (bounded) until the log file holds `text`.
    bool waitForLog(const QByteArray& text, int timeoutMs = 15000) const
    {
        return waitFor([&] { return log().contains(text); }, timeoutMs);
    }

    // Sends `signal` to the program and waits (bounded) for it to end; its exit code, or -1.
    int stop(int signal = SIGTERM, int timeoutMs = 15000)
    {
        ::kill(static_cast<pid_t>(_process.processId()), signal);
        if (!_process.waitForFinished(timeoutMs))
            return -1;
        return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
    }

private:
    QTemporaryDir _home;
    QProcess _process;
};

} // namespace tessaril::test
