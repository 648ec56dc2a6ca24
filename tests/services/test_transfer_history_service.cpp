#include "models/json_text.h"
#include "services/log_service.h"
#include "services/transfer_history_service.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using namespace tessaril;
using namespace tessaril::test;

namespace {

// Record n is received n seconds after 09:00, so a larger n is a newer record with its own id. Odd
// numbers carry 589 extra microseconds, which shows whether a stored time keeps more than
// milliseconds: record(1) is received at 09:00:01.000589 and has 1000 bytes.
TransferRecord record(int n, const QString& device = QStringLiteral("phone-a"))
{
    const LocalDateTime at(QDateTime(QDate(2025, 3, 14), QTime(9, 0)).addSecs(n), n % 2 ? 589 : 0);
    return TransferRecord {QString::number(at.toMicrosecondsSinceEpoch()),
                           QStringLiteral("file%1.jpg").arg(n),
                           n * 1000LL,
                           device,
                           QStringLiteral("Jane's iPhone"),
                           at,
                           QStringLiteral("/home/jane/Downloads/file%1.jpg").arg(n)};
}

QString historyFile(const TempDataFolder& folder)
{
    return folder.file(QStringLiteral("transfers.json"));
}

// Keeps the order of the list, and ordered_json keeps the order of the keys, so the result can be
// compared byte for byte with the stored file.
QByteArray arrayOf(const QList<TransferRecord>& records)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& r : records)
        array.push_back(r.toJson());
    return compactJson(array);
}

} // namespace

class TestTransferHistoryService : public QObject
{
    Q_OBJECT

private slots:
    void recordJsonForm()
    {
        TransferRecord r = record(1);
        r.filename = QStringLiteral("été.txt");
        QCOMPARE(
            compactJson(r.toJson()),
            QByteArray("{\"id\":\"") + r.id.toUtf8()
                + "\",\"filename\":\"été.txt\",\"fileSizeBytes\":1000,\"deviceId\":\"phone-a\","
                  "\"deviceName\":\"Jane's iPhone\",\"receivedAt\":\"2025-03-14T09:00:01.000589\","
                  "\"savedPath\":\"/home/jane/Downloads/file1.jpg\"}");
        QCOMPARE(TransferRecord::fromJson(r.toJson()), r);

        // The file's own date, where the phone gave one, comes last.
        r.fileModified = 1'700'000'000'123;
        QVERIFY(compactJson(r.toJson())
                    .endsWith(",\"savedPath\":\"/home/jane/Downloads/file1.jpg\","
                              "\"fileModified\":1700000000123}"));
        QCOMPARE(TransferRecord::fromJson(r.toJson()), r);
    }

    // A text's record says so in one member of its own, last; a file's has none.
    void textRecordJsonForm()
    {
        TransferRecord r = record(1);
        r.kind = TransferRecord::textKind;
        const QByteArray json = compactJson(r.toJson());
        QVERIFY(
            json.endsWith(",\"savedPath\":\"/home/jane/Downloads/file1.jpg\",\"kind\":\"text\"}"));
        const TransferRecord read
            = TransferRecord::fromJson(nlohmann::ordered_json::parse(json.toStdString()));
        QVERIFY(read.isText());
        QCOMPARE(read, r);
        QVERIFY(!TransferRecord::fromJson(record(2).toJson()).isText());
    }

