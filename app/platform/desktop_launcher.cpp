#include "platform/desktop_launcher.h"

#include "services/log_service.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QUrl>
#include <memory>
#include <unistd.h>

namespace tessaril {

namespace {

const QString logCategory = QStringLiteral("app");
const QString outputPrefix = QStringLiteral("xdg-open output: ");

// xdg-open's exit codes (see its manual), and the shell's for a command it cannot find.
constexpr int exitFileMissing = 2;
constexpr int exitNoMethod = 3;
constexpr int exitCommandNotFound = 127;

// A launch's output is the desktop's and the started application's, of any kind and length: the
// log takes its first lines only, each cut to a length that reads as one line.
constexpr int maxOutputLines = 50;
constexpr qsizetype maxLineLength = 500;
// Enough bytes for that many characters in any encoding.
constexpr qsizetype maxLineBytes = 4 * maxLineLength;

// xdg-open runs under this shell script, for two reasons:
// - Its output, and that of the application it starts (which inherits it and may outlive
//   Tessaril: without a desktop, xdg-open waits for the application), goes through a pipe to
//   `cat`, which passes it on to us for as long as we read, then a second `cat` drains it into
//   /dev/null. So the application never writes into a pipe that has lost its reader, which
//   would end it by SIGPIPE, whether the launcher has gone or Tessaril has quit.
// - xdg-open's exit code comes back on stderr (the shell's fd 3 there), away from the output, as
//   soon as xdg-open ends, while the output may stay open as long as the application runs.
const QString xdgOpenScript
    = QStringLiteral("{ xdg-open \"$1\" 3>&- 2>&1; echo \"$?\" >&3; } 3>&2 2>&1 "
                     "| { cat; cat >/dev/null; } 2>/dev/null");

// How the user knows the file or folder: its name.
QString shownName(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    const QString name = QFileInfo(clean).fileName();
    return name.isEmpty() ? clean : name;
}

QString requestText(DesktopLauncher::Request request, const QString& path)
{
    using Request = DesktopLauncher::Request;
    switch (request) {
    case Request::openFile:
        return QStringLiteral("Could not open ") + logSafe(path);
    case Request::revealFile:
        return QStringLiteral("Could not show ") + logSafe(path) + QStringLiteral(" in its folder");
    case Request::openFolder:
        return QStringLiteral("Could not show the folder ") + logSafe(path);
    case Request::openLink:
        return QStringLiteral("Could not open the link ") + logSafe(path);
    }
    return {};
}

// A launch's output into the log, line by line and within bounds.
class OutputLog
{
public:
    // False once the log has taken all it takes: the rest need not be kept.
    bool add(QByteArrayView data)
    {
        for (const char c : data) {
            if (_lines >= maxOutputLines)
                return false;
            if (c == '\n') {
                if (!_skipping)
                    _logLine(false);
                _pending.clear();
                _skipping = false;
            } else if (!_skipping) {
                _pending += c;
                // A line that long is logged cut, and the rest of it is skipped.
                if (_pending.size() >= maxLineBytes) {
                    _logLine(true);
                    _pending.clear();
                    _skipping = true;
                }
            }
        }
        return _lines < maxOutputLines;
    }

    // The output has ended, maybe without a last line end.
    void finish()
    {
        if (!_skipping && _lines < maxOutputLines)
            _logLine(false);
        _pending.clear();
    }

private:
    void _logLine(bool cut)
    {
        QString line = QString::fromLocal8Bit(_pending);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty())
            return;
        if (line.size() > maxLineLength) {
            line.truncate(maxLineLength);
            cut = true;
        }
        LogService& log = LogService::instance();
        log.info(logCategory,
                 outputPrefix + logSafe(line) + (cut ? QStringLiteral("…") : QString()));
        if (++_lines == maxOutputLines)
            log.info(logCategory, outputPrefix + QStringLiteral("the rest is not logged"));
    }

    QByteArray _pending;
    int _lines = 0;
    bool _skipping = false;
};

} // namespace

