/*
 * Turns the argument list into a CommandLine that either carries start options or leaves them
 * empty and holds an exit code with the text to print. The parser is told of the program's own
 * options and of Qt's, so that Qt's do not count as unknown. Mistakes are settled first, then
 * help, then version, and the start options are filled in on the last path alone.
 */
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

} // namespace

CommandLine readCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Receives files from your paired phones over the local network."));
    // Qt's options are single words after one dash ("-platform offscreen").
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption hidden(
        QStringLiteral("hidden"),
        QStringLiteral("Start in the background without showing the window; starting the "
                       "program again shows it."));
    parser.addOptions({help, version, hidden});
    for (const QtOption& qt : qtOptions) {
        QCommandLineOption option(QString::fromLatin1(qt.name));
        // The value name makes the parser take the next argument as the value. Without it,
        // "offscreen" in "-platform offscreen" would be left over as a positional argument and
        // refused below.
        if (qt.takesValue)
            option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    CommandLine result;
    // parse() only reports a mistake, where process() would print the text and end the program
    // itself; the caller keeps control of both.
    if (!parser.parse(arguments)) {
        result.exitCode = 2;
        result.errors = parser.errorText() + QStringLiteral("\n\n") + parser.helpText();
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.exitCode = 2;
        result.errors = QStringLiteral("Unexpected argument '%1'.\n\n")
                            .arg(parser.positionalArguments().constFirst())
            + parser.helpText();
        return result;
    }
    // The exit code stays 0 from here on, and help wins when both --help and --version are given.
    if (parser.isSet(help)) {
        result.output = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.output = QCoreApplication::applicationName() + QLatin1Char(' ')
            + QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return result;
    }
    result.start = StartOptions {.hidden = parser.isSet(hidden)};
    return result;
}

} // namespace tessaril
