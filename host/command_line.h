#pragma once

#include "main.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace tessaril {

// The outcome of reading the command line: either the options to start with, or an exit with
// the text to print first (--help, --version, a mistake).
struct CommandLine
{
    std::optional<StartOptions> start;
    int exitCode = 0;
    QString output; // for standard output
    QString errors; // for standard error
};

// Reads the program's arguments (the first is the program's own name). Qt's own options
// (-platform, -display, -session …) are accepted and left for Qt. Needs no display and touches
// no file, so --help and --version work anywhere. A start is refused (exit code 1) where a
// window would need a display and `environment` names none.
CommandLine readCommandLine(const QStringList& arguments,
                            const QProcessEnvironment& environment
                            = QProcessEnvironment::systemEnvironment());

} // namespace tessaril