void DesktopLauncher::openFolder(const QString& path)
{
    _launch(Request::openFolder, path, QString());
}

void DesktopLauncher::revealFile(const QString& path, const QString& activationToken)
{
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        _fail(Request::revealFile, Failure::gone, path, QStringLiteral("it is no longer there"));
        return;
    }
    _launch(Request::revealFile, path, activationToken);
}

void DesktopLauncher::openFile(const QString& path, const QString& activationToken)
{
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        _fail(Request::openFile, Failure::gone, path, QStringLiteral("it is no longer there"));
        return;
    }
    _launch(Request::openFile, path, activationToken);
}

void DesktopLauncher::openLink(const QUrl& url, const QString& activationToken)
{
    const QString shown = url.toString(QUrl::FullyEncoded);
    if (!webLink(shown)) {
        _fail(Request::openLink, Failure::failed, shown, QStringLiteral("it is not a web link"));
        return;
    }
    _launch(Request::openLink, shown, activationToken);
}

std::optional<QUrl> DesktopLauncher::webLink(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || std::any_of(trimmed.begin(), trimmed.end(), [](QChar character) {
            return character.isSpace();
        }))
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))
        || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString DesktopLauncher::failureText(Request request, Failure failure, const QString& path)
{
    if (request == Request::openLink)
        return failure == Failure::noApplication ? tr("No web browser is set to open links")
                                                 : tr("Could not open the link");
    const QString name = shownName(path);
    switch (failure) {
    case Failure::gone:
        if (request == Request::openFolder)
            return tr("The folder %1 does not exist").arg(name);
        return name.isEmpty() ? tr("The file is no longer there")
                              : tr("%1 is no longer there").arg(name);
    case Failure::noApplication: {
        if (request != Request::openFile)
            return tr("No file manager is set to show folders");
        const QString extension = QFileInfo(name).suffix().toLower();
        return extension.isEmpty() ? tr("No application is set to open this file")
                                   : tr("No application is set to open .%1 files").arg(extension);
    }
    case Failure::failed:
        switch (request) {
        case Request::openFile:
            return tr("Could not open %1").arg(name);
        case Request::revealFile:
            return tr("Could not show %1 in its folder").arg(name);
        case Request::openFolder:
            return tr("Could not show the folder %1").arg(name);
        case Request::openLink:
            break;
        }
    }
    return {};
}

void DesktopLauncher::_fail(Request request, Failure failure, const QString& path,
                            const QString& why)
{
    LogService::instance().warn(logCategory,
                                requestText(request, path) + QStringLiteral(": ") + why);
    emit failed(failureText(request, failure, path));
}

SystemDesktopLauncher::SystemDesktopLauncher(QDBusConnection bus, QObject* parent)
    : DesktopLauncher(parent)
    , _bus(std::move(bus))
{
}

void SystemDesktopLauncher::_launch(Request request, const QString& path,
                                    const QString& activationToken)
{
    switch (request) {
    case Request::openFile:
    case Request::openLink:
        _xdgOpen(request, path, path, activationToken);
        return;
    case Request::revealFile:
        _askFileManager(request, path, activationToken);
        return;
    case Request::openFolder:
        if (!QFileInfo(path).isDir()) {
            _fail(request, Failure::gone, path, QStringLiteral("it does not exist"));
            return;
        }
        _askFileManager(request, path, activationToken);
        return;
    }
}

void SystemDesktopLauncher::_askFileManager(Request request, const QString& path,
                                            const QString& activationToken)
{
    const bool reveal = request == Request::revealFile;
    const QString folder = reveal ? QFileInfo(path).absolutePath() : path;
    if (!_bus.isConnected()) {
        _xdgOpen(request, path, folder, activationToken);
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"),
        reveal ? QStringLiteral("ShowItems") : QStringLiteral("ShowFolders"));
    const QString uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString();
    message << QStringList {uri} << activationToken;
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(message));
    const QPointer<SystemDesktopLauncher> self(this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
            [self, request, path, folder, activationToken](QDBusPendingCallWatcher* call) {
                if (call->isError() && self)
                    self->_xdgOpen(request, path, folder, activationToken);
                call->deleteLater();
            });
}

