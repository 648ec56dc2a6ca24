// The real program natively on Wayland, in compositors of the test's own. On weston's headless
// backend, whose screen weston-screenshooter captures: the window shows, a second start (with
// the activation token a launcher gives it) brings a hidden window back, and quitting takes the
// window away. weston offers no activation, so on sway's headless backend, which does: the
// compositor is asked to bring the window forward with each start's token, as the program's
// requests show. The headless compositors have no input devices, so nothing here is clicked or
// typed; a start in the background stands for a closed window, which the program hides in the
// same way. The captures are kept for a person to look at.

#include "support/program.h"

#include <QDBusConnection>
#include <QDir>
#include <QImage>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessaril::test;

namespace {

// The compositor's background: one colour all over, and no panel, so that whatever else shows
// is a window.
constexpr QRgb backgroundColour = 0x204060;
// The window's splash, which covers it for its first moments.
constexpr QRgb splashColour = 0xFAF2E8;
const QByteArray broughtToFront
    = "Tessaril is already running; its window was brought to the front.\n";
// The window is never smaller than this (its minimum size).
constexpr int windowArea = 750 * 500;

// How many pixels of `image` are not the background, and how many of those are the splash.
struct Pixels
{
    qsizetype window = 0;
    qsizetype splash = 0;
};

Pixels countPixels(const QImage& image)
{
    Pixels pixels;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb rgb = image.pixel(x, y) & RGB_MASK;
            if (rgb != backgroundColour)
                ++pixels.window;
            if (rgb == splashColour)
                ++pixels.splash;
        }
    }
    return pixels;
}

// The program's window drawn on the screen: at least its minimum size of it, past its splash.
bool showsWindow(const QImage& screen)
{
    const Pixels pixels = countPixels(screen);
    return pixels.window >= windowArea && pixels.splash < pixels.window / 4;
}

// Only the background: the compositor has drawn it, and no window covers any of it.
bool showsNoWindow(const QImage& screen)
{
    return !screen.isNull() && countPixels(screen).window == 0;
}

// A Wayland desktop of weston's: its socket in a runtime folder of its own, drawn in software
// (pixman) so that weston-screenshooter can capture it, which weston allows with --debug.
// Stopped by its pid.
class WestonDesktop
{
public:
    static constexpr QSize screenSize {1600, 1000};

    WestonDesktop() = default;
    WestonDesktop(const WestonDesktop&) = delete;
    WestonDesktop& operator=(const WestonDesktop&) = delete;
    ~WestonDesktop()
    {
        if (_weston.state() == QProcess::NotRunning)
            return;
        _weston.terminate();
        if (!_weston.waitForFinished(5000)) {
            _weston.kill();
            _weston.waitForFinished(5000);
        }
    }

