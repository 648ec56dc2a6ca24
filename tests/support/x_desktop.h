#pragma once

#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <optional>

namespace tessaril::test {

// A real X desktop for the tests of what only a window manager shows: an Xvfb server, the openbox
// window manager and, on request, a trayer system tray. Windows are found and driven with
// xdotool, wmctrl and xwininfo, as a user's clicks and keys would. Every wait is bounded, and
// every process started here is stopped by its pid.
class XDesktop
{
public:
    XDesktop() = default;
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;
    ~XDesktop()
    {
        stopTray();
        _stop(_windowManager);
        _stop(_server);
    }

    // Starts the X server and the window manager; false, with why(), when that cannot be done.
    bool start(QSize screen = {1280, 800})
    {
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "wmctrl", "xwininfo", "xprop"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return _fail(QStringLiteral("%1 is not installed (scripts/install-deps installs "
                                            "it)")
                                 .arg(QString::fromLatin1(tool)));
        }
        // With -displayfd the server picks a free display and prints its number once it
        // accepts clients.
        _server.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"),
                       QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                       QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray number;
        const bool ready = QTest::qWaitFor(
            [&] {
                number += _server.readAllStandardOutput();
                return number.contains('\n') || _server.state() == QProcess::NotRunning;
            },
            15000);
        if (!ready || _server.state() != QProcess::Running)
            return _fail(QStringLiteral("Xvfb did not start: ")
                         + QString::fromLocal8Bit(_server.readAllStandardError()).trimmed());
        _display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

        _windowManager.setProcessEnvironment(environment());
        _windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        // wmctrl answers once a window manager that follows the desktop standards runs.
        if (!QTest::qWaitFor(
                [&] { return tool(QStringLiteral("wmctrl"), {QStringLiteral("-m")}).has_value(); },
                15000))
            return _fail(QStringLiteral("openbox did not start on the X server"));
        return true;
    }

    QString why() const { return _why; }
    QString display() const { return _display; }

    // `base` with this desktop's display, for a Qt program to use it.
    QProcessEnvironment environment(QProcessEnvironment base
                                    = QProcessEnvironment::systemEnvironment()) const
    {
        base.insert(QStringLiteral("DISPLAY"), _display);
        base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        base.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return base;
    }

    // A system tray in a panel at the top of the screen.
    bool startTray()
    {
        _tray.setProcessEnvironment(environment());
        _tray.start(QStringLiteral("trayer"),
                    {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                     QStringLiteral("right"), QStringLiteral("--height"), QStringLiteral("24"),
                     QStringLiteral("--widthtype"), QStringLiteral("request")});
        // The tray is there once its panel exists (it stays unmapped while it holds no icon);
        // it takes the tray's selection while it sets the panel up, so a moment later programs
        // find it.
        const bool started
            = _tray.waitForStarted(10000)
            && QTest::qWaitFor(
                  [&] {
                      return !windows({QStringLiteral("--classname"), QStringLiteral("trayer")})
                                  .isEmpty();
                  },
                  15000);
        // Nothing outside the tray shows when it holds the selection: it is given a moment.
        QTest::qWait(300);
        return started;
    }
    void stopTray() { _stop(_tray); }

    // Whether the tray's panel holds an icon of a program whose windows' instance name is
    // `instance`.
    bool trayHolds(const QString& instance) const
    {
        for (const QString& panel :
             windows({QStringLiteral("--classname"), QStringLiteral("panel")})) {
            const auto tree = tool(QStringLiteral("xwininfo"),
                                   {QStringLiteral("-tree"), QStringLiteral("-id"), panel});
            if (tree && tree->contains(QByteArray(QByteArray("(\"") + instance.toUtf8() + '"')))
                return true;
        }
        return false;
    }

    // Runs one of the desktop's tools; its output, or nothing when it failed.
    std::optional<QByteArray> tool(const QString& name, const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(name, arguments);
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
            return std::nullopt;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        return process.readAllStandardOutput();
    }

    // The ids of the windows `xdotool search` finds with these criteria.
    QStringList windows(const QStringList& criteria) const
    {
        const auto found
            = tool(QStringLiteral("xdotool"), QStringList {QStringLiteral("search")} + criteria);
        return found ? QString::fromLatin1(*found).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                     : QStringList();
    }

    // The top-level window titled `title` of the process `pid`, waiting for it to exist; empty
    // when it never does.
    QString waitForWindow(qint64 pid, const QString& title, int timeoutMs = 15000) const
    {
        QString id;
        // The id stays empty when the wait runs out.
        [[maybe_unused]] const bool appeared = QTest::qWaitFor(
            [&] {
                const QStringList found = windows({QStringLiteral("--all"), QStringLiteral("--pid"),
                                                   QString::number(pid), QStringLiteral("--name"),
                                                   QLatin1Char('^') + title + QLatin1Char('$')});
                id = found.value(0);
                return !id.isEmpty();
            },
            timeoutMs);
        return id;
    }

