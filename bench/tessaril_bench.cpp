// The tessaril program as the benchmarks start it (bench/bench.py): the program itself, with two
// switches of the benchmarks' own, taken from the front of the command line before the program
// reads the rest:
//   --unsynced            uploads are answered without waiting for the disk, to measure what
//                         the durable answer costs;
//   --stall-probe FILE    the longest stall of the event loop in each second goes to FILE
//                         (stall_probe.h);
//   --browser-code FILE   the browser card's one-time code is valid from the start, as if the
//                         card were shown, and each code goes to FILE, for a browser to pair
//                         without anyone at the window.
// Built with the tests (tests/CMakeLists.txt) and by scripts/bench; never installed, so the
// program that users run has neither switch.

#include "main.h"
#include "program.h"
#include "stall_probe.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <string_view>
#include <vector>

int main(int argc, char* argv[])
{
    bool unsynced = false;
    QString stallFile;
    QString codeFile;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string_view argument(argv[first]);
        if (argument == "--unsynced")
            unsynced = true;
        else if (argument == "--stall-probe" && first + 1 < argc)
            stallFile = QString::fromLocal8Bit(argv[++first]);
        else if (argument == "--browser-code" && first + 1 < argc)
            codeFile = QString::fromLocal8Bit(argv[++first]);
        else
            break;
    }
    std::vector<char*> programArguments {argv[0]};
    programArguments.insert(programArguments.end(), argv + first, argv + argc);
    programArguments.push_back(nullptr);

    const auto ready = [&](tessaril::DesktopApp& app) {
        if (unsynced)
            app.shell()->serverService().syncUploads = false;
        if (!stallFile.isEmpty())
            new tessaril::StallProbe(stallFile, QCoreApplication::instance());
        if (!codeFile.isEmpty()) {
            tessaril::BrowserInvitations& invitations = app.shell()->core().browserInvitations();
            QObject::connect(&invitations, &tessaril::BrowserInvitations::codeChanged, &invitations,
                             [codeFile](const QString& code) {
                                 QFile file(codeFile);
                                 if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                                     file.write(code.toLatin1());
                             });
            invitations.open();
        }
    };
    return tessaril::runProgram(static_cast<int>(programArguments.size() - 1),
                                programArguments.data(), ready);
}