    // False, with why(), when weston cannot be started here.
    bool start()
    {
        for (const char* tool : {"weston", "weston-screenshooter"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return _fail(QStringLiteral("%1 is not installed (scripts/install-deps installs "
                                            "weston)")
                                 .arg(QString::fromLatin1(tool)));
        }
        const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath)
            + QStringLiteral("/platforms/libqwayland-generic.so");
        if (!QFile::exists(plugin))
            return _fail(QStringLiteral("Qt's Wayland platform plugin is not installed "
                                        "(scripts/install-deps installs qt6-wayland)"));
        if (!_runtime.isValid())
            return _fail(QStringLiteral("no temporary folder for the compositor"));
        const QString config = _runtime.filePath(QStringLiteral("weston.ini"));
        writeFile(config,
                  "[core]\nidle-time=0\n[shell]\nbackground-color=0xff"
                      + QByteArray::number(backgroundColour, 16).rightJustified(6, '0')
                      + "\npanel-position=none\nlocking=false\n");

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime.path());
        for (const char* name : {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        _weston.setProcessEnvironment(environment);
        _weston.setProcessChannelMode(QProcess::MergedChannels);
        _weston.start(QStringLiteral("weston"),
                      {QStringLiteral("--config=") + config,
                       QStringLiteral("--backend=headless-backend.so"),
                       QStringLiteral("--socket=") + socketName,
                       QStringLiteral("--width=%1").arg(screenSize.width()),
                       QStringLiteral("--height=%1").arg(screenSize.height()),
                       QStringLiteral("--use-pixman"), QStringLiteral("--debug")});
        if (!_weston.waitForStarted(10000))
            return _fail(QStringLiteral("weston did not start: ") + _weston.errorString());
        // Ready once its shell has drawn the background, which a capture shows.
        if (!waitForScreen(showsNoWindow).has_value())
            return _fail(QStringLiteral("weston did not come up: ")
                         + QString::fromLocal8Bit(_weston.readAll()).trimmed());
        return true;
    }

    QString why() const { return _why; }

    // `base` with this desktop's socket (a path, which Wayland clients take as it is), for a Qt
    // program to use it natively.
    QProcessEnvironment environment(QProcessEnvironment base) const
    {
        base.insert(QStringLiteral("WAYLAND_DISPLAY"), _runtime.filePath(socketName));
        base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        base.remove(QStringLiteral("DISPLAY"));
        return base;
    }

    // What the screen shows now; a null image when it could not be captured.
    QImage capture() const
    {
        const QTemporaryDir folder;
        QProcess screenshooter;
        screenshooter.setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
        screenshooter.setWorkingDirectory(folder.path());
        screenshooter.start(QStringLiteral("weston-screenshooter"), {});
        if (!screenshooter.waitForFinished(10000)) {
            screenshooter.kill();
            screenshooter.waitForFinished(5000);
            return {};
        }
        // It names the file by the time it was taken.
        const QStringList files
            = QDir(folder.path()).entryList({QStringLiteral("wayland-screenshot-*.png")});
        return files.isEmpty() ? QImage() : QImage(folder.filePath(files.first()));
    }

    // Captures the screen until it shows what `wanted` looks for; that capture, or nothing when
    // it never did within `timeoutMs`.
    template<typename Wanted>
    std::optional<QImage> waitForScreen(Wanted wanted, int timeoutMs = 15000) const
    {
        QImage screen;
        if (!QTest::qWaitFor(
                [&] {
                    screen = capture();
                    return wanted(screen);
                },
                timeoutMs))
            return std::nullopt;
        return screen;
    }

private:
    static inline const QString socketName = QStringLiteral("wayland-tessaril-test");

    bool _fail(const QString& why)
    {
        _why = why;
        return false;
    }

    QTemporaryDir _runtime;
    QProcess _weston;
    QString _why;
};

// Keeps a capture where a person can look at it: the folder TESSARIL_SCREENSHOTS names
// (scripts/screenshots --wayland), else the build's wayland-window folder.
void keep(const QImage& screen, const QString& name)
{
    QString folder = qEnvironmentVariable("TESSARIL_SCREENSHOTS");
    if (folder.isEmpty())
        folder = QStringLiteral(TESSARIL_BUILD_DIR "/wayland-window");
    QDir().mkpath(folder);
    screen.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// A Wayland desktop of sway's, headless, for what weston does not offer: activation
// (xdg_activation_v1), through which a program asks the compositor to bring its window to the
// front with a token the desktop gave it. sway refuses to run as root, so a test run as root
// runs it as nobody. Stopped by its pid.
class SwayDesktop
{
public:
    SwayDesktop() = default;
    SwayDesktop(const SwayDesktop&) = delete;
    SwayDesktop& operator=(const SwayDesktop&) = delete;
    ~SwayDesktop()
    {
        if (_sway.state() == QProcess::NotRunning)
            return;
        _sway.terminate();
        if (!_sway.waitForFinished(5000)) {
            _sway.kill();
            _sway.waitForFinished(5000);
        }
    }

    bool start()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("sway")).isEmpty())
            return _fail(
                QStringLiteral("sway is not installed (scripts/install-deps installs it)"));
        const bool root = ::geteuid() == 0;
        if (root && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            return _fail(QStringLiteral("setpriv is not installed, to run sway as nobody"));
        if (!_runtime.isValid())
            return _fail(QStringLiteral("no temporary folder for the compositor"));
        const QString config = _runtime.filePath(QStringLiteral("sway.conf"));
        writeFile(config, "focus_on_window_activation focus\n");
        QFile::setPermissions(config, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        constexpr uid_t nobody = 65534;
        if (root && ::chown(QFile::encodeName(_runtime.path()).constData(), nobody, nobody) != 0)
            return _fail(QStringLiteral("the compositor's folder cannot be given to nobody"));

        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        environment.insert(QStringLiteral("HOME"), _runtime.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime.path());
        environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        _sway.setProcessEnvironment(environment);
        _sway.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList sway {QStringLiteral("sway"), QStringLiteral("-c"), config};
        if (root)
            _sway.start(QStringLiteral("setpriv"),
                        QStringList {QStringLiteral("--reuid=%1").arg(nobody),
                                     QStringLiteral("--regid=%1").arg(nobody),
                                     QStringLiteral("--clear-groups")}
                            + sway);
        else
            _sway.start(sway.first(), sway.mid(1));
        // Ready once its socket is there: sway names it itself, wayland-0 or the next free.
        const bool ready
            = _sway.waitForStarted(10000)
            && QTest::qWaitFor(
                  [&] {
                      const QStringList sockets
                          = QDir(_runtime.path())
                                .entryList({QStringLiteral("wayland-?")}, QDir::System);
                      _socket = sockets.isEmpty() ? QString() : _runtime.filePath(sockets.first());
                      return !_socket.isEmpty() || _sway.state() == QProcess::NotRunning;
                  },
                  15000);
        if (!ready || _socket.isEmpty())
            return _fail(QStringLiteral("sway did not come up: ")
                         + QString::fromLocal8Bit(_sway.readAll()).trimmed());
        return true;
    }

    QString why() const { return _why; }

    QProcessEnvironment environment(QProcessEnvironment base) const
    {
        base.insert(QStringLiteral("WAYLAND_DISPLAY"), _socket);
        base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        base.remove(QStringLiteral("DISPLAY"));
        return base;
    }

private:
    bool _fail(const QString& why)
    {
        _why = why;
        return false;
    }

    QTemporaryDir _runtime;
    QProcess _sway;
    QString _socket;
    QString _why;
};

// The surfaces that the program's requests, as libwayland prints them with WAYLAND_DEBUG=client,
// asked the compositor to activate with `token`.
QStringList activatedWith(const QByteArray& requests, const QString& token)
{
    static const QRegularExpression activate(QStringLiteral(
        "-> xdg_activation_v1@\\d+\\.activate\\(\"([^\"]*)\", (wl_surface@\\d+)\\)"));
    QStringList surfaces;
    for (const QRegularExpressionMatch& match : activate.globalMatch(QString::fromUtf8(requests))) {
        if (match.captured(1) == token)
            surfaces << match.captured(2);
    }
    return surfaces;
}

} // namespace

