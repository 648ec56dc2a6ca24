// The program's command line: --help and --version answer without starting anything, a mistake
// is refused with the usage, as the command-line tools of a Linux desktop do.

#include "support/program.h"

#include <QDirIterator>
#include <QTest>

using namespace tessaril::test;

namespace {

// Every file and folder under `folder`, relative to it.
QStringList contents(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    return found;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void answersWithoutStartingAnything_data()
    {
        // The last two columns hold how each stream must begin; an empty one means that the stream
        // must stay empty.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("errors");
        const QString usage = QStringLiteral("Usage: ");
        const QString version = QStringLiteral("tessaril " TESSARIL_VERSION "\n");
        QTest::newRow("--version")
            << QStringList {QStringLiteral("--version")} << 0 << version << QString();
        QTest::newRow("-v") << QStringList {QStringLiteral("-v")} << 0 << version << QString();
        QTest::newRow("--help") << QStringList {QStringLiteral("--help")} << 0 << usage
                                << QString();
        // The value after -platform must be consumed along with it, or "xcb" would be refused as a
        // stray argument before -h is answered.
        QTest::newRow("-h with a Qt option")
            << QStringList {QStringLiteral("-platform"), QStringLiteral("xcb"),
                            QStringLiteral("-h")}
            << 0 << usage << QString();
        QTest::newRow("unknown option")
            << QStringList {QStringLiteral("--frobnicate")} << 2 << QString()
            << QStringLiteral("Unknown option 'frobnicate'.\n\nUsage: ");
        // --hidden is a valid option, so the message has to name the second argument, and it does
        // so without the dash.
        QTest::newRow("unknown option after a good one")
            << QStringList {QStringLiteral("--hidden"), QStringLiteral("-x")} << 2 << QString()
            << QStringLiteral("Unknown option 'x'.\n\nUsage: ");
        QTest::newRow("a stray argument")
            << QStringList {QStringLiteral("photo.jpg")} << 2 << QString()
            << QStringLiteral("Unexpected argument 'photo.jpg'.\n\nUsage: ");
        // Here the message keeps the dash, unlike the one for an unknown option.
        QTest::newRow("a Qt option without its value")
            << QStringList {QStringLiteral("-platform")} << 2 << QString()
            << QStringLiteral("Missing value after '-platform'.\n\nUsage: ");
    }
    void answersWithoutStartingAnything()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(QString, errors);
        Program program;
        // A start that got as far as the window would abort here: there is no display to use.
        QProcessEnvironment env = program.process().processEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        program.process().setProcessEnvironment(env);

        // Both streams are captured apart, so that a usage text printed after a mistake can be
        // told from one that was asked for.
        const Program::Run run = program.runAgain(arguments, 10000);
        QCOMPARE(run.exitCode, exitCode);
        const QString out = QString::fromLocal8Bit(run.output);
        const QString err = QString::fromLocal8Bit(run.errors);
        if (output.isEmpty())
            QVERIFY2(out.isEmpty(), qPrintable(out));
        else
            QVERIFY2(out.startsWith(output), qPrintable(out));
        if (errors.isEmpty())
            QVERIFY2(err.isEmpty(), qPrintable(err));
        else
            QVERIFY2(err.startsWith(errors), qPrintable(err));
        // The usage lists what the program takes, whichever stream it went to.
        const QString printed = out + err;
        // The two version rows print no usage and skip this block.
        if (printed.contains(QStringLiteral("Usage: "))) {
            for (const char* option : {"--help", "--version", "--hidden"})
                QVERIFY(printed.contains(QLatin1String(option)));
        }
        // contents() descends into subfolders and lists hidden entries, so an empty "runtime"
        // folder is all that may exist afterwards. A lock file in it would show up as
        // "runtime/tessaril.lock" and fail the comparison, as would settings or a log elsewhere
        // under the home folder.
        QCOMPARE(contents(program.home()), QStringList {QStringLiteral("runtime")});
    }
};

// The guiless main creates a QCoreApplication, so the test process itself needs no display either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