void SystemDesktopLauncher::_xdgOpen(Request request, const QString& path, const QString& target,
                                     const QString& activationToken)
{
    // The process belongs to no one and deletes itself when the shell ends: a QProcess that is
    // deleted kills its process, and the shell must live until it has started xdg-open and
    // passed on its exit code, however soon the launcher goes. (At Tessaril's end one that still
    // runs is simply left behind, as a detached process would be.) Its output goes on to the log
    // after the launcher has gone; only the report needs the launcher.
    auto* process = new QProcess;
    process->setProgram(QStringLiteral("/bin/sh"));
    process->setArguments(
        {QStringLiteral("-c"), xdgOpenScript, QStringLiteral("tessaril-open"),
         request == Request::openLink
             ? target
             : QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath()).toString()});
    process->setStandardInputFile(QProcess::nullDevice());
    // The names under which Wayland's and X11's launchers pass a token on; one of Tessaril's own
    // start, long used or refused, must not reach the application.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name :
         {QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("DESKTOP_STARTUP_ID")}) {
        if (activationToken.isEmpty())
            environment.remove(name);
        else
            environment.insert(name, activationToken);
    }
    process->setProcessEnvironment(environment);
    // A session of its own: the terminal's signals that end Tessaril (Ctrl+C, a hang-up) do not
    // reach the application.
    process->setChildProcessModifier([] { ::setsid(); });

    struct State
    {
        OutputLog output;
        QByteArray status;
        bool reported = false;
    };
    auto state = std::make_shared<State>();
    const QPointer<SystemDesktopLauncher> self(this);
    const auto report = [self, state, request, path](int code) {
        if (state->reported)
            return;
        state->reported = true;
        if (code == 0 || !self)
            return;
        const QString exit = QStringLiteral(" (exit code %1)").arg(code);
        if (code < 0)
            self->_fail(request, Failure::failed, path,
                        QStringLiteral("xdg-open gave no exit code"));
        else if (code == exitFileMissing)
            self->_fail(request, Failure::gone, path,
                        QStringLiteral("xdg-open did not find it") + exit);
        else if (code == exitNoMethod)
            self->_fail(request, Failure::noApplication, path,
                        QStringLiteral("xdg-open found no application for it") + exit);
        else if (code == exitCommandNotFound)
            self->_fail(request, Failure::noApplication, path,
                        QStringLiteral("xdg-open could not be run") + exit);
        else
            self->_fail(request, Failure::failed, path, QStringLiteral("xdg-open failed") + exit);
    };
    connect(process, &QProcess::readyReadStandardOutput, process, [process, state] {
        // Once the log has enough, QProcess drops the rest as it comes.
        if (!state->output.add(process->readAllStandardOutput()))
            process->closeReadChannel(QProcess::StandardOutput);
    });
    connect(process, &QProcess::readyReadStandardError, process, [process, state, report] {
        const QByteArray data = process->readAllStandardError();
        if (state->reported)
            return;
        // The exit code is one short line; anything longer is not one.
        state->status = QByteArray(state->status + data).left(32);
        const qsizetype end = state->status.indexOf('\n');
        if (end < 0)
            return;
        bool isNumber = false;
        const int code = state->status.left(end).trimmed().toInt(&isNumber);
        report(isNumber ? code : -1);
    });
    connect(process, &QProcess::finished, process, [process, state, report] {
        state->output.finish();
        report(-1);
        process->deleteLater();
    });
    connect(process, &QProcess::errorOccurred, process,
            [self, process, state, request, path](QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart)
                    return;
                state->reported = true;
                if (self)
                    self->_fail(request, Failure::failed, path,
                                QStringLiteral("/bin/sh could not be started: ")
                                    + process->errorString());
                process->deleteLater();
            });
    process->start();
}

} // namespace tessaril
