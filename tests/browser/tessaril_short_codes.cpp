// The tessaril program as the browser tests start it (tests/browser/test_browser_upload.py): the
// program itself, with one switch of the tests' own, taken from the front of the command line
// before the program reads the rest:
//   --code-lifetime SECONDS   the browser card's one-time codes expire after SECONDS rather than
//                             after ten minutes, so that a test sees a code expire.
// Built with the tests (tests/CMakeLists.txt); never installed, so the program that users run has
// no such switch.

#include "core/app_core.h"
#include "main.h"
#include "program.h"

#include <QString>
#include <chrono>
#include <string_view>
#include <vector>

int main(int argc, char* argv[])
{
    std::chrono::seconds lifetime {0};
    int first = 1;
    if (first + 1 < argc && std::string_view(argv[first]) == "--code-lifetime") {
        lifetime = std::chrono::seconds(QString::fromLocal8Bit(argv[first + 1]).toInt());
        first += 2;
    }
    std::vector<char*> programArguments {argv[0]};
    programArguments.insert(programArguments.end(), argv + first, argv + argc);
    programArguments.push_back(nullptr);

    const auto ready = [&](tessaril::DesktopApp& app) {
        if (lifetime.count() > 0)
            app.shell()->core().browserInvitations().lifetime = lifetime;
    };
    return tessaril::runProgram(static_cast<int>(programArguments.size() - 1),
                                programArguments.data(), ready);
}