    bool isViewable(const QString& window) const
    {
        const auto info = tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
        return info && info->contains("Map State: IsViewable");
    }

    QString activeWindow() const
    {
        const auto active = tool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
        return active ? QString::fromLatin1(active->trimmed()) : QString();
    }

    // The window's inside (without the frame), in screen coordinates.
    QRect geometry(const QString& window) const
    {
        const auto info = tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
        if (!info)
            return {};
        const auto value = [&](const char* label) {
            const qsizetype at = info->indexOf(label);
            if (at < 0)
                return -1;
            const qsizetype end = info->indexOf('\n', at);
            const auto length = static_cast<qsizetype>(qstrlen(label));
            return info->mid(at + length, end - at - length).trimmed().toInt();
        };
        return {value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"),
                value("Height:")};
    }

    bool isMaximized(const QString& window) const
    {
        const auto state = tool(QStringLiteral("xprop"),
                                {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_STATE")});
        return state && state->contains("_NET_WM_STATE_MAXIMIZED_VERT")
            && state->contains("_NET_WM_STATE_MAXIMIZED_HORZ");
    }

    // The window manager's close button: a polite request the program may answer as it likes.
    bool requestClose(const QString& window) const
    {
        return tool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), window})
            .has_value();
    }

    bool setMaximized(const QString& window, bool maximized) const
    {
        return tool(QStringLiteral("wmctrl"),
                    {QStringLiteral("-i"), QStringLiteral("-r"), window, QStringLiteral("-b"),
                     (maximized ? QStringLiteral("add") : QStringLiteral("remove"))
                         + QStringLiteral(",maximized_vert,maximized_horz")})
            .has_value();
    }

    // Keys pressed in the window that has the focus, such as "ctrl+w" or "Tab Tab Return".
    bool type(const QString& keys) const
    {
        return tool(QStringLiteral("xdotool"),
                    QStringList {QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                                 QStringLiteral("--delay"), QStringLiteral("60")}
                        + keys.split(QLatin1Char(' ')))
            .has_value();
    }

    // Text typed into the window that has the focus.
    bool typeText(const QString& text) const
    {
        return tool(QStringLiteral("xdotool"),
                    {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text})
            .has_value();
    }

    // Saves the window's inside as a PNG file (xwd | xwdtopnm | pnmtopng).
    bool capture(const QString& window, const QString& pngPath) const
    {
        QProcess grab;
        QProcess toPnm;
        QProcess toPng;
        for (QProcess* step : {&grab, &toPnm, &toPng})
            step->setProcessEnvironment(environment());
        grab.setStandardOutputProcess(&toPnm);
        toPnm.setStandardOutputProcess(&toPng);
        toPng.setStandardOutputFile(pngPath);
        grab.start(QStringLiteral("xwd"),
                   {QStringLiteral("-silent"), QStringLiteral("-id"), window});
        toPnm.start(QStringLiteral("xwdtopnm"), {QStringLiteral("-quiet")});
        toPng.start(QStringLiteral("pnmtopng"), {QStringLiteral("-quiet")});
        bool ended = true;
        for (QProcess* step : {&grab, &toPnm, &toPng}) {
            if (!step->waitForFinished(20000)) {
                step->kill();
                step->waitForFinished(5000);
                ended = false;
            }
        }
        return ended && toPng.exitStatus() == QProcess::NormalExit && toPng.exitCode() == 0;
    }

    // Whether the window's inside, as the X server has it, shows more than one colour: neither a
    // splash of one colour all over nor an inside not drawn yet, but the program's content.
    bool showsContent(const QString& window) const
    {
        const QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("window.png"));
        const QImage image = capture(window, path) ? QImage(path) : QImage();
        if (image.isNull())
            return false;
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) != first)
                    return true;
            }
        }
        return false;
    }

    // A left click at `point` inside the window.
    bool click(const QString& window, QPoint point) const
    {
        return tool(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                     QString::number(point.x()), QString::number(point.y()),
                     QStringLiteral("click"), QStringLiteral("1")})
            .has_value();
    }

private:
    bool _fail(const QString& why)
    {
        _why = why;
        return false;
    }

    static void _stop(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QProcess _server;
    QProcess _windowManager;
    QProcess _tray;
    QString _display;
    QString _why;
};

} // namespace tessaril::test