class TestWaylandWindow : public QObject
{
    Q_OBJECT

private:
    template<typename Desktop>
    static bool startOn(const Desktop& desktop, Program& program, const QStringList& arguments = {})
    {
        program.process().setProcessEnvironment(
            desktop.environment(program.process().processEnvironment()));
        return program.start(arguments) && program.waitForLog("HTTPS server listening");
    }

    // Another start, as a launcher on a Wayland desktop makes it: with a token of its own.
    static Program::Run startAgainWithToken(Program& program, const QString& token)
    {
        QProcessEnvironment environment = program.process().processEnvironment();
        environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), token);
        program.process().setProcessEnvironment(environment);
        return program.runAgain();
    }

private slots:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no D-Bus session bus; run under dbus-run-session (scripts/test does)");
    }

    void theWindowShowsAndGoesWithTheProgram()
    {
        WestonDesktop desktop;
        if (!desktop.start())
            QSKIP(qPrintable(QStringLiteral("no Wayland compositor: ") + desktop.why()));
        Program program;
        QVERIFY2(startOn(desktop, program), program.log().constData());
        const auto shown = desktop.waitForScreen(showsWindow);
        QVERIFY2(shown, program.log().constData());
        keep(*shown, QStringLiteral("window"));

        // A second start while the window shows keeps it there.
        const Program::Run second = startAgainWithToken(program, QStringLiteral("token-1"));
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.output, broughtToFront);
        QVERIFY(program.waitForLog("Shown for another start of Tessaril"));
        QVERIFY(desktop.waitForScreen(showsWindow));

        QCOMPARE(program.stop(SIGTERM), 0);
        QVERIFY(desktop.waitForScreen(showsNoWindow));
    }

    void aSecondStartBringsTheHiddenWindowBack()
    {
        WestonDesktop desktop;
        if (!desktop.start())
            QSKIP(qPrintable(QStringLiteral("no Wayland compositor: ") + desktop.why()));
        Program program;
        QVERIFY2(startOn(desktop, program, {QStringLiteral("--hidden")}),
                 program.log().constData());
        // Start-up reaches the window a moment after the server; it is given that moment.
        QTest::qWait(500);
        const QImage hidden = desktop.capture();
        keep(hidden, QStringLiteral("hidden-start"));
        QVERIFY(showsNoWindow(hidden));

        const Program::Run second = startAgainWithToken(program, QStringLiteral("token-2"));
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.output, broughtToFront);
        const auto shown = desktop.waitForScreen(showsWindow);
        QVERIFY2(shown, program.log().constData());
        keep(*shown, QStringLiteral("second-start"));

        QCOMPARE(program.stop(SIGTERM), 0);
        QVERIFY(desktop.waitForScreen(showsNoWindow));
    }

    // The compositor is asked to bring the window forward with the token of the start that
    // showed it, and then with the token of each later start, once each.
    void eachStartsTokenGoesToTheCompositor()
    {
        SwayDesktop desktop;
        if (!desktop.start())
            QSKIP(qPrintable(QStringLiteral("no Wayland compositor with activation: ")
                             + desktop.why()));
        Program program;
        QProcessEnvironment environment = program.process().processEnvironment();
        environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("first-start"));
        environment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
        program.process().setProcessEnvironment(environment);
        program.process().setProcessChannelMode(QProcess::SeparateChannels);
        QByteArray requests;
        const auto requested = [&](const QString& token) {
            requests += program.process().readAllStandardError();
            return activatedWith(requests, token);
        };
        QVERIFY2(startOn(desktop, program), program.log().constData());
        QVERIFY(QTest::qWaitFor([&] { return !requested(QStringLiteral("first-start")).isEmpty(); },
                                15000));
        const QString window = requested(QStringLiteral("first-start")).constFirst();

        // The second start's own token goes to it; the first start's is not used again.
        const Program::Run second = startAgainWithToken(program, QStringLiteral("second-start"));
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.output, broughtToFront);
        QVERIFY(QTest::qWaitFor(
            [&] { return !requested(QStringLiteral("second-start")).isEmpty(); }, 15000));
        QCOMPARE(requested(QStringLiteral("second-start")), QStringList {window});
        QCOMPARE(requested(QStringLiteral("first-start")), QStringList {window});
        QCOMPARE(program.stop(SIGTERM), 0);
    }
};

QTEST_GUILESS_MAIN(TestWaylandWindow)
#include "test_wayland_window.moc"
