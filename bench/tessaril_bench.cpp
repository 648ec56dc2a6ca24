// The tessaril program as the benchmarks start it (bench/bench.py): the program itself, with two
// switches of the benchmarks' own, taken from the front of the command line before the program
// reads the rest:
//   --unsynced            uploads are answered without waiting for the disk, to measure what
//                         the durable answer costs;
//   --stall-probe FILE    the longest stall of the event loop in each second goes to FILE
//                         (stall_probe.h).
// Built with the tests (tests/CMakeLists.txt) and by scripts/bench; never installed, so the
// program that users run has neither switch.

#include "main.h"
#include "program.h"
#include "stall_probe.h"

#include <QCoreApplication>
#include <QString>
#include <string_view>
#include <vector>

int main(int argc, char* argv[])
{
    bool unsynced = false;
    QString stallFile;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string_view argument(argv[first]);
        if (argument == "--unsynced")
            unsynced = true;
        else if (argument == "--stall-probe" && first + 1 < argc)
            stallFile = QString::fromLocal8Bit(argv[++first]);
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
    };
    return tessaril::runProgram(static_cast<int>(programArguments.size() - 1),
                                programArguments.data(), ready);
}
