#include "launch_at_login.h"
#include "support/coro.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <system_error>

using namespace tessaril;
using namespace tessaril::test;

// Lets a MethodReply be stored in a QVariant, which is how Qt Test keeps the reply column of the
// replies table. The macro has to stand at global scope.
Q_DECLARE_METATYPE(MethodReply)

namespace {

// Contains no character that needs quoting, so the Exec line is expected to show it unchanged.
const QString executable = QStringLiteral("/opt/tessaril/bin/tessaril");

// Takes a QVariant rather than a bool so that rows can also put text or a number under the key.
QVariantMap enabledArgument(const QVariant& value)
{
    return {{QStringLiteral("enabled"), value}};
}

// Asks the standard library for the text instead of spelling it out, so the expectation follows
// the wording of the platform the test runs on.
QString systemMessage(std::errc code)
{
    return QString::fromStdString(std::make_error_code(code).message());
}

// desktop-file-validate's complaints about an entry; empty when it is valid.
QString validate(const QString& path)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // A missing tool gives a non-empty result, so callers that expect an empty string fail instead
    // of passing unchecked.
    if (tool.isEmpty())
        return QStringLiteral("desktop-file-validate is not installed (scripts/install-deps)");
    QProcess process;
    process.start(tool, {path});
    if (!process.waitForFinished(10000)) {
        process.kill();
        // kill() only requests the end of the process; this gives it up to a second to go before
        // the QProcess is destroyed.
        process.waitForFinished(1000);
        return QStringLiteral("desktop-file-validate did not finish");
    }
    const QString output
        = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    // Output is returned even with exit code 0, so a mere warning fails the comparison with an
    // empty string too.
    return process.exitCode() == 0 ? output.trimmed() : QStringLiteral("invalid: ") + output;
}

// Restores an environment variable when the test ends.
class EnvironmentGuard
{
public:
    // Saves the state at construction, so a guard must exist before the variable is first changed.
    // Only the pointer to the name is kept, so the name must outlive the guard; the tests pass
    // string literals.
    explicit EnvironmentGuard(const char* name)
        : _name(name)
        , _was(qEnvironmentVariableIsSet(name))
        , _value(qgetenv(name))
    {
    }
    // Runs on early returns as well, which matters because a failed QCOMPARE or QVERIFY returns
    // from the test function.
    ~EnvironmentGuard()
    {
        if (_was)
            qputenv(_name, _value);
        else
            qunsetenv(_name);
    }
    // No value removes the variable, while an empty string leaves it set but empty. The autostart
    // folder table has a row for each case. The saved value is untouched, so set() can be called
    // repeatedly.
    void set(const std::optional<QString>& value) const
    {
        if (value)
            qputenv(_name, value->toUtf8());
        else
            qunsetenv(_name);
    }

private:
    const char* _name;
    // Tells a variable that was unset from one that was set to an empty value, since qgetenv()
    // gives an empty array for both.
    bool _was;
    QByteArray _value;
};

} // namespace

class TestLaunchAtLogin : public QObject
{
    Q_OBJECT

private slots:
    void autostartFolder_data()
    {
        QTest::addColumn<std::optional<QString>>("configHome");
        QTest::addColumn<std::optional<QString>>("home");
        QTest::addColumn<QString>("folder");
        const std::optional<QString> unset;
        // Wraps the literal in an optional, so text("") means set but empty, unlike unset.
        const auto text = [](const char* value) {
            return std::optional(QString::fromUtf8(value));
        };
        QTest::newRow("XDG_CONFIG_HOME wins")
            << text("/tmp/cfg") << text("/home/jane") << QStringLiteral("/tmp/cfg/autostart");
        QTest::newRow("unset falls back to ~/.config")
            << unset << text("/home/jane") << QStringLiteral("/home/jane/.config/autostart");
        QTest::newRow("empty falls back to ~/.config")
            << text("") << text("/home/jane") << QStringLiteral("/home/jane/.config/autostart");
        QTest::newRow("relative is ignored")
            << text("cfg") << text("/home/jane") << QStringLiteral("/home/jane/.config/autostart");
        // With no usable base folder the result is an empty string, not a path relative to the
        // working directory.
        QTest::newRow("no folder at all") << unset << unset << QString();
        QTest::newRow("relative HOME is no folder") << unset << text("jane") << QString();
    }
    void autostartFolder()
    {
        QFETCH(std::optional<QString>, configHome);
        QFETCH(std::optional<QString>, home);
        QFETCH(QString, folder);
        const EnvironmentGuard configGuard("XDG_CONFIG_HOME");
        const EnvironmentGuard homeGuard("HOME");
        configGuard.set(configHome);
        homeGuard.set(home);
        QCOMPARE(LaunchAtLogin::defaultAutostartFolder(), folder);
    }