    void firstRunThenFirstRecord()
    {
        TempDataFolder folder;
        TransferHistoryService history(folder);
        history.init();
        QVERIFY(history.getForDevice(QStringLiteral("phone-a")).isEmpty());
        QVERIFY(!QFile::exists(historyFile(folder)));
        history.addRecord(record(1));
        // No flush() here: the store has to come from the event loop, which the macro keeps
        // running while it reads the file again for up to five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(historyFile(folder)), arrayOf({record(1)}), 5000);
        // Only the file itself remains: the temporary file was renamed over it.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files),
                 QStringList {QStringLiteral("transfers.json")});
    }

    void burstIsStoredWholeNewestFirst()
    {
        TempDataFolder folder;
        TransferHistoryService history(folder);
        history.init();
        // One more than the 500 that are kept: record(1), the oldest, drops out, which leaves 501
        // down to 2.
        for (int n = 1; n <= 501; ++n)
            history.addRecord(record(n));
        QCOMPARE(history.records().size(), 500);
        QCOMPARE(history.records().first(), record(501));
        QCOMPARE(history.records().last(), record(2));
        history.flush();
        const auto stored = parseJson(readFile(historyFile(folder)));
        QCOMPARE(int(stored.size()), 500);
        QCOMPARE(TransferRecord::fromJson(stored.front()), record(501));
        QCOMPARE(TransferRecord::fromJson(stored.back()), record(2));

        // A second service on the same folder knows only the file, so equal lists show that order
        // and microseconds survive storing.
        TransferHistoryService reloaded(folder);
        reloaded.init();
        QCOMPARE(reloaded.records(), history.records());
    }

    void largeFileIsSortedAndCappedAtTheNextRecord()
    {
        TempDataFolder folder;
        QList<TransferRecord> written;
        // 37 and 600 share no factor, so the loop yields each number from 1 to 600 once but out of
        // order: 38, 75, 112 and so on, until n = 600 gives 1.
        for (int n = 1; n <= 600; ++n)
            written.append(record((n * 37) % 600 + 1));
        writeFile(historyFile(folder), arrayOf(written));

        TransferHistoryService history(folder);
        history.init();
        // init() sorts in memory but neither drops records over the limit nor rewrites the file;
        // both wait until a record is added.
        QCOMPARE(history.records().size(), 600);
        QCOMPARE(history.records().first(), record(600));
        QCOMPARE(history.records().last(), record(1));
        QCOMPARE(readFile(historyFile(folder)), arrayOf(written));

        // With 601 records the cap applies: 700 is followed by 600 down to 102, which makes 1 +
        // 499 = 500.
        history.addRecord(record(700));
        history.flush();
        const auto stored = parseJson(readFile(historyFile(folder)));
        QCOMPARE(int(stored.size()), 500);
        QCOMPARE(TransferRecord::fromJson(stored.front()), record(700));
        QCOMPARE(TransferRecord::fromJson(stored.back()), record(102));
    }

    // The history tells its listeners of each record that comes and goes: added, removed by the
    // user, or dropped as the oldest beyond 500.
    void changesAreAnnounced()
    {
        TempDataFolder folder;
        QList<TransferRecord> written;
        for (int n = 1; n <= 500; ++n)
            written.append(record(n));
        std::reverse(written.begin(), written.end());
        writeFile(historyFile(folder), arrayOf(written));
        TransferHistoryService history(folder);
        history.init();
        QStringList heard;
        connect(&history, &TransferHistoryService::recordAdded, this,
                [&](const TransferRecord& r) { heard << QStringLiteral("added ") + r.filename; });
        connect(&history, &TransferHistoryService::recordRemoved, this,
                [&](const TransferRecord& r) { heard << QStringLiteral("removed ") + r.filename; });

        history.addRecord(record(501));
        QVERIFY(history.remove(record(250).id));
        QVERIFY(!history.remove(record(250).id));
        QCOMPARE(
            heard,
            QStringList({QStringLiteral("added file501.jpg"), QStringLiteral("removed file1.jpg"),
                         QStringLiteral("removed file250.jpg")}));
        QCOMPARE(history.records().size(), 499);
    }

    // Nothing of a damaged history is lost: the file is kept aside before the next store
    // replaces it, and every element that reads as a record stays in the history.
    void damagedFileIsKeptAndReadableRecordsStay_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QList<TransferRecord>>("kept");
        const QByteArray good = arrayOf({record(2), record(1)});
        const QByteArray noPath
            = "{\"id\":\"1\",\"filename\":\"a\",\"fileSizeBytes\":1,\"deviceId\":\"d\","
              "\"deviceName\":\"n\",\"receivedAt\":\"2025-03-14T09:00:00.000\"}";
        const QByteArray sizeAsText
            = "{\"id\":\"1\",\"filename\":\"a\",\"fileSizeBytes\":\"1\",\"deviceId\":\"d\","
              "\"deviceName\":\"n\",\"receivedAt\":\"2025-03-14T09:00:00.000\",\"savedPath\":\"/"
              "a\"}";
        const QByteArray dateAsText
            = "{\"id\":\"1\",\"filename\":\"a\",\"fileSizeBytes\":1,\"deviceId\":\"d\","
              "\"deviceName\":\"n\",\"receivedAt\":\"2025-03-14T09:00:00.000\",\"savedPath\":\"/"
              "a\",\"fileModified\":\"1700000000123\"}";
        QTest::newRow("not JSON") << QByteArray("[{\"id\":") << QList<TransferRecord>();
        QTest::newRow("not an array") << QByteArray("{}") << QList<TransferRecord>();
        QTest::newRow("only element without savedPath")
            << "[" + noPath + "]" << QList<TransferRecord>();
        QTest::newRow("size as text among good records")
            << good.chopped(1) + "," + sizeAsText + "]" << QList {record(2), record(1)};
        QTest::newRow("file date as text among good records")
            << good.chopped(1) + "," + dateAsText + "]" << QList {record(2), record(1)};
        QTest::newRow("a number and a list among good records")
            << "[7," + good.mid(1).chopped(1) + ",[]]" << QList {record(2), record(1)};
        QTest::newRow("cut off after two records")
            << good.chopped(1) + "," + arrayOf({record(0)}).mid(1).left(40)
            << QList {record(2), record(1)};
    }
    void damagedFileIsKeptAndReadableRecordsStay()
    {
        QFETCH(QByteArray, content);
        QFETCH(QList<TransferRecord>, kept);
        TempDataFolder folder;
        writeFile(historyFile(folder), content);
        LogService::instance().clear();
        TransferHistoryService history(folder);
        history.init();
        QCOMPARE(history.records(), kept);
        const QStringList copies
            = QDir(folder.path()).entryList({QStringLiteral("transfers.json.damaged-*")});
        QCOMPARE(copies.size(), 1);
        static const QRegularExpression damagedCopy(
            QStringLiteral("^transfers\\.json\\.damaged-\\d{8}T\\d{6}Z$"));
        QVERIFY2(damagedCopy.match(copies.first()).hasMatch(), qPrintable(copies.first()));
        QCOMPARE(readFile(folder.file(copies.first())), content);
        const QList<LogEntry> logged = LogService::instance().entries();
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged.first().message.contains(QStringLiteral("%1 records kept").arg(kept.size()))
                     && logged.first().message.contains(copies.first()),
                 qPrintable(logged.first().message));

        history.addRecord(record(3));
        history.flush();
        QCOMPARE(readFile(historyFile(folder)), arrayOf(QList {record(3)} + kept));
        QCOMPARE(readFile(folder.file(copies.first())), content);
    }

    // A history that cannot be read at all is never replaced.
    void unreadableFileIsLeftAlone()
    {
        TempDataFolder folder;
        // A directory under the file's name cannot be read as a file, whatever rights the test
        // runs with.
        QVERIFY(QDir().mkpath(historyFile(folder)));
        TransferHistoryService history(folder);
        history.init();
        QVERIFY(history.records().isEmpty());
        history.addRecord(record(3));
        // Gives up without an exception, unlike in failedStoreKeepsRecordsForTheNextStore(), where
        // loading had succeeded before a directory blocked the store.
        QVERIFY_THROWS_NO_EXCEPTION(history.flush());
        QVERIFY(QFileInfo(historyFile(folder)).isDir());
        QCOMPARE(history.records(), QList {record(3)});
    }

    void readsAnyIsoDateTime()
    {
        TempDataFolder folder;
        writeFile(
            historyFile(folder),
            "[{\"id\":\"1\",\"filename\":\"a\",\"fileSizeBytes\":1,\"deviceId\":\"d\","
            "\"deviceName\":\"n\",\"receivedAt\":\"2025-03-14T09:26:53\",\"savedPath\":\"/a\"}]");
        TransferHistoryService history(folder);
        history.init();
        QCOMPARE(history.records().size(), 1);
        QCOMPARE(history.records().first().receivedAt.toIsoString(),
                 QStringLiteral("2025-03-14T09:26:53.000"));
    }

    void failedStoreKeepsRecordsForTheNextStore()
    {
        TempDataFolder folder;
        TransferHistoryService history(folder);
        history.init();
        history.addRecord(record(1));
        history.flush();
        // Something that is no file where the history goes makes the store fail.
        QFile::remove(historyFile(folder));
        QDir().mkdir(historyFile(folder));
        history.addRecord(record(2));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, history.flush());
        QCOMPARE(history.records().size(), 2);
        QDir().rmdir(historyFile(folder));
        // Nothing was added since the failure, so this store succeeds only if the failed one left
        // its records waiting.
        history.flush();
        QCOMPARE(readFile(historyFile(folder)), arrayOf({record(2), record(1)}));
    }

    void recordsPerDevice()
    {
        TempDataFolder folder;
        TransferHistoryService history(folder);
        history.init();
        history.addRecord(record(1, QStringLiteral("a")));
        history.addRecord(record(2, QStringLiteral("b")));
        history.addRecord(record(3, QStringLiteral("a")));
        QCOMPARE(history.getForDevice(QStringLiteral("a")),
                 QList<TransferRecord>(
                     {record(3, QStringLiteral("a")), record(1, QStringLiteral("a"))}));
        QVERIFY(history.getForDevice(QStringLiteral("A")).isEmpty());
    }

    // Removing a record forgets the transfer, never the file it saved.
    void removedRecordLeavesTheHistoryButNotItsFile()
    {
        TempDataFolder folder;
        TransferHistoryService history(folder);
        history.init();
        QList<TransferRecord> records {record(1), record(2), record(3)};
        for (TransferRecord& r : records) {
            r.savedPath = folder.file(r.filename);
            writeFile(r.savedPath, "content of " + r.filename.toUtf8());
            history.addRecord(r);
        }
        history.flush();

        QVERIFY(history.remove(records.at(1).id));
        QCOMPARE(history.records(), QList({records.at(2), records.at(0)}));
        // The store comes by itself, as it does for a new record.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(historyFile(folder)),
                                  arrayOf({records.at(2), records.at(0)}), 5000);
        QCOMPARE(readFile(records.at(1).savedPath), QByteArray("content of file2.jpg"));

        // A second removal of the same id and an unknown id both report false and change nothing.
        QVERIFY(!history.remove(records.at(1).id));
        QVERIFY(!history.remove(QStringLiteral("no-such-record")));
        QCOMPARE(history.records().size(), 2);

        TransferHistoryService reloaded(folder);
        reloaded.init();
        QCOMPARE(reloaded.records(), history.records());
    }

    void sizeText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << QStringLiteral("0 B");
        QTest::newRow("1023") << qint64(1023) << QStringLiteral("1023 B");
        QTest::newRow("1024") << qint64(1024) << QStringLiteral("1.0 KB");
        // 1280 / 1024 is exactly 1.25, which rounding half to even would turn into 1.2.
        QTest::newRow("1280 half rounds up") << qint64(1280) << QStringLiteral("1.3 KB");
        // The unit is chosen by the byte count before rounding: 1023.999 KB is still below a
        // megabyte, so it reads 1024.0 KB and not 1.0 MB.
        QTest::newRow("1048575") << qint64(1'048'575) << QStringLiteral("1024.0 KB");
        QTest::newRow("1048576") << qint64(1'048'576) << QStringLiteral("1.0 MB");
        QTest::newRow("1073741824") << qint64(1'073'741'824) << QStringLiteral("1.0 GB");
        QTest::newRow("4.25 GiB") << qint64(4'563'402'752) << QStringLiteral("4.3 GB");
    }
    void sizeText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatFileSize(bytes), text);
    }
};

// Runs on a QCoreApplication, which needs no display but gives the event loop that the waits for a
// store rely on.
QTEST_GUILESS_MAIN(TestTransferHistoryService)
#include "test_transfer_history_service.moc"
