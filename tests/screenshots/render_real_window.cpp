// Captures the real program's window as a user sees it: started on an X server with a window
// manager and a tray, two phones paired and files sent with curl, each screen opened with the
// mouse, at the smallest window size and at a roomy one. The program runs with the environment's
// QT_SCALE_FACTOR, so the same captures show how it looks at scale 2.
// Usage: render_real_window OUTPUT_FOLDER (scripts/screenshots --real-window runs it).

#include "support/https_client.h"
#include "support/phone.h"
#include "support/program.h"
#include "support/x_desktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QTcpServer>
#include <QUuid>
#include <cstdio>
#include <memory>

using namespace tessaril::test;

namespace {

// start() looks for the window by this title together with the process id.
const QString title = QStringLiteral("Tessaril");

// An unset variable or one that is not a number converts to 0, and 0 or less falls back to 1, so
// later multiplications never shrink a size to nothing.
qreal scale()
{
    const qreal factor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
    return factor > 0 ? factor : 1.0;
}

// Where the sidebar's rows are, in logical pixels of the window.
QPoint navRow(int index)
{
    // The captures use index 1 for pairing, 2 for settings and 3 for the log, so the log row is
    // clicked at y = 90 + 40 * 3 = 210.
    return {130, 90 + 40 * index};
}
QPoint deviceRow(int index)
{
    // The three paired phones are clicked at y = 308, 366 and 424. A change in the sidebar's
    // layout needs new numbers here, as nothing looks the rows up.
    return {130, 308 + 58 * index};
}

// Turns logical pixels into the X server's pixels: at scale 2, (130, 210) becomes (260, 420).
QPoint scaled(QPoint point)
{
    return {qRound(point.x() * scale()), qRound(point.y() * scale())};
}

struct Renderer
{
    XDesktop desktop;
    QString folder;
    int written = 0;

    // The result is false each time, so a caller can report and give up in one return statement.
    bool fail(const QString& why) const
    {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return false;
    }