    // What the channel answers before anything is written.
    void replies_data()
    {
        QTest::addColumn<bool>("haveFolder");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<MethodReply>("reply");
        const MethodReply invalid = MethodReply::failure(
            QStringLiteral("INVALID_ARGS"), QStringLiteral("Missing 'enabled' argument"));
        const QString set = QStringLiteral("setEnabled");
        QTest::newRow("setEnabled without argument") << true << set << QVariant() << invalid;
        QTest::newRow("setEnabled with a map without enabled")
            << true << set << QVariant(QVariantMap {{QStringLiteral("on"), true}}) << invalid;
        // Text and numbers are not converted: only a real bool under the key is accepted, so
        // "true" and 1 both give INVALID_ARGS.
        QTest::newRow("setEnabled with enabled as text")
            << true << set << QVariant(enabledArgument(QStringLiteral("true"))) << invalid;
        QTest::newRow("setEnabled with enabled as a number")
            << true << set << QVariant(enabledArgument(1)) << invalid;
        QTest::newRow("setEnabled with a bare bool") << true << set << QVariant(true) << invalid;
        // Both faults are present here, which fixes the order of the checks: the argument comes
        // first, then the folder.
        QTest::newRow("bad argument is named before a missing folder")
            << false << set << QVariant() << invalid;
        QTest::newRow("setEnabled without an autostart folder")
            << false << set << QVariant(enabledArgument(true))
            << MethodReply::failure(
                   QStringLiteral("UNSUPPORTED"),
                   QStringLiteral("No autostart folder: neither XDG_CONFIG_HOME nor HOME is set"));
        QTest::newRow("isEnabled without an entry")
            << true << QStringLiteral("isEnabled") << QVariant() << MethodReply::success(false);
        // Asking for the state without a folder is a plain false, whereas switching on without one
        // is an error.
        QTest::newRow("isEnabled without an autostart folder")
            << false << QStringLiteral("isEnabled") << QVariant() << MethodReply::success(false);
        QTest::newRow("another method")
            << true << QStringLiteral("openAtLogin") << QVariant(enabledArgument(true))
            << MethodReply::notImplemented();
    }
    void replies()
    {
        QFETCH(bool, haveFolder);
        QFETCH(QString, method);
        QFETCH(QVariant, argument);
        QFETCH(MethodReply, reply);
        QTemporaryDir config;
        const QString folder = config.filePath(QStringLiteral("autostart"));
        LaunchAtLogin launch(haveFolder ? folder : QString(), executable);
        const MethodReply answer = launch.handle(method, argument);
        // The parts are compared one by one, so a failure shows which of them differs.
        QCOMPARE(int(answer.kind()), int(reply.kind()));
        QCOMPARE(answer.errorCode(), reply.errorCode());
        QCOMPARE(answer.errorMessage(), reply.errorMessage());
        QCOMPARE(answer.value(), reply.value());
        // None of these calls may create the autostart folder, neither a rejected one nor a query.
        QVERIFY(!QFileInfo::exists(folder));
    }

    void failuresCarryTheSystemsDescription_data()
    {
        QTest::addColumn<bool>("enable");
        QTest::addColumn<QString>("message");
        // Both work as root too, where permissions would not stop anything.
        QTest::newRow("autostart folder is a file")
            << true << systemMessage(std::errc::not_a_directory);
        // A non-empty folder stands where the entry file belongs, so removing it fails with
        // directory_not_empty.
        QTest::newRow("entry is a folder with content")
            << false << systemMessage(std::errc::directory_not_empty);
    }
    void failuresCarryTheSystemsDescription()
    {
        QFETCH(bool, enable);
        QFETCH(QString, message);
        QTemporaryDir config;
        const QString folder = config.filePath(QStringLiteral("autostart"));
        if (enable) {
            writeFile(config.filePath(QStringLiteral("not-a-folder")), "x");
            LaunchAtLogin launch(config.filePath(QStringLiteral("not-a-folder/autostart")),
                                 executable);
            QCOMPARE(launch.handle(QStringLiteral("setEnabled"), enabledArgument(true)),
                     MethodReply::failure(QStringLiteral("FAILED"), message));
        } else {
            LaunchAtLogin launch(folder, executable);
            // Creates the entry path itself as a folder, with a child that keeps it from being
            // removed.
            QVERIFY(QDir().mkpath(launch.entryPath() + QStringLiteral("/inside")));
            QCOMPARE(launch.handle(QStringLiteral("setEnabled"), enabledArgument(false)),
                     MethodReply::failure(QStringLiteral("FAILED"), message));
            // Something exists at the entry path, but a folder there does not count as an enabled
            // entry.
            QVERIFY(!launch.isEnabled());
        }
    }

