#include "command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace tessaril {

namespace {

// The options QGuiApplication and QApplication take from every Qt program's command line,
// with whether each takes a value. A session manager restoring the desktop passes -session.
struct QtOption
{
    const char* name;
    bool takesValue;
};
constexpr QtOption qtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"session", true},
    {"display", true},         {"geometry", true},
    {"style", true},           {"stylesheet", true},
    {"qmljsdebugger", true},   {"reverse", false},
    {"widgetcount", false},    {"nograb", false},
    {"dograb", false},         {"sync", false},
};

QString noGraphicalSession()
{
    return QCoreApplication::translate(
               "CommandLine",
               "tessaril: no graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set")
        + QLatin1Char('\n');
}

// On X11 and Wayland desktops a window needs a display server, and without one Qt ends the
// program inside QApplication's constructor with an abort and advice to reinstall it. A platform
// chosen on purpose (QT_QPA_PLATFORM, -platform, -display) is Qt's to judge: offscreen needs no
// display at all. macOS has no DISPLAY.
bool lacksGraphicalSession([[maybe_unused]] const QCommandLineParser& parser,
                           [[maybe_unused]] const QProcessEnvironment& environment)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    if (parser.isSet(QStringLiteral("platform")) || parser.isSet(QStringLiteral("display")))
        return false;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        if (!environment.value(QString::fromLatin1(name)).isEmpty())
            return false;
    }
    return true;
#else
    return false;
#endif
}

} // namespace

CommandLine readCommandLine(const QStringList& arguments, const QProcessEnvironment& environment)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "CommandLine", "Receives files from your paired phones over the local network."));
    // Qt's options are single words after one dash ("-platform offscreen").
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(
        {QStringLiteral("h"), QStringLiteral("help")},
        QCoreApplication::translate("CommandLine", "Show this help and exit."));
    const QCommandLineOption version(
        {QStringLiteral("v"), QStringLiteral("version")},
        QCoreApplication::translate("CommandLine", "Show the version and exit."));
    const QCommandLineOption hidden(
        QStringLiteral("hidden"),
        QCoreApplication::translate("CommandLine",
                                    "Start in the background without showing the window; starting "
                                    "the program again shows it."));
    parser.addOptions({help, version, hidden});
    for (const QtOption& qt : qtOptions) {
        QCommandLineOption option(QString::fromLatin1(qt.name));
        if (qt.takesValue)
            option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    CommandLine result;
    if (!parser.parse(arguments)) {
        result.exitCode = 2;
        result.errors = parser.errorText() + QStringLiteral("\n\n") + parser.helpText();
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.exitCode = 2;
        result.errors = QCoreApplication::translate("CommandLine", "Unexpected argument '%1'.")
                            .arg(parser.positionalArguments().constFirst())
            + QStringLiteral("\n\n") + parser.helpText();
        return result;
    }
    if (parser.isSet(help)) {
        result.output = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.output = QCoreApplication::applicationName() + QLatin1Char(' ')
            + QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return result;
    }
    if (lacksGraphicalSession(parser, environment)) {
        result.exitCode = 1;
        result.errors = noGraphicalSession();
        return result;
    }
    result.start = StartOptions {.hidden = parser.isSet(hidden)};
    return result;
}

} // namespace tessaril
