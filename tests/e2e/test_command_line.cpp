// The program's command line: --help and --version answer without starting anything, a mistake
// is refused with the usage, as the command-line tools of a Linux desktop do.

#include "support/program.h"

#include <QDirIterator>
#include <QTest>
#include <optional>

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

const QString usage = QStringLiteral("Usage: ");

// What the program printed on one stream: `expected` whole, or its beginning when it ends with
// the usage's first word (the usage itself is Qt's).
bool printedAsExpected(const QString& printed, const QString& expected)
{
    return expected.endsWith(usage) ? printed.startsWith(expected) : printed == expected;
}

// The environment of a login over ssh or on a text console: no display of any kind, and no
// platform chosen for Qt.
QProcessEnvironment withoutDisplay(QProcessEnvironment env)
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void answersWithoutStartingAnything_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("errors");
        const QString version = QStringLiteral("tessaril " TESSARIL_VERSION "\n");
        QTest::newRow("--version")
            << QStringList {QStringLiteral("--version")} << 0 << version << QString();
        QTest::newRow("-v") << QStringList {QStringLiteral("-v")} << 0 << version << QString();
        QTest::newRow("--help") << QStringList {QStringLiteral("--help")} << 0 << usage
                                << QString();
        QTest::newRow("-h with a Qt option")
            << QStringList {QStringLiteral("-platform"), QStringLiteral("xcb"),
                            QStringLiteral("-h")}
            << 0 << usage << QString();
        QTest::newRow("unknown option")
            << QStringList {QStringLiteral("--frobnicate")} << 2 << QString()
            << QStringLiteral("Unknown option 'frobnicate'.\n\nUsage: ");
        QTest::newRow("unknown option after a good one")
            << QStringList {QStringLiteral("--hidden"), QStringLiteral("-x")} << 2 << QString()
            << QStringLiteral("Unknown option 'x'.\n\nUsage: ");
        QTest::newRow("a stray argument")
            << QStringList {QStringLiteral("photo.jpg")} << 2 << QString()
            << QStringLiteral("Unexpected argument 'photo.jpg'.\n\nUsage: ");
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
        if (printed.contains(QStringLiteral("Usage: "))) {
            for (const char* option : {"--help", "--version", "--hidden"})
                QVERIFY(printed.contains(QLatin1String(option)));
        }
        QCOMPARE(contents(program.home()), QStringList {QStringLiteral("runtime")});
    }

    // Started where no window can be shown, the program says so in one line and ends with exit
    // code 1, before Qt would abort with advice to reinstall it; what needs no window answers.
    void withoutADisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<std::optional<QString>>("display");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("errors");
        const std::optional<QString> unset;
        const QString refusal = QStringLiteral(
            "tessaril: no graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
        QTest::newRow("a plain start") << QStringList() << unset << 1 << QString() << refusal;
        QTest::newRow("--hidden") << QStringList {QStringLiteral("--hidden")} << unset << 1
                                  << QString() << refusal;
        QTest::newRow("an empty DISPLAY")
            << QStringList() << std::optional(QString()) << 1 << QString() << refusal;
        QTest::newRow("--version")
            << QStringList {QStringLiteral("--version")} << unset << 0
            << QStringLiteral("tessaril " TESSARIL_VERSION "\n") << QString();
        QTest::newRow("--help") << QStringList {QStringLiteral("--help")} << unset << 0 << usage
                                << QString();
        QTest::newRow("an unknown option")
            << QStringList {QStringLiteral("--frobnicate")} << unset << 2 << QString()
            << QStringLiteral("Unknown option 'frobnicate'.\n\nUsage: ");
    }
    void withoutADisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(std::optional<QString>, display);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(QString, errors);
        Program program;
        QProcessEnvironment env = withoutDisplay(program.process().processEnvironment());
        if (display)
            env.insert(QStringLiteral("DISPLAY"), *display);
        program.process().setProcessEnvironment(env);

        const Program::Run run = program.runAgain(arguments, 10000);
        QCOMPARE(run.exitCode, exitCode);
        const QString out = QString::fromLocal8Bit(run.output);
        const QString err = QString::fromLocal8Bit(run.errors);
        QVERIFY2(printedAsExpected(out, output), qPrintable(out));
        QVERIFY2(printedAsExpected(err, errors), qPrintable(err));
        QCOMPARE(contents(program.home()), QStringList {QStringLiteral("runtime")});
    }

    // A platform chosen on purpose is Qt's to judge: offscreen needs no display.
    void aChosenPlatformNeedsNoDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("platform");
        QTest::newRow("-platform offscreen")
            << QStringList {QStringLiteral("-platform"), QStringLiteral("offscreen")} << QString();
        QTest::newRow("QT_QPA_PLATFORM=offscreen") << QStringList() << QStringLiteral("offscreen");
    }
    void aChosenPlatformNeedsNoDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, platform);
        Program program;
        QProcessEnvironment env = withoutDisplay(program.process().processEnvironment());
        if (!platform.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        program.process().setProcessEnvironment(env);
        QVERIFY(program.start(arguments));
        QVERIFY2(program.waitForLog("HTTPS server listening"), program.log().constData());
        QCOMPARE(program.stop(), 0);
    }
};

// The guiless main creates a QCoreApplication, so the test process itself needs no display either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