    void writesAValidEntryAndRemovesIt()
    {
        QTemporaryDir config;
        const EnvironmentGuard configGuard("XDG_CONFIG_HOME");
        configGuard.set(config.path());
        MethodChannels channels;
        LaunchAtLogin launch(LaunchAtLogin::defaultAutostartFolder(), executable);
        launch.registerOn(channels);
        const QString entry = config.filePath(QStringLiteral("autostart/io.tessaril.app.desktop"));
        QCOMPARE(launch.entryPath(), entry);

        const auto call = [&channels](const QString& method, const QVariant& argument = {}) {
            return await(channels.invoke(QStringLiteral("io.tessaril.app/launch_at_startup"),
                                         method, argument));
        };

        QCOMPARE(call(QStringLiteral("setEnabled"), enabledArgument(true)),
                 MethodReply::success(true));
        QCOMPARE(call(QStringLiteral("isEnabled")), MethodReply::success(true));
        const QByteArray content = readFile(entry);
        QVERIFY(content.startsWith("[Desktop Entry]\n"));
        QVERIFY(content.contains("\nType=Application\n"));
        QVERIFY(content.contains("\nExec=/opt/tessaril/bin/tessaril\n"));
        QVERIFY(content.contains("\nTryExec=/opt/tessaril/bin/tessaril\n"));
        QCOMPARE(validate(entry), QString());

        // Switching on again keeps one valid entry.
        QCOMPARE(call(QStringLiteral("setEnabled"), enabledArgument(true)),
                 MethodReply::success(true));
        QCOMPARE(QDir(config.filePath(QStringLiteral("autostart"))).entryList(QDir::Files),
                 QStringList {QStringLiteral("io.tessaril.app.desktop")});

        QCOMPARE(call(QStringLiteral("setEnabled"), enabledArgument(false)),
                 MethodReply::success(true));
        QVERIFY(!QFileInfo::exists(entry));
        QCOMPARE(call(QStringLiteral("isEnabled")), MethodReply::success(false));
        QCOMPARE(call(QStringLiteral("setEnabled"), enabledArgument(false)),
                 MethodReply::success(true));
    }

