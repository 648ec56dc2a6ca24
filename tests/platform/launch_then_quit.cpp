// A program that has the real launcher open a file, lets the launcher go while what it started
// still runs, runs on a little and quits: what the launcher started must outlive both.
//
//   launch_then_quit FILE RUNNING PROGRESS
//
// RUNNING is the file whose appearance says the started program runs; PROGRESS the one it adds
// a line to each time it has written to its output.

#include "platform/desktop_launcher.h"
#include "support/temp_folder.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QFile>

using namespace tessaril;
using namespace tessaril::test;

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4)
        return 2;
    const QString& running = arguments.at(2);
    const QString& progress = arguments.at(3);
    const auto written = [&] {
        return readFile(progress).count('\n');
    };
    {
        SystemDesktopLauncher launcher {QDBusConnection(QString())};
        launcher.openFile(arguments.at(1));
        if (!waitFor([&] { return QFile::exists(running) && written() > 0; }, 10000))
            return 3;
    }
    const qsizetype before = written();
    if (!waitFor([&] { return written() >= before + 3; }, 10000))
        return 4;
    return 0;
}
