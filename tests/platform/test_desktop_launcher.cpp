// The real launcher against xdg-open played by a script of the test's own, first on PATH: it
// hands over exactly one file:// URL, whatever the file is called; it tells what could not be
// done in the user's words; what xdg-open and its application print goes to the log, never to
// the program's own output; and what it started outlives it and the program.

#include "platform/desktop_launcher.h"
#include "services/log_service.h"
#include "support/bus_service.h"
#include "support/temp_folder.h"
#include "support/wait.h"

#include <QDBusAbstractAdaptor>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <optional>
#include <unistd.h>

using namespace tessaril;
using namespace tessaril::test;

namespace {

// A script called xdg-open in a folder of its own, first on PATH while this lives.
class FakeXdgOpen
{
public:
    explicit FakeXdgOpen(const QString& body)
        : _savedPath(qgetenv("PATH"))
    {
        const QString script = file(QStringLiteral("xdg-open"));
        // Written whole under another name first, so that it is never run half written.
        writeFile(script + QStringLiteral(".partial"), "#!/bin/sh\n" + body.toUtf8());
        QFile::setPermissions(script + QStringLiteral(".partial"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::rename(script + QStringLiteral(".partial"), script);
        qputenv("PATH", QFile::encodeName(_bin.path()) + ':' + _savedPath);
    }
    ~FakeXdgOpen() { qputenv("PATH", _savedPath); }

    QString file(const QString& name) const { return _bin.filePath(name); }

private:
    QTemporaryDir _bin;
    QByteArray _savedPath;
};

// Everything this program writes to its standard output and error while it lives.
class CapturedOutput
{
public:
    CapturedOutput()
    {
        _file.open();
        std::fflush(stdout);
        std::fflush(stderr);
        _out = ::dup(STDOUT_FILENO);
        _err = ::dup(STDERR_FILENO);
        ::dup2(_file.handle(), STDOUT_FILENO);
        ::dup2(_file.handle(), STDERR_FILENO);
    }
    ~CapturedOutput() { end(); }

    // Gives the program its output back and returns what was written meanwhile.
    QByteArray end()
    {
        if (_out >= 0) {
            std::fflush(stdout);
            std::fflush(stderr);
            ::dup2(_out, STDOUT_FILENO);
            ::dup2(_err, STDERR_FILENO);
            ::close(_out);
            ::close(_err);
            _out = _err = -1;
        }
        return readFile(_file.fileName());
    }

private:
    QTemporaryFile _file;
    int _out = -1;
    int _err = -1;
};

// This program's child processes, those that ended and were not yet reaped included.
QList<qint64> childProcesses()
{
    QList<qint64> children;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs)) {
        const QByteArray list
            = readFile(QStringLiteral("/proc/self/task/%1/children").arg(task)).trimmed();
        for (const QByteArray& pid : list.split(' ')) {
            if (!pid.isEmpty())
                children << pid.toLongLong();
        }
    }
    return children;
}

// Whether process `pid` runs: it is there and not a zombie waiting to be reaped.
bool runs(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The state follows the command name, which is in parentheses.
    const qsizetype nameEnd = stat.lastIndexOf(')');
    return nameEnd > 0 && stat.size() > nameEnd + 2 && stat.at(nameEnd + 2) != 'Z';
}

// The desktop's file manager on the session bus: it notes what it was asked to show, and the
// startup id it was given with it.
class FileManagerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    explicit FileManagerAdaptor(QObject* parent)
        : QDBusAbstractAdaptor(parent)
    {
    }
    QStringList shownItems;
    QStringList startupIds;

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        shownItems << uris;
        startupIds << startupId;
    }
    void ShowFolders(const QStringList&, const QString&) { }
};

class FileManager : public BusService<FileManagerAdaptor>
{
public:
    FileManager()
        : BusService(QStringLiteral("org.freedesktop.FileManager1"),
                     QStringLiteral("/org/freedesktop/FileManager1"))
    {
    }
};

