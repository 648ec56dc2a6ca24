#include "models/transfer_record.h"
#include "services/settings.h"
#include "support/downloads_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace tessaril;
using namespace tessaril::test;
using Headers = QList<std::pair<QByteArray, QByteArray>>;

namespace {

const QByteArray phoneId = "3f9a2c71-1111-4222-8333-444455556666";

// A started server whose download folder is "Downloads" inside a folder of its own, so that a
// file landing beside it or anywhere else below the root shows; phones pair over /pair.
struct SortFixture : DownloadsFixture
{
    explicit SortFixture(const QString& sorting)
    {
        pairing.settings().setValue(settingKeys::sortIntoFolders, sorting);
        await(server.start());
    }

    HttpReply pair(const QString& name)
    {
        const QByteArray body
            = QJsonDocument(QJsonObject {{QStringLiteral("deviceId"), QString::fromUtf8(phoneId)},
                                         {QStringLiteral("deviceName"), name}})
                  .toJson(QJsonDocument::Compact);
        HttpsClient client(port());
        return client.request("POST", "/pair",
                              {{"Authorization", bearer()}, {"Content-Type", "application/json"}},
                              body);
    }

    HttpReply upload(const QByteArray& name, const QByteArray& body)
    {
        HttpsClient client(port());
        return client.request(
            "POST", "/receive",
            {{"Authorization", bearer()}, {"X-Device-Id", phoneId}, {"X-Filename", name}}, body);
    }

    // Every file and folder below the root, as paths relative to it, links marked with " ->".
    QStringList tree() const
    {
        QStringList found;
        QDirIterator it(root.path(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            found << QDir(root.path()).relativeFilePath(info.filePath())
                    + (info.isSymLink() ? QStringLiteral(" ->") : QString());
        }
        found.sort();
        return found;
    }
};

} // namespace

class TestSortIntoFolders : public QObject
{
    Q_OBJECT

private slots:
    // Whatever the phone calls itself, its folder is one plain folder right inside the
    // download folder, and the record names the file where it really is.
    void phoneNamesMakeOneFolderInside_data()
    {
        QTest::addColumn<QString>("phoneName");
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << QStringLiteral("Pixel 8") << QStringLiteral("Pixel 8");
        QTest::newRow("climbing out") << QStringLiteral("../../etc") << QStringLiteral("_.._etc");
        QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("Unknown");
        QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("Unknown");
        QTest::newRow("hidden") << QStringLiteral(".config") << QStringLiteral("config");
        QTest::newRow("empty") << QString() << QStringLiteral("Unknown");
        QTest::newRow("only spaces") << QStringLiteral("   ") << QStringLiteral("Unknown");
        QTest::newRow("separators and controls")
            << QStringLiteral("a/b\u0001c\u007f\td\u0085") << QStringLiteral("a_bcd");
        QTest::newRow("bidi override")
            << QStringLiteral("Phone\u202Egpj.exe\u202C") << QStringLiteral("Phonegpj.exe");
        QTest::newRow("emoji") << QStringLiteral("Anna’s 📱") << QStringLiteral("Anna’s 📱");
        // 100 characters of three bytes each: cut on a whole character at 255 bytes.
        QTest::newRow("300 bytes") << QString(100, QChar(0x20AC)) << QString(85, QChar(0x20AC));
    }
    void phoneNamesMakeOneFolderInside()
    {
        QFETCH(QString, phoneName);
        QFETCH(QString, folder);
        SortFixture fixture(QStringLiteral("phone"));
        QCOMPARE(fixture.pair(phoneName).status, 200);
        const HttpReply reply = fixture.upload("photo.jpg", "photo!");
        QCOMPARE(reply.status, 200);
        QCOMPARE(
            fixture.tree(),
            (QStringList {QStringLiteral("Downloads"), QStringLiteral("Downloads/") + folder,
                          QStringLiteral("Downloads/") + folder + QStringLiteral("/photo.jpg")}));
        QCOMPARE(fixture.records.size(), 1);
        QCOMPARE(fixture.records.constFirst().savedPath,
                 fixture.downloads + QLatin1Char('/') + folder + QStringLiteral("/photo.jpg"));
        QCOMPARE(readFile(fixture.records.constFirst().savedPath), QByteArray("photo!"));
    }