    void entriesSwitchedOffElsewhereCountAsDisabled_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("plain entry") << QByteArray() << true;
        QTest::newRow("Hidden=true") << QByteArray("Hidden=true\n") << false;
        QTest::newRow("Hidden=false") << QByteArray("Hidden=false\n") << true;
        QTest::newRow("GNOME switch off")
            << QByteArray("X-GNOME-Autostart-enabled=false\n") << false;
        // Spaces around the equals sign must not hide the key from the reader.
        QTest::newRow("GNOME switch off with spaces")
            << QByteArray("X-GNOME-Autostart-enabled = false\n") << false;
        QTest::newRow("GNOME switch on") << QByteArray("X-GNOME-Autostart-enabled=true\n") << true;
        // The key belongs to the action group here, so it must not switch off the main entry. A
        // search of the whole file for Hidden=true would get this row wrong.
        QTest::newRow("Hidden in an action group")
            << QByteArray("[Desktop Action quit]\nName=Quit\nHidden=true\n") << true;
    }
    void entriesSwitchedOffElsewhereCountAsDisabled()
    {
        QFETCH(QByteArray, extra);
        QFETCH(bool, enabled);
        QTemporaryDir config;
        LaunchAtLogin launch(config.path(), executable);
        // The base text ends in a line break, so the extra text starts on a line of its own, still
        // inside the main group unless it opens another.
        writeFile(launch.entryPath(),
                  "[Desktop Entry]\nType=Application\nName=Tessaril\nExec=tessaril\n" + extra);
        QCOMPARE(launch.isEnabled(), enabled);
        QCOMPARE(launch.handle(QStringLiteral("isEnabled"), {}), MethodReply::success(enabled));
    }

    // Exec is a command line, quoted; TryExec a plain path. Both are string values, whose
    // backslashes are escaped.
    void execAndTryExecNameTheExecutable_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QString>("tryExec");
        QTest::newRow("plain path")
            << QStringLiteral("/usr/bin/tessaril") << QStringLiteral("/usr/bin/tessaril")
            << QStringLiteral("/usr/bin/tessaril");
        QTest::newRow("space") << QStringLiteral("/home/jane/My Apps/tessaril")
                               << QStringLiteral("\"/home/jane/My Apps/tessaril\"")
                               << QStringLiteral("/home/jane/My Apps/tessaril");
        QTest::newRow("dollar and backtick") << QStringLiteral("/opt/a$b`c/tessaril")
                                             << QStringLiteral("\"/opt/a\\\\$b\\\\`c/tessaril\"")
                                             << QStringLiteral("/opt/a$b`c/tessaril");
        QTest::newRow("double quote") << QStringLiteral("/opt/say \"hi\"/tessaril")
                                      << QStringLiteral("\"/opt/say \\\\\"hi\\\\\"/tessaril\"")
                                      << QStringLiteral("/opt/say \"hi\"/tessaril");
        QTest::newRow("backslash") << QStringLiteral("/opt/a\\b/tessaril")
                                   << QStringLiteral("\"/opt/a\\\\\\\\b/tessaril\"")
                                   << QStringLiteral("/opt/a\\\\b/tessaril");
        QTest::newRow("percent") << QStringLiteral("/opt/100%/tessaril")
                                 << QStringLiteral("/opt/100%%/tessaril")
                                 << QStringLiteral("/opt/100%/tessaril");
        QTest::newRow("unicode") << QStringLiteral("/home/jürgen/tessaril")
                                 << QStringLiteral("/home/jürgen/tessaril")
                                 << QStringLiteral("/home/jürgen/tessaril");
    }
    void execAndTryExecNameTheExecutable()
    {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QFETCH(QString, tryExec);
        QCOMPARE(LaunchAtLogin::execArgument(path), exec);

        QTemporaryDir config;
        LaunchAtLogin launch(config.path(), path);
        launch.setEnabled(true);
        const QByteArray content = readFile(launch.entryPath());
        QVERIFY2(content.contains(QByteArray("\nExec=" + exec.toUtf8() + '\n')), content);
        QVERIFY2(content.contains(QByteArray("\nTryExec=" + tryExec.toUtf8() + '\n')), content);
        QCOMPARE(validate(launch.entryPath()), QString());
    }

    // The entry as a desktop reads it at login (GLib, as GNOME does, which loads an entry only
    // when the programs of both TryExec and Exec are there): it starts the program, wherever it
    // lies. (A "%" in the path is left out: GLib looks for Exec's program before it undoes "%%",
    // so finds none.)
    void aDesktopStartsTheProgramTheEntryNames_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << QStringLiteral("bin");
        QTest::newRow("space") << QStringLiteral("My Apps");
        QTest::newRow("dollar and backtick") << QStringLiteral("a$b`c");
        QTest::newRow("quotes") << QStringLiteral("say \"hi\" 'there'");
        QTest::newRow("backslash") << QStringLiteral("a\\b");
        QTest::newRow("unicode") << QStringLiteral("jürgen");
    }
    void aDesktopStartsTheProgramTheEntryNames()
    {
        QFETCH(QString, folder);
        const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
        QVERIFY2(!gio.isEmpty(), "gio is not installed (scripts/install-deps)");
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(folder));
        const QString program = root.filePath(folder + QStringLiteral("/tessaril"));
        const QString ran = root.filePath(QStringLiteral("ran"));
        // Stands in for the program: notes the arguments it was started with.
        writeFile(program,
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\" && mv \"$0.args\" '"
                      + ran.toUtf8() + "'\n");
        QVERIFY(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        LaunchAtLogin launch(root.filePath(QStringLiteral("autostart")), program,
                             [] { return true; });
        launch.setEnabled(true);

        QProcess launcher;
        launcher.setProcessChannelMode(QProcess::MergedChannels);
        launcher.start(gio, {QStringLiteral("launch"), launch.entryPath()});
        if (!launcher.waitForFinished(10000)) {
            launcher.kill();
            launcher.waitForFinished(1000);
            QFAIL("gio did not finish");
        }
        QVERIFY2(launcher.exitStatus() == QProcess::NormalExit && launcher.exitCode() == 0,
                 launcher.readAll().constData());
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(ran); }, 10000));
        QCOMPARE(readFile(ran), QByteArray("--hidden\n"));
    }

    // With a tray the icon says the program runs, so logging in need not open the window.
    void entryStartsInTheBackgroundOnlyWithATray_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<QByteArray>("exec");
        // The expected text includes both line breaks, so the row without a tray also proves that
        // no --hidden is appended.
        QTest::newRow("tray") << true << QByteArray("\nExec=/usr/bin/tessaril --hidden\n");
        QTest::newRow("no tray") << false << QByteArray("\nExec=/usr/bin/tessaril\n");
    }
    void entryStartsInTheBackgroundOnlyWithATray()
    {
        QFETCH(bool, tray);
        QFETCH(QByteArray, exec);
        QTemporaryDir config;
        LaunchAtLogin launch(config.path(), QStringLiteral("/usr/bin/tessaril"),
                             [tray] { return tray; });
        launch.setEnabled(true);
        // The content of the entry serves as the failure message, which shows the Exec line that
        // was really written.
        QVERIFY2(readFile(launch.entryPath()).contains(exec), readFile(launch.entryPath()));
        QCOMPARE(validate(launch.entryPath()), QString());
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestLaunchAtLogin)
#include "test_launch_at_login.moc"