// Sets an environment variable of this program while it lives.
class EnvironmentVariable
{
public:
    EnvironmentVariable(const char* name, const QByteArray& value)
        : _name(name)
        , _saved(qgetenv(name))
        , _wasSet(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~EnvironmentVariable()
    {
        if (_wasSet)
            qputenv(_name, _saved);
        else
            qunsetenv(_name);
    }

private:
    const char* _name;
    QByteArray _saved;
    bool _wasSet;
};

QStringList appLog()
{
    QStringList messages;
    for (const LogEntry& entry : LogService::instance().entries()) {
        if (entry.category == QStringLiteral("app"))
            messages << entry.message;
    }
    return messages;
}

} // namespace

class TestDesktopLauncher : public QObject
{
    Q_OBJECT

private slots:
    void init() { LogService::instance().clear(); }

    void openFileHandsOverOneFileUrl_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("relative");
        QTest::newRow("name with spaces") << "holiday photo.jpg" << false;
        QTest::newRow("name like an option") << "--version" << false;
        QTest::newRow("relative name like an option") << "-h" << true;
        QTest::newRow("relative name like a URL") << "https:example.org" << true;
        QTest::newRow("name with a hash and a percent sign") << "50% #1.txt" << false;
    }
    void openFileHandsOverOneFileUrl()
    {
        QFETCH(QString, name);
        QFETCH(bool, relative);
        FakeXdgOpen xdgOpen(QStringLiteral("printf '%s\\n' \"$#\" \"$@\" > \"$0.partial\" && "
                                           "mv \"$0.partial\" \"$(dirname \"$0\")/arguments\"\n"));
        const QString record = xdgOpen.file(QStringLiteral("arguments"));
        QTemporaryDir files;
        const QString current = QDir::currentPath();
        QDir::setCurrent(files.path());
        const QString file = files.filePath(name);
        writeFile(file, "content");

        SystemDesktopLauncher(QDBusConnection(QString())).openFile(relative ? name : file);
        waitFor([&] { return QFile::exists(record); }, 10000);
        QDir::setCurrent(current);

        const QList<QByteArray> lines = readFile(record).split('\n');
        QCOMPARE(lines.value(0), QByteArray("1"));
        const QUrl url(QString::fromUtf8(lines.value(1)));
        QCOMPARE(url.scheme(), QStringLiteral("file"));
        QCOMPARE(url.toLocalFile(), file);
    }

    // Without a file manager on the bus, folders go to xdg-open too. xdg-open's exit code tells
    // what went wrong: 2 a file not found, 3 no application for it; the shell's 127 no
    // xdg-open at all.
    void failuresAreToldInTheUsersWords_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        QTest::newRow("file with an extension, no application")
            << "open"
            << "Photo.HEIC" << true << 3 << "No application is set to open .heic files";
        QTest::newRow("file without an extension, no application")
            << "open"
            << "README" << true << 3 << "No application is set to open this file";
        QTest::newRow("no xdg-open")
            << "open"
            << "scan.pdf" << true << 127 << "No application is set to open .pdf files";
        QTest::newRow("the application failed")
            << "open"
            << "notes.txt" << true << 4 << "Could not open notes.txt";
        QTest::newRow("file gone when xdg-open looked")
            << "open"
            << "photo.jpg" << true << 2 << "photo.jpg is no longer there";
        QTest::newRow("file gone before")
            << "open"
            << "photo.jpg" << false << 0 << "photo.jpg is no longer there";
        QTest::newRow("file opened") << "open"
                                     << "photo.jpg" << true << 0 << "";
        QTest::newRow("file in its folder, no file manager")
            << "reveal"
            << "scan.pdf" << true << 3 << "No file manager is set to show folders";
        QTest::newRow("file in its folder, gone before")
            << "reveal"
            << "scan.pdf" << false << 0 << "scan.pdf is no longer there";
        QTest::newRow("file shown in its folder") << "reveal"
                                                  << "scan.pdf" << true << 0 << "";
        QTest::newRow("folder, no file manager")
            << "folder"
            << "Downloads" << true << 3 << "No file manager is set to show folders";
        QTest::newRow("folder, the file manager failed")
            << "folder"
            << "Downloads" << true << 4 << "Could not show the folder Downloads";
        QTest::newRow("folder that does not exist")
            << "folder"
            << "Downloads" << false << 0 << "The folder Downloads does not exist";
        QTest::newRow("folder shown") << "folder"
                                      << "Downloads" << true << 0 << "";
    }
    void failuresAreToldInTheUsersWords()
    {
        QFETCH(QString, request);
        QFETCH(QString, name);
        QFETCH(bool, exists);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        FakeXdgOpen xdgOpen(QStringLiteral("printf '%s\\n' \"$1\" > \"$(dirname \"$0\")/ran\"\n"
                                           "echo 'xdg-open on stdout'\n"
                                           "echo 'xdg-open on stderr' >&2\n"
                                           "exit %1\n")
                                .arg(exitCode));
        QTemporaryDir files;
        const QString path = files.filePath(name);
        if (exists && request == u"folder")
            QDir().mkpath(path);
        else if (exists)
            writeFile(path, "content");
        const QStringList output = {QStringLiteral("xdg-open output: xdg-open on stdout"),
                                    QStringLiteral("xdg-open output: xdg-open on stderr")};

        SystemDesktopLauncher launcher {QDBusConnection(QString())};
        QSignalSpy failed(&launcher, &DesktopLauncher::failed);
        CapturedOutput printed;
        if (request == u"open")
            launcher.openFile(path);
        else if (request == u"reveal")
            launcher.revealFile(path);
        else
            launcher.openFolder(path);
        // Until every process the launcher started has ended, and what it said has arrived.
        waitFor(
            [&] {
                const QStringList log = appLog();
                return childProcesses().isEmpty() && (message.isEmpty() || !failed.isEmpty())
                    && (!exists || (log.contains(output.at(0)) && log.contains(output.at(1))));
            },
            10000);
        const QByteArray printedText = printed.end();

        QCOMPARE(QFile::exists(xdgOpen.file(QStringLiteral("ran"))), exists);
        QStringList messages;
        for (const QList<QVariant>& arguments : std::as_const(failed))
            messages << arguments.at(0).toString();
        QCOMPARE(messages, message.isEmpty() ? QStringList() : QStringList {message});
        const QStringList log = appLog();
        if (exists) {
            QVERIFY2(log.contains(output.at(0)), qPrintable(log.join(u'\n')));
            QVERIFY2(log.contains(output.at(1)), qPrintable(log.join(u'\n')));
        }
        QVERIFY2(!printedText.contains("xdg-open on"), printedText.constData());
    }

    // The desktop's token for a click (on a notification) goes with what it asks for, so that
    // the application or the file manager comes to the front; a token of the program's own start
    // never does.
    void theTokenGoesWithWhatIsLaunched_data()
    {
        QTest::addColumn<bool>("reveal");
        QTest::addColumn<bool>("fileManager");
        QTest::addColumn<QString>("token");
        QTest::newRow("xdg-open opens the file with the token") << false << false << "token-1";
        QTest::newRow("xdg-open opens the file without one") << false << false << "";
        QTest::newRow("xdg-open shows the folder, no file manager") << true << false << "token-2";
        QTest::newRow("the file manager shows the file") << true << true << "token-3";
    }
    void theTokenGoesWithWhatIsLaunched()
    {
        QFETCH(bool, reveal);
        QFETCH(bool, fileManager);
        QFETCH(QString, token);
        if (fileManager && !QDBusConnection::sessionBus().isConnected())
            QSKIP("no D-Bus session bus; run under dbus-run-session (scripts/test does)");
        const EnvironmentVariable ownToken("XDG_ACTIVATION_TOKEN", "the program's own");
        const EnvironmentVariable ownStartupId("DESKTOP_STARTUP_ID", "the program's own");
        FakeXdgOpen xdgOpen(QStringLiteral(
            "printf '%s\\n' \"${XDG_ACTIVATION_TOKEN-unset}\" \"${DESKTOP_STARTUP_ID-unset}\" "
            "> \"$0.partial\" && mv \"$0.partial\" \"$(dirname \"$0\")/environment\"\n"));
        const QString record = xdgOpen.file(QStringLiteral("environment"));
        std::optional<FileManager> manager;
        if (fileManager) {
            manager.emplace();
            QVERIFY(manager->isRegistered());
        }
        QTemporaryDir files;
        const QString file = files.filePath(QStringLiteral("photo.jpg"));
        writeFile(file, "content");

        SystemDesktopLauncher launcher(fileManager ? QDBusConnection::sessionBus()
                                                   : QDBusConnection(QString()));
        if (reveal)
            launcher.revealFile(file, token);
        else
            launcher.openFile(file, token);

        if (fileManager) {
            QTRY_COMPARE_WITH_TIMEOUT(manager->adaptor().startupIds, QStringList {token}, 10000);
            QCOMPARE(manager->adaptor().shownItems,
                     QStringList {QUrl::fromLocalFile(file).toString()});
            QVERIFY(!QFile::exists(record));
            return;
        }
        QVERIFY(waitFor([&] { return QFile::exists(record); }, 10000));
        const QByteArray expected = token.isEmpty() ? QByteArray("unset") : token.toUtf8();
        QCOMPARE(readFile(record), expected + '\n' + expected + '\n');
    }

    // Output of any length or amount takes a bounded part of the log, one entry per line.
    void theLogTakesABoundedPartOfTheOutput()
    {
        FakeXdgOpen xdgOpen(QStringLiteral("head -c 100000 /dev/zero | tr '\\000' x; echo\n"
                                           "i=0; while [ $i -lt 200 ]; do\n"
                                           "  printf 'line %d\\033[31m\\n' $i; i=$((i+1))\n"
                                           "done\n"));
        QTemporaryDir files;
        const QString file = files.filePath(QStringLiteral("photo.jpg"));
        writeFile(file, "content");
        SystemDesktopLauncher launcher {QDBusConnection(QString())};
        launcher.openFile(file);
        waitFor([] { return childProcesses().isEmpty(); }, 10000);

        const QStringList log = appLog();
        QCOMPARE(log.size(), 51);
        QCOMPARE(log.at(0),
                 QStringLiteral("xdg-open output: ") + QString(500, u'x') + QStringLiteral("…"));
        QCOMPARE(log.at(1), QStringLiteral("xdg-open output: line 0\\x1b[31m"));
        QCOMPARE(log.at(49), QStringLiteral("xdg-open output: line 48\\x1b[31m"));
        QCOMPARE(log.at(50), QStringLiteral("xdg-open output: the rest is not logged"));
    }

    // Without a desktop environment xdg-open waits for the application it started, which
    // inherits its output. Played here by xdg-open itself, it goes on writing after the launcher
    // and then the program that launched it have gone: it is neither ended nor broken.
    void whatWasStartedOutlivesTheLauncherAndTheProgram()
    {
        FakeXdgOpen xdgOpen(QStringLiteral(
            "dir=$(dirname \"$0\")\n"
            "echo $$ > \"$dir/running.partial\" && mv \"$dir/running.partial\" \"$dir/running\"\n"
            "i=0\n"
            "while [ $i -lt 400 ]; do\n"
            "  if echo tick && echo tick >&2; then r=ok; else r=broken; fi\n"
            "  echo $r >> \"$dir/progress\"\n"
            "  sleep 0.05; i=$((i+1))\n"
            "done\n"));
        const QString running = xdgOpen.file(QStringLiteral("running"));
        const QString progress = xdgOpen.file(QStringLiteral("progress"));
        QTemporaryDir files;
        const QString file = files.filePath(QStringLiteral("movie.mkv"));
        writeFile(file, "content");

        QProcess program;
        program.start(QStringLiteral(TESSARIL_LAUNCH_THEN_QUIT), {file, running, progress});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
        const qint64 pid = readFile(running).trimmed().toLongLong();
        QVERIFY(pid > 0);

        const auto written = [&] {
            return readFile(progress).count('\n');
        };
        const qsizetype before = written();
        const bool goesOn = waitFor([&] { return written() >= before + 5; }, 10000);
        const bool alive = runs(pid);
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        waitFor([&] { return !runs(pid); }, 10000);

        QVERIFY2(goesOn, readFile(progress).constData());
        QVERIFY(alive);
        QVERIFY(!readFile(progress).contains("broken"));
    }
};

QTEST_GUILESS_MAIN(TestDesktopLauncher)
#include "test_desktop_launcher.moc"