    // The program under a fresh HOME with a known token, on the desktop, its window shown.
    QString start(Program& program, quint16 port, const QString& token)
    {
        program.presetSettings(
            {{QStringLiteral("device_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
             {QStringLiteral("device_name"), QStringLiteral("Studio PC")},
             {QStringLiteral("auth_token"), token},
             {QStringLiteral("server_port"), port}});
        program.process().setProcessEnvironment(
            desktop.environment(program.process().processEnvironment()));
        if (!program.start() || !program.waitForLog("[app] No paired devices"))
            return {};
        QString window = desktop.waitForWindow(program.process().processId(), title);
        // The splash overlay, of the window's colour all over, goes after a moment.
        if (!window.isEmpty()
            && !QTest::qWaitFor([&] { return desktop.showsContent(window); }, 15000))
            qWarning("the splash did not go");
        return window;
    }

    bool resize(const QString& window, QSize size)
    {
        // X geometry is in device pixels: at scale 2, 750 x 500 is asked for, and awaited, as 1500
        // x 1000.
        const QSize device = size * scale();
        // A finished xdotool command does not mean that the window manager has applied the size,
        // so the geometry is polled for up to 10 s until it matches exactly.
        return desktop
                   .tool(QStringLiteral("xdotool"),
                         {QStringLiteral("windowsize"), window, QString::number(device.width()),
                          QString::number(device.height())})
                   .has_value()
            && QTest::qWaitFor([&] { return desktop.geometry(window).size() == device; }, 10000);
    }

    bool capture(const QString& window, const QString& name)
    {
        // The program redraws a moment after the X server reports a new size or state; nothing
        // outside it shows when it has.
        QTest::qWait(600);
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!desktop.capture(window, path))
            return fail(QStringLiteral("could not capture ") + path);
        ++written;
        return true;
    }

    bool clickAndCapture(const QString& window, QPoint at, const QString& name)
    {
        return desktop.click(window, scaled(at)) && capture(window, name);
    }

    bool renderReceiving()
    {
        const auto port = freePortRange(10);
        if (!port)
            return fail(QStringLiteral("no free ports"));
        const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
        Program program;
        const QString window = start(program, *port, token);
        if (window.isEmpty())
            return fail(QStringLiteral("the program did not start:\n")
                        + QString::fromUtf8(program.log()));
        const QString work = program.home() + QStringLiteral("/phones");
        QDir().mkpath(work);
        QDir().mkpath(program.home() + QStringLiteral("/Downloads"));
        const Phone pixel(work, *port, token, QStringLiteral("pixel-8-0001"));
        const Phone tablet(work, *port, token, QStringLiteral("tablet-0002"));
        const Phone longName(work, *port, token, QStringLiteral("long-0003"));
        pixel.pair(R"({"deviceId":"pixel-8-0001","deviceName":"Pixel 8"})");
        tablet.pair(R"({"deviceId":"tablet-0002","deviceName":"Jane’s iPad 🎧🌻"})");
        longName.pair(R"({"deviceId":"long-0003","deviceName":)"
                      R"("Living-room-tablet-of-the-whole-household-2024-edition"})");
        pixel.upload(QStringLiteral("holiday%20photo.jpg"), QByteArray(2'400'000, 'p'));
        pixel.upload(QStringLiteral("%3Cb%3Ex%3C%2Fb%3E.txt"), QByteArray(120, 't'));
        pixel.sendText("https://example.com/recipes/lentil-soup");
        pixel.sendText("Shopping list\nlentils, carrots, cumin");
        longName.upload(QStringLiteral("Quarterly%20report%20with%20a%20rather%20long%20name%20"
                                       "for%20its%20contents%20final%20v2.pdf"),
                        QByteArray(800'000, 'r'));
        tablet.ping();

        bool ok = true;
        for (const auto& [size, label] : {std::pair {QSize(750, 500), QStringLiteral("smallest")},
                                          std::pair {QSize(1100, 720), QStringLiteral("roomy")}}) {
            ok = ok && resize(window, size);
            ok = ok && clickAndCapture(window, navRow(1), QStringLiteral("pair-") + label);
            for (int device = 0; device < 3; ++device) {
                ok = ok
                    && clickAndCapture(window, deviceRow(device),
                                       QStringLiteral("device-%1-").arg(device + 1) + label);
            }
            ok = ok && clickAndCapture(window, navRow(2), QStringLiteral("settings-") + label);
            ok = ok && clickAndCapture(window, navRow(3), QStringLiteral("log-") + label);
        }
        program.stop();
        return ok;
    }

    // Every port the program may take is taken: it runs without its server.
    bool renderWithoutServer()
    {
        const auto port = freePortRange(10);
        if (!port)
            return fail(QStringLiteral("no free ports"));
        // Declared before the program, the blockers outlive it and hold their ports until the
        // function returns.
        std::vector<std::unique_ptr<QTcpServer>> blockers;
        for (int i = 0; i < 10; ++i) {
            blockers.push_back(std::make_unique<QTcpServer>());
            blockers.back()->listen(QHostAddress::AnyIPv4, static_cast<quint16>(*port + i));
        }
        Program program;
        const QString window
            = start(program, *port, QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (window.isEmpty())
            return fail(QStringLiteral("the program did not start"));
        // The error banner above the sidebar moves its rows down.
        const QPoint belowBanner(0, 52);
        // The first capture needs no click, as it takes the screen the program opens on. The log
        // row is then clicked at y = 210 + 52 = 262.
        const bool ok = resize(window, QSize(750, 500))
            && capture(window, QStringLiteral("no-server-pair-smallest"))
            && clickAndCapture(window, navRow(3) + belowBanner,
                               QStringLiteral("no-server-log-smallest"));
        program.stop();
        return ok;
    }
};

} // namespace

// Exits with 2 for wrong arguments, 1 when the desktop or a capture fails, and 0 when both
// scenarios succeed.
int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    Renderer renderer;
    renderer.folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(renderer.folder);
    // Scaled like the windows, so the roomy one still fits: at scale 2 it takes 2200 x 1440 of
    // 2800 x 1800.
    const QSize screen = QSize(1400, 900) * scale();
    if (!renderer.desktop.start(screen)) {
        std::fprintf(stderr, "no X desktop: %s\n", qPrintable(renderer.desktop.why()));
        return 1;
    }
    renderer.desktop.startTray();
    // A failure in the first scenario skips the second. The count below is printed either way.
    const bool ok = renderer.renderReceiving() && renderer.renderWithoutServer();
    std::printf("%d captures of the real window\n", renderer.written);
    return ok ? 0 : 1;
}
