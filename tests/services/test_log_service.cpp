#include "services/log_service.h"
#include "support/fakes.h"
#include "support/temp_folder.h"
#include "support/wait.h"

#include <QSignalSpy>
#include <QTest>

using namespace tessaril;
using namespace tessaril::test;

class TestLogService : public QObject
{
    Q_OBJECT

private slots:
    void lineFormat_data()
    {
        QTest::addColumn<int>("microsecond");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("line");
        // The level is padded to five characters, so INFO is followed by two spaces and ERROR by
        // one, and the categories line up. With 0 microseconds the fraction keeps three digits.
        QTest::newRow("info, no microseconds")
            << 0 << int(LogLevel::info)
            << QStringLiteral("2025-03-14T09:26:53.589 INFO  [server] listening");
        QTest::newRow("warn, microseconds")
            << 793 << int(LogLevel::warn)
            << QStringLiteral("2025-03-14T09:26:53.589793 WARN  [server] listening");
        // The 1 is padded to 001. Without the zeros the time would read .5891, a different moment.
        QTest::newRow("error, one microsecond")
            << 1 << int(LogLevel::error)
            << QStringLiteral("2025-03-14T09:26:53.589001 ERROR [server] listening");
    }
    void lineFormat()
    {
        QFETCH(int, microsecond);
        QFETCH(int, level);
        QFETCH(QString, line);
        // QTime goes no finer than milliseconds, so the microseconds beyond them are a separate
        // argument.
        const LogEntry entry {
            LocalDateTime(QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53, 589)), microsecond),
            LogLevel(level), QStringLiteral("server"), QStringLiteral("listening")};
        QCOMPARE(entry.format(), line);
    }

    void keepsTheNewestThousandEntries()
    {
        LogService log;
        // One entry above the limit pushes out just the oldest: message 1 is gone and 2 comes
        // first. No init() is needed to keep entries in memory.
        for (int i = 1; i <= 1001; ++i)
            log.info(QStringLiteral("app"), QString::number(i));
        const auto entries = log.entries();
        QCOMPARE(entries.size(), 1000);
        QCOMPARE(entries.first().message, QStringLiteral("2"));
        QCOMPARE(entries.last().message, QStringLiteral("1001"));
    }

    void writesEveryLineInOrderOffTheCallersPath()
    {
        TempDataFolder folder;
        // Declared before the log that takes its address, so that it is destroyed after it.
        FakeClock clock;
        LogService log(&clock);
        log.init(folder);
        QCOMPARE(log.filePath(), folder.file(QStringLiteral("tessaril.log")));
        log.info(QStringLiteral("app"), QStringLiteral("first"));
        log.error(QStringLiteral("http"), QStringLiteral("second"));
        // Nothing is written while the caller runs; the event loop writes the queued lines.
        QCOMPARE(readFile(*log.filePath()), QByteArray());
        // Both lines carry the same time, so only their place in the file shows the order of the
        // calls.
        const QByteArray expected = "2025-03-14T09:26:53.589 INFO  [app] first\n"
                                    "2025-03-14T09:26:53.589 ERROR [http] second\n";
        QTRY_COMPARE_WITH_TIMEOUT(readFile(*log.filePath()), expected, 5000);
    }

    void closeWritesWhatIsQueuedAndLaterEntriesStayInMemory()
    {
        TempDataFolder folder;
        LogService log;
        log.init(folder);
        log.info(QStringLiteral("app"), QStringLiteral("Quit from tray"));
        log.close();
        const QByteArray written = readFile(*log.filePath());
        QVERIFY(written.endsWith("[app] Quit from tray\n"));

        log.info(QStringLiteral("app"), QStringLiteral("after close"));
        QVERIFY(nextTurn());
        QCOMPARE(readFile(*log.filePath()), written);
        QCOMPARE(log.filePath(), folder.file(QStringLiteral("tessaril.log")));
        QCOMPARE(log.entries().constLast().message, QStringLiteral("after close"));
    }

    // A log that goes before the event loop wrote its lines (a program ending on an error, a
    // test's own log) still leaves them in the file.
    void linesStillQueuedWhenTheLogGoesAreWritten()
    {
        TempDataFolder folder;
        // Worked out beforehand, since the log cannot be asked for its path once it is gone.
        const QString path = folder.file(QStringLiteral("tessaril.log"));
        {
            FakeClock clock;
            LogService log(&clock);
            log.init(folder);
            log.info(QStringLiteral("app"), QStringLiteral("last words"));
            // The file is still empty here and the event loop does not turn before the block ends,
            // so it is the log's destruction that writes the line.
            QCOMPARE(readFile(path), QByteArray());
        }
        QCOMPARE(readFile(path), QByteArray("2025-03-14T09:26:53.589 INFO  [app] last words\n"));
    }

    void clearEmptiesMemoryButNotTheFile()
    {
        TempDataFolder folder;
        LogService log;
        log.init(folder);
        QSignalSpy changes(&log, &LogService::changed);
        log.info(QStringLiteral("app"), QStringLiteral("before"));
        // Empties the list but not the queue: the line for "before" is still waiting and close()
        // writes it.
        log.clear();
        QVERIFY(log.entries().isEmpty());
        QCOMPARE(log.dump(), QString());
        log.warn(QStringLiteral("app"), QStringLiteral("after"));
        QCOMPARE(log.entries().size(), 1);
        // The info, the clear and the warn announce one change each, directly and not gathered:
        // the event loop has not turned.
        QCOMPARE(changes.size(), 3);
        log.close();
        const QByteArray written = readFile(*log.filePath());
        QVERIFY(written.contains("before"));
        QVERIFY(written.contains("after"));
    }

    void dumpJoinsLinesWithoutTrailingNewline()
    {
        FakeClock clock;
        LogService log(&clock);
        log.info(QStringLiteral("app"), QStringLiteral("one"));
        log.warn(QStringLiteral("net"), QStringLiteral("two"));
        // The newline stands between lines, not after each as in the file.
        QCOMPARE(log.dump(),
                 QStringLiteral("2025-03-14T09:26:53.589 INFO  [app] one\n"
                                "2025-03-14T09:26:53.589 WARN  [net] two"));
    }

    void rotation_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        // The limit is 2 * 1024 * 1024 = 2097152 bytes, and a file of just that size still fits.
        QTest::newRow("exactly 2 MiB stays") << qint64(2'097'152) << false;
        QTest::newRow("one byte more moves") << qint64(2'097'153) << true;
    }
    void rotation()
    {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        TempDataFolder folder;
        const QString path = folder.file(QStringLiteral("tessaril.log"));
        const QByteArray old(size, 'x');
        writeFile(path, old);
        // Content of its own, so that the checks can tell whether this file was replaced.
        writeFile(path + QStringLiteral(".1"), "older generation");

        LogService log;
        log.init(folder);
        log.info(QStringLiteral("app"), QStringLiteral("started"));
        log.close();

        const QByteArray current = readFile(path);
        if (rotated) {
            // The full file takes the place of the former .1, whose text is lost, and the current
            // file starts anew with this run's line.
            QCOMPARE(readFile(path + QStringLiteral(".1")), old);
            QVERIFY(current.endsWith("[app] started\n"));
            QVERIFY(current.size() < 100);
        } else {
            QCOMPARE(readFile(path + QStringLiteral(".1")), QByteArray("older generation"));
            // Below the limit the new line is appended behind the old content.
            QVERIFY(current.startsWith(old));
            QVERIFY(current.endsWith("[app] started\n"));
        }
    }

    void unusableFileMeansMemoryOnly_data()
    {
        QTest::addColumn<bool>("brokenFolder");
        QTest::newRow("no data folder") << true;
        QTest::newRow("log path is a folder") << false;
    }
    void unusableFileMeansMemoryOnly()
    {
        QFETCH(bool, brokenFolder);
        TempDataFolder usable;
        BrokenDataFolder broken;
        // A folder at the very path of the log: the data folder is fine, but the log cannot be
        // opened as a file.
        if (!brokenFolder)
            QDir().mkpath(usable.file(QStringLiteral("tessaril.log")));

        LogService log;
        // The cast names the common base class, to which usable then converts, so both branches
        // have one type.
        log.init(brokenFolder ? static_cast<AppDataFolder&>(broken) : usable);
        QVERIFY(!log.filePath());
        QVERIFY(!log.isFileOpen());
        // init() itself logs the failure, so the warning is the first entry.
        const auto entries = log.entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().level, LogLevel::warn);
        QCOMPARE(entries.first().category, QStringLiteral("log"));
        QVERIFY(entries.first().message.startsWith(QStringLiteral("Could not open log file: ")));
        // The beginning checked above is 25 characters long, so a longer message means that a
        // cause follows it.
        QVERIFY(entries.first().message.size() > 25);
        log.info(QStringLiteral("app"), QStringLiteral("still logged"));
        QCOMPARE(log.entries().size(), 2);
    }

    // Text from the network stays on one line and reads as it is: what would break the line or
    // turn the text around is written as an escape; every other character stays.
    void networkTextStaysOnOneLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("line break, tab, terminal escape")
            << QStringLiteral("Jane's\nPhone\t\x1b[31m")
            << QStringLiteral("Jane's\\nPhone\\t\\x1b[31m");
        QTest::newRow("accented letters") << QStringLiteral("été.txt") << QStringLiteral("été.txt");
        QTest::newRow("line and paragraph separators")
            << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("a\\u2028b\\u2029c");
        // The override shows what follows from right to left: gpj.exe would read as exe.jpg, a
        // program that looks like a picture.
        QTest::newRow("right-to-left override")
            << QStringLiteral("inv\u202egpj.exe") << QStringLiteral("inv\\u202egpj.exe");
        // U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069: twelve in all.
        QTest::newRow("every bidirectional control")
            << QStringLiteral("\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067"
                              "\u2068\u2069")
            << QStringLiteral("\\u061c\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u202e"
                              "\\u2066\\u2067\\u2068\\u2069");
        // Code points right next to the escaped ones, such as U+2027 before U+2028 and U+206A
        // after U+2069. A range set one too wide fails here.
        QTest::newRow("their neighbours stay")
            << QStringLiteral("\u061b\u200d\u2010\u2027\u202f\u2065\u206a")
            << QStringLiteral("\u061b\u200d\u2010\u2027\u202f\u2065\u206a");
        // Arabic letters run from right to left by themselves; they are text, not controls, and
        // stay.
        QTest::newRow("arabic text")
            << QStringLiteral("\u0645\u0644\u0641.pdf") << QStringLiteral("\u0645\u0644\u0641.pdf");
    }
    void networkTextStaysOnOneLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QCOMPARE(logSafe(text), logged);
    }
};

QTEST_GUILESS_MAIN(TestLogService)
#include "test_log_service.moc"