    // Each setting saves where it says; by month is the month the file arrived, in local
    // time, and the numbered names work inside a phone's folder as in the download folder.
    void eachSettingSavesWhereItSays_data()
    {
        QTest::addColumn<QString>("sorting");
        QTest::addColumn<QStringList>("tree");
        const QStringList none {QStringLiteral("Downloads"), QStringLiteral("Downloads/photo.jpg"),
                                QStringLiteral("Downloads/photo_2.jpg")};
        QTest::newRow("none") << QStringLiteral("none") << none;
        QTest::newRow("unknown value") << QStringLiteral("by colour") << none;
        QTest::newRow("phone") << QStringLiteral("phone")
                               << QStringList {QStringLiteral("Downloads"),
                                               QStringLiteral("Downloads/Pixel 8"),
                                               QStringLiteral("Downloads/Pixel 8/photo.jpg"),
                                               QStringLiteral("Downloads/Pixel 8/photo_2.jpg")};
        QTest::newRow("phone and month")
            << QStringLiteral("phone_month")
            << QStringList {QStringLiteral("Downloads"),
                            QStringLiteral("Downloads/Pixel 8"),
                            QStringLiteral("Downloads/Pixel 8/2025-02"),
                            QStringLiteral("Downloads/Pixel 8/2025-02/photo.jpg"),
                            QStringLiteral("Downloads/Pixel 8/2025-03"),
                            QStringLiteral("Downloads/Pixel 8/2025-03/photo.jpg")};
    }
    void eachSettingSavesWhereItSays()
    {
        QFETCH(QString, sorting);
        QFETCH(QStringList, tree);
        SortFixture fixture(sorting);
        QCOMPARE(fixture.pair(QStringLiteral("Pixel 8")).status, 200);
        // The last minute of February, and the first of March, in local time.
        fixture.clock.set(LocalDateTime(QDateTime(QDate(2025, 2, 28), QTime(23, 59, 30))));
        QCOMPARE(fixture.upload("photo.jpg", "first").status, 200);
        fixture.clock.set(LocalDateTime(QDateTime(QDate(2025, 3, 1), QTime(0, 0, 30))));
        QCOMPARE(fixture.upload("photo.jpg", "second").status, 200);
        QCOMPARE(fixture.tree(), tree);
        QCOMPARE(fixture.records.size(), 2);
        QCOMPARE(readFile(fixture.records.at(0).savedPath), QByteArray("first"));
        QCOMPARE(readFile(fixture.records.at(1).savedPath), QByteArray("second"));
    }

    // A text is saved like any file, so it is sorted with the phone's files.
    void textsAreSortedWithTheFiles()
    {
        SortFixture fixture(QStringLiteral("phone_month"));
        QCOMPARE(fixture.pair(QStringLiteral("Pixel 8")).status, 200);
        fixture.clock.set(LocalDateTime(QDateTime(QDate(2025, 3, 1), QTime(12, 0))));
        HttpsClient client(fixture.port());
        const HttpReply reply = client.request(
            "POST", "/text", {{"Authorization", fixture.bearer()}, {"X-Device-Id", phoneId}},
            "Buy milk\nand bread");
        QCOMPARE(reply.status, 200);
        QCOMPARE(fixture.tree(),
                 (QStringList {QStringLiteral("Downloads"), QStringLiteral("Downloads/Pixel 8"),
                               QStringLiteral("Downloads/Pixel 8/2025-03"),
                               QStringLiteral("Downloads/Pixel 8/2025-03/Buy milk.txt")}));
    }

    // A link, or a file, where the phone's folder would be is never followed nor replaced: the
    // upload fails and nothing lands anywhere.
    void somethingInTheFoldersPlaceFailsTheUpload_data()
    {
        QTest::addColumn<bool>("link");
        QTest::addColumn<QString>("shown");
        QTest::newRow("link to a folder")
            << true << QStringLiteral("Could not be saved: Not a directory");
        QTest::newRow("file") << false << QStringLiteral("Could not be saved: Not a directory");
    }
    void somethingInTheFoldersPlaceFailsTheUpload()
    {
        QFETCH(bool, link);
        QFETCH(QString, shown);
        SortFixture fixture(QStringLiteral("phone"));
        QCOMPARE(fixture.pair(QStringLiteral("Pixel 8")).status, 200);
        const QString elsewhere = fixture.root.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        const QString place = fixture.downloads + QStringLiteral("/Pixel 8");
        if (link) {
            QVERIFY(QFile::link(elsewhere, place));
        } else {
            QFile file(place);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QStringList before = fixture.tree();
        const HttpReply reply = fixture.upload("photo.jpg", "photo!");
        QCOMPARE(reply.status, 500);
        QVERIFY2(reply.body.contains("cannot create the download folder"), reply.body);
        QVERIFY(!reply.body.contains("Pixel"));
        QCOMPARE(fixture.tree(), before);
        QVERIFY(fixture.records.isEmpty());
        QCOMPARE(fixture.incoming.transfers().size(), 1);
        QVERIFY(fixture.incoming.transfers().constFirst().state == IncomingTransfer::State::failed);
        // Not blamed on the download folder, which is as it should be.
        QCOMPARE(fixture.incoming.transfers().constFirst().failureReason, shown);
    }

    // The name a phone has when a file arrives decides its folder: a rename moves nothing.
    void renamedPhoneKeepsItsOldFilesWhereTheyAre()
    {
        SortFixture fixture(QStringLiteral("phone"));
        QCOMPARE(fixture.pair(QStringLiteral("Pixel 8")).status, 200);
        QCOMPARE(fixture.upload("old.jpg", "old").status, 200);
        fixture.pairing.renamePairedDevice(QString::fromUtf8(phoneId), QStringLiteral("Anna"));
        QCOMPARE(fixture.upload("new.jpg", "new").status, 200);
        QCOMPARE(fixture.tree(),
                 (QStringList {QStringLiteral("Downloads"), QStringLiteral("Downloads/Anna"),
                               QStringLiteral("Downloads/Anna/new.jpg"),
                               QStringLiteral("Downloads/Pixel 8"),
                               QStringLiteral("Downloads/Pixel 8/old.jpg")}));
        QCOMPARE(fixture.records.at(0).savedPath,
                 fixture.downloads + QStringLiteral("/Pixel 8/old.jpg"));
    }
};

QTEST_GUILESS_MAIN(TestSortIntoFolders)
#include "test_sort_into_folders.moc"
