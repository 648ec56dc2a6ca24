// One Tessaril per user: a second start hands over to the running program and ends, and two
// programs never share their files, with or without a session bus to talk over.

#include "support/program.h"

#include <QDBusConnection>
#include <QTest>

using namespace tessaril::test;

namespace {

// Each test starts the program, waits for its listening line in the log, and only then starts it
// again, beside the first with runAgain() or after a kill with start(). What sets the cases apart
// is the bus address in the environment of the QProcess, which has to be in place before the start
// it is meant for. This one names a socket that does not exist, so connecting to it fails.
const QString noBus = QStringLiteral("unix:path=/nonexistent/tessaril-test-session-bus");

// A process gets its environment when it starts: a change made here reaches later starts, not a
// program that is already running.
void setSessionBus(QProcess& process, const QString& address)
{
    QProcessEnvironment env = process.processEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    process.setProcessEnvironment(env);
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void secondStartShowsTheRunningWindowAndEnds()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no D-Bus session bus; run under dbus-run-session (scripts/test does)");
        Program program;
        QVERIFY(program.start());
        QVERIFY2(program.waitForLog("HTTPS server listening"), program.log().constData());
        const QByteArray settingsBefore = readFile(program.settingsPath());

        const Program::Run second = program.runAgain();
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.output,
                 QByteArray("Tessaril is already running; its window was brought to the front.\n"));
        QCOMPARE(second.errors, QByteArray());
        // The second process can end before the first has logged the request, so this waits
        // instead of reading the log once.
        QVERIFY2(program.waitForLog("Shown for another start of Tessaril"),
                 program.log().constData());
        // The second start read and wrote nothing of the first one's.
        QCOMPARE(program.log().count(" starting on "), 1);
        QCOMPARE(readFile(program.settingsPath()), settingsBefore);
        QCOMPARE(program.process().state(), QProcess::Running);
        QCOMPARE(program.stop(), 0);
    }

    void withoutABusToAskASecondStartIsRefused_data()
    {
        QTest::addColumn<bool>("secondHasBus");
        QTest::newRow("neither has a session bus") << false;
        QTest::newRow("only the second has one") << true;
    }
    void withoutABusToAskASecondStartIsRefused()
    {
        QFETCH(bool, secondHasBus);
        if (secondHasBus && !QDBusConnection::sessionBus().isConnected())
            QSKIP("no D-Bus session bus; run under dbus-run-session (scripts/test does)");
        Program program;
        const QString bus = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        setSessionBus(program.process(), noBus);
        QVERIFY(program.start());
        QVERIFY2(program.waitForLog("HTTPS server listening"), program.log().constData());
        const qint64 pid = program.process().processId();

        // The first program is already up without a bus, so a bus on the second one's side alone
        // finds nobody to ask.
        if (secondHasBus)
            setSessionBus(program.process(), bus);
        const Program::Run second = program.runAgain();
        QCOMPARE(second.exitCode, 1);
        QCOMPARE(second.output, QByteArray());
        // For process 4321 the line has to begin "Tessaril is already running (process 4321)";
        // what follows is left open, but it must stay on one line.
        const QByteArray refusal
            = "Tessaril is already running (process " + QByteArray::number(pid) + ")";
        QVERIFY2(second.errors.startsWith(refusal), second.errors.constData());
        QCOMPARE(second.errors.count('\n'), 1);
        QCOMPARE(program.log().count(" starting on "), 1);
        QCOMPARE(program.process().state(), QProcess::Running);
        QCOMPARE(program.stop(), 0);
    }

    // The kernel drops the lock with its holder, however it ended.
    void aKilledProgramLeavesNothingThatStopsTheNextStart()
    {
        Program program;
        setSessionBus(program.process(), noBus);
        QVERIFY(program.start());
        QVERIFY2(program.waitForLog("HTTPS server listening"), program.log().constData());
        // SIGKILL gives the program no chance to clean up. The wait matters because a QProcess
        // cannot be started again while it still runs.
        program.process().kill();
        QVERIFY(program.process().waitForFinished(5000));

        QVERIFY(program.start());
        // The log still holds the first start's listening line, so only a second one proves that
        // the restart got this far.
        QVERIFY(QTest::qWaitFor([&] { return program.log().count("HTTPS server listening") == 2; },
                                15000));
        QCOMPARE(program.stop(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
