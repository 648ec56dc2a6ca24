/*
 * Starts and stops the real program and judges it by its exit code, its log and its settings file.
 * Each test waits for a log line that shows the start got far enough before it sends a signal. The
 * log of one Program object runs on across its starts, so tests with two starts count occurrences
 * instead of waiting for a line that is already there.
 */
#include "support/program.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTest>

using namespace tessaril::test;

class TestProgramLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void quitsCleanlyOnSignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("SIGTERM") << int(SIGTERM) << QByteArray("SIGTERM");
        QTest::newRow("SIGINT") << int(SIGINT) << QByteArray("SIGINT");
        QTest::newRow("SIGHUP") << int(SIGHUP) << QByteArray("SIGHUP");
    }
    void quitsCleanlyOnSignal()
    {
        QFETCH(int, signal);
        QFETCH(QByteArray, name);
        Program program;
        QVERIFY(program.start());
        QVERIFY2(program.waitForLog("HTTPS server listening"), program.log().constData());
        QCOMPARE(program.stop(signal), 0);
        QList<QByteArray> lines = program.log().trimmed().split('\n');
        // Only the end of the log matters, and its order: the signal is noted first, then the
        // server stops, then the advertising.
        lines = lines.mid(lines.size() - 3);
        // Cuts the time stamp, which is everything up to the first space.
        for (QByteArray& line : lines)
            line = line.mid(line.indexOf(' ') + 1);
        QCOMPARE(lines,
                 QList<QByteArray>({"INFO  [app] Quit on signal " + name,
                                    "INFO  [server] HTTPS server stopped",
                                    "INFO  [mdns] Stopped advertising"}));
    }

    // Under `nohup` the terminal's hangup must not end the program; the other signals still do.
    void aSignalIgnoredAtStartStaysIgnored()
    {
        Program program;
        // The modifier runs in the child between fork and exec. An ignored signal stays ignored
        // across exec, which is how `nohup` passes it on.
        program.process().setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
        QVERIFY(program.start());
        QVERIFY2(program.waitForLog("HTTPS server listening"), program.log().constData());
        ::kill(static_cast<pid_t>(program.process().processId()), SIGHUP);
        // False means that the program is still running after 1.5 s.
        QVERIFY(!program.process().waitForFinished(1500));
        QVERIFY(!program.log().contains("Quit on signal"));
        QCOMPARE(program.stop(SIGTERM), 0);
        QVERIFY(program.log().contains("Quit on signal SIGTERM"));
    }

    void firstStartCreatesIdentityAndNeverLogsTheToken()
    {
        Program program;
        QVERIFY(program.start());
        QVERIFY(program.waitForLog("HTTPS server listening"));
        QCOMPARE(program.stop(), 0);

        const QSettings settings(program.settingsPath(), QSettings::NativeFormat);
        const QString deviceId = settings.value(QStringLiteral("device_id")).toString();
        // A UUID without braces: 32 hex digits and 4 hyphens.
        QCOMPARE(deviceId.size(), 36);
        QCOMPARE(settings.value(QStringLiteral("device_name")).toString(),
                 QSysInfo::machineHostName());
        QVERIFY(!settings.contains(QStringLiteral("auth_token")));

        // The only whole identifier in the log is the desktop's own.
        const QString log = QString::fromUtf8(program.log());
        static const QRegularExpression uuid(
            QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
        auto matches = uuid.globalMatch(log);
        int found = 0;
        // A token of the same form, written out whole, would match as well and differ from
        // deviceId.
        while (matches.hasNext()) {
            QCOMPARE(matches.next().captured(), deviceId);
            ++found;
        }
        QCOMPARE(found, 1);
        // The first start logs this default name although the settings end up with the host name;
        // laterStartKeepsIdentity looks for the host name.
        QVERIFY(log.contains(QStringLiteral("deviceName=\"Tessaril Device\" token=")));
    }

    void laterStartKeepsIdentity()
    {
        Program program;
        QVERIFY(program.start());
        QVERIFY(program.waitForLog("No paired devices"));
        QCOMPARE(program.stop(), 0);
        const QByteArray firstLog = program.log();
        // Finds the occurrence counted from 0 and returns 12 characters: the 7 of " token=" and
        // the first 5 of the value.
        const auto tokenPrefix = [](const QByteArray& log, int occurrence) {
            qsizetype at = -1;
            for (int i = 0; i <= occurrence; ++i)
                at = log.indexOf(" token=", at + 1);
            return log.mid(at, 12);
        };

        QVERIFY(program.start());
        QVERIFY(
            QTest::qWaitFor([&] { return program.log().count("No paired devices") == 2; }, 15000));
        QCOMPARE(program.stop(), 0);
        const QByteArray log = program.log();
        // Holds only if the second start appends to the log instead of replacing it.
        QVERIFY(log.startsWith(firstLog));
        QCOMPARE(tokenPrefix(log, 1), tokenPrefix(log, 0));
        QVERIFY(log.contains(QByteArray("deviceName=\"" + QSysInfo::machineHostName().toUtf8())));
    }
};

QTEST_GUILESS_MAIN(TestProgramLifecycle)
#include "test_program_lifecycle.moc"
