// Uploads that go wrong on the way: a full, slow or vanished disk, a close that fails, clients
// that lie about their body, names that clash with what is already there, several uploads racing
// for one name. After each fault the server keeps serving, nothing already saved changes, and
// nothing partial is left.

#include "support/fault_folder.h"
#include "support/open_files.h"
#include "support/payload.h"
#include "support/server_fixture.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <sys/mount.h>
#include <sys/statvfs.h>

using namespace std::chrono_literals;
using namespace tessaril;
using namespace tessaril::test;

namespace {

// Every entry of a folder with its content (folders as "<folder>"), to compare before and after.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> entries;
    const QDir dir(folder);
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        entries.insert(info.fileName(),
                       info.isDir() ? QByteArray("<folder>") : readFile(info.filePath()));
    return entries;
}

// A tmpfs mounted for one test and unmounted when it goes, also when the test fails. Mounting
// needs root (or CAP_SYS_ADMIN); where it is refused, the test is skipped with the reason.
class ScratchMount
{
public:
    explicit ScratchMount(const QString& path, qint64 bytes)
        : _path(QFile::encodeName(path))
    {
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        if (::mount("tmpfs", _path.constData(), "tmpfs", 0, options.constData()) == 0)
            _mounted = true;
        else
            _error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~ScratchMount()
    {
        if (_mounted)
            ::umount2(_path.constData(), MNT_DETACH);
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool isMounted() const { return _mounted; }
    QString error() const { return _error; }
    bool setReadOnly(bool readOnly)
    {
        const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        return ::mount("tmpfs", _path.constData(), "tmpfs", flags, nullptr) == 0;
    }

private:
    QByteArray _path;
    bool _mounted = false;
    QString _error;
};

// A server whose download folder is a folder of its own, next to which tests may mount.
struct UploadFixture
{
    ServerFixture server;
    QTemporaryDir scratch;
    QString downloads = scratch.filePath(QStringLiteral("Downloads"));

    UploadFixture()
    {
        QDir().mkpath(downloads);
        server.pairing.setDownloadPath(downloads);
        server.server.limits.bodyStallTimeout = 2000ms;
        await(server.server.start());
    }

    QString file(const char* name) const
    {
        return downloads + QLatin1Char('/') + QLatin1String(name);
    }

    QByteArray head(const QByteArray& name, std::optional<qint64> length,
                    const QByteArray& extra = {}) const
    {
        QByteArray bytes = "POST /receive HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: "
            + server.bearer() + "\r\nX-Filename: " + name + "\r\n" + extra;
        if (length)
            bytes += "Content-Length: " + QByteArray::number(*length) + "\r\n";
        return bytes + "\r\n";
    }

    HttpReply upload(const QByteArray& name, const QByteArray& body)
    {
        HttpsClient client(server.port());
        if (!client.connect())
            return HttpReply();
        client.send(head(name, body.size()) + body);
        return client.read("POST", 30000);
    }

    // The server still answers, and saves a small upload whole.
    bool keepsServing()
    {
        const QByteArray body = randomBytes(4096);
        const HttpReply reply = upload("after-the-fault.bin", body);
        const QString saved = downloads + QStringLiteral("/after-the-fault.bin");
        const bool ok = reply.status == 200 && readFile(saved) == body;
        QFile::remove(saved);
        return ok;
    }

    // Waits (bounded) until the request log has a line holding `text`.
    bool waitForLogLine(const QString& text)
    {
        return QTest::qWaitFor(
            [&] {
                return server.lines(QStringLiteral("http")).join(QLatin1Char('\n')).contains(text);
            },
            10000);
    }
};

quint64 freeBytes(const QString& folder)
{
    struct statvfs status = {};
    if (::statvfs(QFile::encodeName(folder).constData(), &status) != 0)
        return 0;
    return quint64(status.f_bavail) * status.f_frsize;
}

// The download folder on a file system of the tests' own (fault_fs), which makes no unnamed
// files, as network and removable disks do not; `source` is what lies behind it.
struct FaultFixture : UploadFixture
{
    // With `nameMax`, the disk takes names of at most that many bytes.
    explicit FaultFixture(int nameMax = 0)
        : disk(source, downloads, nameMax)
    {
    }

    QString source = scratch.filePath(QStringLiteral("disk"));
    FaultFolder disk;
};

// The line fault_fs notes when the bytes of the file at `path` are synced: the portable file
// operations sync the whole file, as POSIX has no fdatasync everywhere.
QString fileSyncOf(const char* path)
{
    return QLatin1String(writesUnderHiddenNames() ? "fsync " : "fdatasync ") + QLatin1String(path);
}

#define SKIP_UNLESS_MOUNTED(folder)                                                                \
    if (!(folder).isMounted())                                                                     \
    QSKIP(qPrintable(QStringLiteral("cannot mount the fault_fs file system (") + (folder).error()  \
                     + QStringLiteral("); it needs /dev/fuse and root or CAP_SYS_ADMIN")))

} // namespace

class TestUploadFaults : public QObject
{
    Q_OBJECT

private slots:
    // The download folder fails under the server; every row ends with a 500, no file from the
    // failed upload, the earlier file unchanged, and a working server once the folder is back.
    // The phone is told what failed and the file's name; only the log says where it was; the
    // user is told what they can do about it.
    void downloadFolderFails_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("notice");
        // Without a declared length, which would be refused before anything is written.
        QTest::newRow("disk fills up mid-upload")
            << QStringLiteral("full") << qint64(3 * 1024 * 1024) << QStringLiteral("cannot write ")
            << QStringLiteral("No space left on device")
            << QStringLiteral("Tessaril could not save files: there is not enough free space in "
                              "%1. Free some space, or choose another folder in Settings.");
        QTest::newRow("folder removed while running")
            << QStringLiteral("removed") << qint64(4096) << QStringLiteral("cannot create ")
            << QStringLiteral("No such file or directory")
            << QStringLiteral("Tessaril could not save files: the folder %1 does not exist. "
                              "Choose another in Settings.");
        QTest::newRow("folder remounted read-only while running")
            << QStringLiteral("read-only") << qint64(4096) << QStringLiteral("cannot create ")
            << QStringLiteral("Read-only file system")
            << QStringLiteral("Tessaril could not save files: the folder %1 cannot be written "
                              "to. Choose another in Settings.");
    }
    void downloadFolderFails()
    {
        QFETCH(QString, fault);
        QFETCH(qint64, size);
        QFETCH(QString, what);
        QFETCH(QString, error);
        QFETCH(QString, notice);
        UploadFixture fixture;
        QStringList notices;
        QObject::connect(&fixture.server.server, &ServerService::saveFailed, &fixture.server.server,
                         [&](const SaveProblem& problem) { notices << problem.notice(); });
        ScratchMount mount(fixture.downloads, 1024LL * 1024);
        if (!mount.isMounted())
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs for the download folder (")
                             + mount.error()
                             + QStringLiteral("); these faults need root or CAP_SYS_ADMIN")));
        const QByteArray earlier = randomBytes(100LL * 1024);
        QCOMPARE(fixture.upload("earlier.bin", earlier).status, 200);
        const auto before = snapshot(fixture.downloads);

        if (fault == QLatin1String("removed")) {
            QVERIFY(::umount2(QFile::encodeName(fixture.downloads).constData(), MNT_DETACH) == 0);
            QVERIFY(QDir(fixture.downloads).removeRecursively());
        } else if (fault == QLatin1String("read-only")) {
            QVERIFY(mount.setReadOnly(true));
        }

        HttpsClient client(fixture.server.port());
        QVERIFY(client.connect());
        client.send(fixture.head("photo.jpg", std::nullopt, "Transfer-Encoding: chunked\r\n")
                    + chunks(randomBytes(size), 65536) + lastChunk);
        const HttpReply reply = client.read("POST", 30000);
        QCOMPARE(reply.status, 500);
        QCOMPARE(QString::fromUtf8(reply.body),
                 QStringLiteral("{\"error\":\"failed to process file: ") + what
                     + QStringLiteral("photo.jpg: ") + error + QStringLiteral("\"}"));
        QVERIFY(fixture.waitForLogLine(QStringLiteral("receive \"photo.jpg\" failed: ") + what
                                       + fixture.file("photo.jpg") + QStringLiteral(": ") + error));
        QCOMPARE(notices, QStringList {notice.arg(fixture.downloads)});

        if (fault == QLatin1String("removed")) {
            QVERIFY(snapshot(fixture.downloads).isEmpty());
            QVERIFY(QDir().mkpath(fixture.downloads));
        } else {
            QCOMPARE(snapshot(fixture.downloads), before);
            QVERIFY(mount.setReadOnly(false));
        }
        QVERIFY(fixture.keepsServing());
    }

    // The folder goes while a file is being written into it: the bytes would end in a file that
    // no longer has a name, so the phone must not be told that it was saved. An unnamed file
    // fails to get its name; one under its hidden name is found gone before it is named.
    void downloadFolderRemovedMidUpload()
    {
        UploadFixture fixture;
        const QByteArray body = randomBytes(2LL * 1024 * 1024);
        HttpsClient client(fixture.server.port());
        QVERIFY(client.connect());
        client.send(fixture.head("vanishing.bin", body.size()) + body.left(body.size() / 2));
        QVERIFY(QTest::qWaitFor([&] { return isWritingInto(fixture.downloads, 1); }, 10000));
        QVERIFY(QDir(fixture.downloads).removeRecursively());
        client.send(body.mid(body.size() / 2));
        const HttpReply reply = client.read("POST", 30000);
        QCOMPARE(reply.status, 500);
        const auto failure = [](const QString& file) -> QString {
            if (writesUnderHiddenNames())
                return file + QStringLiteral(" was removed while it was written");
            return QStringLiteral("cannot create ") + file
                + QStringLiteral(": No such file or directory");
        };
        QCOMPARE(QString::fromUtf8(reply.body),
                 QStringLiteral("{\"error\":\"failed to process file: ")
                     + failure(QStringLiteral("vanishing.bin")) + QStringLiteral("\"}"));
        QVERIFY(fixture.waitForLogLine(QStringLiteral("receive \"vanishing.bin\" failed: ")
                                       + failure(fixture.file("vanishing.bin"))));
        QVERIFY(!QFile::exists(fixture.downloads));
        QVERIFY(QDir().mkpath(fixture.downloads));
        QVERIFY(fixture.keepsServing());
    }

    // A client that declares more than it sends and then goes away.
    void shortBodyThenClose()
    {
        UploadFixture fixture;
        {
            HttpsClient client(fixture.server.port());
            QVERIFY(client.connect());
            client.send(fixture.head("cut.bin", 1'000'000) + randomBytes(300'000));
            QVERIFY(QTest::qWaitFor([&] { return isWritingInto(fixture.downloads, 1); }, 10000));
            client.socket().disconnectFromHost();
            client.waitForClose();
        }
        QVERIFY(fixture.waitForLogLine(QStringLiteral("receive \"cut.bin\" failed: ")));
        QVERIFY(snapshot(fixture.downloads).isEmpty());
        QVERIFY(fixture.keepsServing());
    }

    // Bytes past the declared length are the next request on the connection, never the file's.
    void longerBodyOnKeptAliveConnection()
    {
        UploadFixture fixture;
        const QByteArray body = randomBytes(64LL * 1024);
        HttpsClient client(fixture.server.port());
        QVERIFY(client.connect());
        client.send(fixture.head("exact.bin", body.size()) + body
                    + "these bytes were not declared");
        QCOMPARE(client.read("POST").status, 200);
        QCOMPARE(readFile(fixture.file("exact.bin")), body);
        // What followed the body is no request: the connection answers 400 and closes.
        QCOMPARE(client.read().status, 400);
        QVERIFY(client.waitForClose());
        QCOMPARE(snapshot(fixture.downloads).keys(), QStringList {QStringLiteral("exact.bin")});
        QVERIFY(fixture.keepsServing());
    }

    void chunkedBodyWithExtensionsAndTrailer()
    {
        UploadFixture fixture;
        const QByteArray first = randomBytes(5000);
        const QByteArray second = randomBytes(70'000);
        HttpsClient client(fixture.server.port());
        QVERIFY(client.connect());
        client.send(fixture.head("chunked.bin", std::nullopt, "Transfer-Encoding: chunked\r\n")
                    + QByteArray::number(first.size(), 16) + ";name=value;flag\r\n" + first + "\r\n"
                    + QByteArray::number(second.size(), 16) + " ; quoted=\"a;b\"\r\n" + second
                    + "\r\n0;last\r\nX-Checksum: abc\r\nX-Other: 1\r\n\r\n");
        const HttpReply reply = client.read("POST");
        QCOMPARE(reply.status, 200);
        QCOMPARE(readFile(fixture.file("chunked.bin")), first + second);
        // The connection stays usable after the trailer.
        QCOMPARE(
            client.request("GET", "/ping", {{"Authorization", fixture.server.bearer()}}).status,
            200);
    }

    // An upload that fails under the name of a file that was there before: the earlier file is
    // never opened, so it is byte for byte what it was, and the failed upload leaves nothing.
    void failedUploadLeavesEarlierFileAlone_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("client cut off mid-body") << QStringLiteral("cut");
        QTest::newRow("body stalls") << QStringLiteral("stall");
        QTest::newRow("disk fills up") << QStringLiteral("full");
    }
    void failedUploadLeavesEarlierFileAlone()
    {
        QFETCH(QString, fault);
        UploadFixture fixture;
        std::unique_ptr<ScratchMount> mount;
        if (fault == QLatin1String("full")) {
            mount = std::make_unique<ScratchMount>(fixture.downloads, 1024 * 1024);
            if (!mount->isMounted())
                QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs: ") + mount->error()));
        }
        const QByteArray earlier = randomBytes(200LL * 1024);
        writeFile(fixture.file("report.pdf"), earlier);
        const auto before = snapshot(fixture.downloads);

        HttpsClient client(fixture.server.port());
        QVERIFY(client.connect());
        const qint64 size = 4LL * 1024 * 1024;
        // A full disk is only met by a body whose length nobody declared.
        if (fault == QLatin1String("full"))
            client.send(fixture.head("report.pdf", std::nullopt, "Transfer-Encoding: chunked\r\n")
                        + chunks(randomBytes(size), 65536) + lastChunk);
        else
            client.send(fixture.head("report.pdf", size) + randomBytes(65536));
        if (fault == QLatin1String("cut")) {
            QVERIFY(QTest::qWaitFor([&] { return isWritingInto(fixture.downloads, 1); }, 10000));
            client.socket().abort();
        } else {
            QCOMPARE(client.read("POST", 30000).status, 500);
        }
        QVERIFY(fixture.waitForLogLine(QStringLiteral("receive \"report.pdf\" failed: ")));
        QCOMPARE(snapshot(fixture.downloads), before);
        QVERIFY(fixture.keepsServing());
    }

    // Names whose look invites "tidying": only the numbered suffix is ever added, before the last
    // extension, and what is already there is never touched.
    void namesThatMustNotBeCleanedUp_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("existing");
        QTest::addColumn<bool>("existingIsFolder");
        QTest::addColumn<QString>("saved");
        QTest::newRow("hyphen and digits")
            << QByteArray("ECO-606.pdf") << QStringLiteral("ECO-606.pdf") << false
            << QStringLiteral("ECO-606_2.pdf");
        QTest::newRow("spaces and parentheses")
            << QByteArray("Report%20(2019).pdf") << QStringLiteral("Report (2019).pdf") << false
            << QStringLiteral("Report (2019)_2.pdf");
        QTest::newRow("name already ending in _2")
            << QByteArray("photo_2.jpg") << QStringLiteral("photo_2.jpg") << false
            << QStringLiteral("photo_2_2.jpg");
        QTest::newRow("upper-case name and extension")
            << QByteArray("IMG.JPG") << QStringLiteral("IMG.JPG") << false
            << QStringLiteral("IMG_2.JPG");
        QTest::newRow("a folder named like the file")
            << QByteArray("photo.jpg") << QStringLiteral("photo.jpg") << true
            << QStringLiteral("photo_2.jpg");
    }
    void namesThatMustNotBeCleanedUp()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QString, existing);
        QFETCH(bool, existingIsFolder);
        QFETCH(QString, saved);
        UploadFixture fixture;
        const QString existingPath = fixture.downloads + QLatin1Char('/') + existing;
        if (existingIsFolder) {
            QVERIFY(QDir().mkpath(existingPath));
            writeFile(existingPath + QStringLiteral("/inside.txt"), "kept");
        } else {
            writeFile(existingPath, "the earlier file");
        }
        const QByteArray body = randomBytes(10'000);
        const HttpReply reply = fixture.upload(sent, body);
        QCOMPARE(reply.status, 200);
        QCOMPARE(QString::fromUtf8(reply.body),
                 QStringLiteral("{\"success\":true,\"filename\":\"%1\"}").arg(saved));
        QCOMPARE(readFile(fixture.downloads + QLatin1Char('/') + saved), body);
        if (existingIsFolder) {
            QCOMPARE(snapshot(existingPath).keys(), QStringList {QStringLiteral("inside.txt")});
            QCOMPARE(readFile(existingPath + QStringLiteral("/inside.txt")), QByteArray("kept"));
        } else {
            QCOMPARE(readFile(existingPath), QByteArray("the earlier file"));
        }
        QCOMPARE(snapshot(fixture.downloads).size(), 2);
    }

    // Eight uploads of one name, interleaved on the event loop: each payload lands whole in a
    // file of its own.
    void eightUploadsOfOneNameAtOnce()
    {
        UploadFixture fixture;
        constexpr int count = 8;
        constexpr qsizetype size = 512LL * 1024;
        std::vector<std::unique_ptr<HttpsClient>> clients;
        QList<QByteArray> payloads;
        std::set<QByteArray> expected;
        for (int i = 0; i < count; ++i) {
            payloads.append(randomBytes(size));
            expected.insert(sha256(payloads.last()));
            clients.push_back(std::make_unique<HttpsClient>(fixture.server.port()));
            QVERIFY(clients.back()->connect());
        }
        // Every upload is being written before any of them ends.
        for (int i = 0; i < count; ++i)
            clients[i]->send(fixture.head("photo.jpg", size) + payloads[i].left(size / 2));
        QVERIFY(QTest::qWaitFor(
            [&] { return filesBeingWritten(fixture.downloads).size() == count; }, 10000));
        for (int i = count - 1; i >= 0; --i)
            clients[i]->send(payloads[i].mid(size / 2));
        QStringList answered;
        for (auto& client : clients) {
            const HttpReply reply = client->read("POST", 30000);
            QCOMPARE(reply.status, 200);
            answered << QString::fromUtf8(reply.body);
        }
        QStringList expectedNames {QStringLiteral("photo.jpg")};
        for (int i = 2; i <= count; ++i)
            expectedNames << QStringLiteral("photo_%1.jpg").arg(i);
        const auto files = snapshot(fixture.downloads);
        QCOMPARE(QStringList(files.keys()), expectedNames);
        std::set<QByteArray> saved;
        for (const QByteArray& content : files)
            saved.insert(sha256(content));
        QVERIFY(saved == expected);
        // Each answer names a different one of the files.
        QStringList expectedAnswers;
        for (const QString& name : std::as_const(expectedNames))
            expectedAnswers << QStringLiteral("{\"success\":true,\"filename\":\"%1\"}").arg(name);
        answered.sort();
        expectedAnswers.sort();
        QCOMPARE(answered, expectedAnswers);
    }
    // A declared length the disk cannot hold is refused before anything is written, the body
    // read to its end; what fits is saved.
    void declaredLengthBeyondFreeSpace_data()
    {
        QTest::addColumn<qint64>("overFree");
        QTest::addColumn<int>("status");
        QTest::newRow("one byte more than is free") << qint64(1) << 507;
        QTest::newRow("half of what is free") << qint64(-1) << 200;
    }
    void declaredLengthBeyondFreeSpace()
    {
        QFETCH(qint64, overFree);
        QFETCH(int, status);
        UploadFixture fixture;
        fixture.server.pairing.setMaxFileSizeMB(64);
        ScratchMount mount(fixture.downloads, 1024LL * 1024);
        if (!mount.isMounted())
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs for the download folder (")
                             + mount.error()
                             + QStringLiteral("); this needs root or CAP_SYS_ADMIN")));
        const quint64 free = freeBytes(fixture.downloads);
        QVERIFY(free > 0);
        const qint64 length = overFree > 0 ? qint64(free) + overFree : qint64(free / 2);
        const QByteArray body = randomBytes(length);
        QList<SaveProblem> problems;
        QObject::connect(&fixture.server.server, &ServerService::saveFailed, &fixture.server.server,
                         [&](const SaveProblem& problem) { problems << problem; });

        HttpsClient client(fixture.server.port());
        QVERIFY(client.connect());
        client.send(fixture.head("movie.mp4", length) + body);
        const HttpReply reply = client.read("POST", 30000);
        QCOMPARE(reply.status, status);
        const QStringList lines = fixture.server.lines(QStringLiteral("http"));
        QCOMPARE(lines.size(), 1);
        if (status == 507) {
            QCOMPARE(reply.body, QByteArray("{\"error\":\"insufficient storage\"}"));
            QCOMPARE(lines.first(),
                     QStringLiteral("ERROR POST /receive from 127.0.0.1 -> 507 (Nms) "
                                    "Content-Length %1 exceeds free space of %2 bytes")
                         .arg(length)
                         .arg(free));
            QVERIFY(snapshot(fixture.downloads).isEmpty());
            const SaveProblem full {SaveProblem::Kind::diskFull, fixture.downloads};
            QCOMPARE(problems, QList<SaveProblem> {full});
        } else {
            QCOMPARE(readFile(fixture.file("movie.mp4")), body);
            QVERIFY(problems.isEmpty());
        }
        // The body was read to its end: the connection carries the next request.
        QCOMPARE(
            client.request("GET", "/ping", {{"Authorization", fixture.server.bearer()}}).status,
            200);
    }

    // Where the file system makes no unnamed files, the upload is written under a hidden name
    // of its own, created exclusively like the final one: a link planted under that name is
    // neither followed nor changed, and the file appears under its real name only when whole.
    void fileSystemWithoutUnnamedFiles()
    {
        FaultFixture fixture;
        SKIP_UNLESS_MOUNTED(fixture.disk);
        const QString outside = fixture.scratch.filePath(QStringLiteral("outside.txt"));
        writeFile(outside, "keep me");
        writeFile(fixture.source + QStringLiteral("/photo.jpg"), "the earlier photo");
        QVERIFY(QFile::link(outside, fixture.source + QStringLiteral("/.photo.jpg.tessaril-part")));
        const auto before = snapshot(fixture.source);

        const QByteArray body = randomBytes(400'000);
        HttpsClient client(fixture.server.port());
        QVERIFY(client.connect());
        client.send(fixture.head("photo.jpg", body.size()) + body.left(200'000));
        QVERIFY(QTest::qWaitFor([&] { return isWritingInto(fixture.downloads, 1); }, 10000));
        auto writing = before;
        writing.insert(QStringLiteral(".photo.jpg_2.tessaril-part"), body.left(200'000));
        QTRY_COMPARE_WITH_TIMEOUT(snapshot(fixture.source), writing, 10000);

        client.send(body.mid(200'000));
        const HttpReply reply = client.read("POST", 30000);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, QByteArray("{\"success\":true,\"filename\":\"photo_2.jpg\"}"));
        auto saved = before;
        saved.insert(QStringLiteral("photo_2.jpg"), body);
        QCOMPARE(snapshot(fixture.source), saved);
        QCOMPARE(
            QFileInfo(fixture.source + QStringLiteral("/.photo.jpg.tessaril-part")).symLinkTarget(),
            outside);
        QCOMPARE(readFile(outside), QByteArray("keep me"));
    }

    // A start that moves the server to another port while an upload on the old listener is
    // still written under its hidden name leaves that file alone: it is no crash's leftover, and
    // the upload finishes on the old connection.
    void restartWhileAnUploadIsWrittenUnderItsHiddenName()
    {
        FaultFixture fixture;
        SKIP_UNLESS_MOUNTED(fixture.disk);
        const QByteArray body = randomBytes(400'000);
        HttpsClient client(fixture.server.port());
        QVERIFY(client.connect());
        client.send(fixture.head("photo.jpg", body.size()) + body.left(200'000));
        QVERIFY(QTest::qWaitFor([&] { return isWritingInto(fixture.downloads, 1); }, 10000));
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(fixture.source + QStringLiteral("/.photo.jpg.tessaril-part")), 10000);

        // As the shell restarts it: the old listener closes without being waited for.
        fixture.server.server.stop();
        await(fixture.server.server.start());
        QVERIFY(fixture.server.lines(QStringLiteral("server"))
                    .filter(QStringLiteral("unfinished upload"))
                    .isEmpty());

        client.send(body.mid(200'000));
        const HttpReply reply = client.read("POST", 30000);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, QByteArray("{\"success\":true,\"filename\":\"photo.jpg\"}"));
        QCOMPARE(snapshot(fixture.source),
                 (QMap<QString, QByteArray> {{QStringLiteral("photo.jpg"), body}}));
    }

    // What a crash left under hidden names goes at the next start; nothing else does, and a link
    // named like a leftover is not followed.
    void leftoversOfAnEarlierRunAreRemovedAtStart()
    {
        UploadFixture fixture;
        const QString outside = fixture.scratch.filePath(QStringLiteral("outside.bin"));
        writeFile(outside, "not ours");
        const QDir downloads(fixture.downloads);
        writeFile(downloads.filePath(QStringLiteral(".big.bin.tessaril-part")), "cut off");
        writeFile(downloads.filePath(QStringLiteral(".a_2.txt.tessaril-part")), "cut off too");
        QVERIFY(QFile::link(outside, downloads.filePath(QStringLiteral(".link.tessaril-part"))));
        QVERIFY(downloads.mkdir(QStringLiteral(".folder.tessaril-part")));
        writeFile(downloads.filePath(QStringLiteral("notes.tessaril-part")), "visible");
        writeFile(downloads.filePath(QStringLiteral(".tessaril-part")), "bare");
        writeFile(downloads.filePath(QStringLiteral(".profile")), "hidden");
        writeFile(downloads.filePath(QStringLiteral("big.bin")), "an earlier file");
        auto expected = snapshot(fixture.downloads);
        expected.remove(QStringLiteral(".big.bin.tessaril-part"));
        expected.remove(QStringLiteral(".a_2.txt.tessaril-part"));

        await(fixture.server.server.stop());
        await(fixture.server.server.start());
        QCOMPARE(snapshot(fixture.downloads), expected);
        QCOMPARE(readFile(outside), QByteArray("not ours"));
        QStringList removed = fixture.server.lines(QStringLiteral("server"))
                                  .filter(QStringLiteral("unfinished upload"));
        removed.sort();
        QCOMPARE(removed,
                 (QStringList {QStringLiteral("INFO Removed the unfinished upload "
                                              ".a_2.txt.tessaril-part"),
                               QStringLiteral("INFO Removed the unfinished upload "
                                              ".big.bin.tessaril-part")}));
    }

    // A name longer than the download folder takes loses the end of its stem until it fits the
    // limit that the folder's file system tells: 255 bytes on most, 143 on eCryptfs. The hidden
    // name the file is written under fits as well, and nothing of it is left.
    void longNamesFitTheFolder_data()
    {
        QTest::addColumn<int>("nameMax"); // 0: the disk's own, 255 bytes
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QStringList>("saved");
        const auto a = [](qsizetype count) {
            return QString(count, QLatin1Char('a'));
        };
        const QString cjk(1, QChar(0x4e2d));
        QTest::newRow("255-byte name, names of 255 bytes")
            << 0 << a(251) + QStringLiteral(".txt")
            << QStringList {a(251) + QStringLiteral(".txt"), a(249) + QStringLiteral("_2.txt")};
        QTest::newRow("255-byte name, names of 143 bytes")
            << 143 << a(251) + QStringLiteral(".txt")
            << QStringList {a(139) + QStringLiteral(".txt"), a(137) + QStringLiteral("_2.txt")};
        QTest::newRow("86 CJK characters and .pdf, names of 143 bytes")
            << 143 << cjk.repeated(86) + QStringLiteral(".pdf")
            << QStringList {cjk.repeated(46) + QStringLiteral(".pdf"),
                            cjk.repeated(45) + QStringLiteral("_2.pdf")};
    }
    void longNamesFitTheFolder()
    {
        QFETCH(int, nameMax);
        QFETCH(QString, sent);
        QFETCH(QStringList, saved);
        FaultFixture fixture(nameMax);
        SKIP_UNLESS_MOUNTED(fixture.disk);
        const qsizetype limit = nameMax > 0 ? nameMax : 255;
        const QString suffix = QStringLiteral(".tessaril-part");
        QStringList expected;
        for (const QString& name : std::as_const(saved)) {
            const QByteArray body = randomBytes(300'000);
            HttpsClient client(fixture.server.port());
            QVERIFY(client.connect());
            client.send(fixture.head(QUrl::toPercentEncoding(sent), body.size())
                        + body.left(150'000));
            QVERIFY(QTest::qWaitFor([&] { return isWritingInto(fixture.downloads, 1); }, 10000));
            const QStringList hidden = QStringList(snapshot(fixture.source).keys())
                                           .filter(QRegularExpression(QStringLiteral("^\\.")));
            QCOMPARE(hidden.size(), 1);
            const QString& temporary = hidden.first();
            QVERIFY2(temporary.toUtf8().size() <= limit, qPrintable(temporary));
            QVERIFY2(temporary.endsWith(suffix)
                         && sent.startsWith(temporary.mid(1).chopped(suffix.size())),
                     qPrintable(temporary));

            client.send(body.mid(150'000));
            const HttpReply reply = client.read("POST", 30000);
            QCOMPARE(reply.status, 200);
            QCOMPARE(QString::fromUtf8(reply.body),
                     QStringLiteral("{\"success\":true,\"filename\":\"%1\"}").arg(name));
            QCOMPARE(readFile(fixture.source + QLatin1Char('/') + name), body);
            expected << name;
        }
        expected.sort();
        QCOMPARE(QStringList(snapshot(fixture.source).keys()), expected);
    }

    // Closing the file is where network file systems and quotas report what the writes could
    // not: the phone is told, and no file is left, under any name.
    void failedCloseFailsTheUpload()
    {
        FaultFixture fixture;
        SKIP_UNLESS_MOUNTED(fixture.disk);
        writeFile(fixture.source + QStringLiteral("/earlier.bin"), "saved before");
        const auto before = snapshot(fixture.source);
        fixture.disk.failCloses(true);

        const HttpReply reply = fixture.upload("photo.jpg", randomBytes(100'000));
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.body,
                 QByteArray("{\"error\":\"failed to process file: cannot close photo.jpg: Disk "
                            "quota exceeded\"}"));
        QCOMPARE(fixture.server.lines(QStringLiteral("http")),
                 QStringList {QStringLiteral("ERROR POST /receive from 127.0.0.1 -> 500 (Nms) "
                                             "receive \"photo.jpg\" failed: cannot close ")
                              + fixture.file("photo.jpg")
                              + QStringLiteral(": Disk quota exceeded")});
        QCOMPARE(snapshot(fixture.source), before);

        fixture.disk.failCloses(false);
        QVERIFY(fixture.keepsServing());
    }

    // The phone is answered only once the file's bytes and then its name are on the disk; the
    // waits happen off the event loop, so another phone is answered meanwhile.
    void answerWaitsForTheDisk()
    {
        FaultFixture fixture;
        SKIP_UNLESS_MOUNTED(fixture.disk);
        fixture.disk.holdFileSyncs(true);
        fixture.disk.holdFolderSyncs(true);
        const QByteArray body = randomBytes(300'000);
        HttpsClient client(fixture.server.port());
        QVERIFY(client.connect());
        client.send(fixture.head("held.bin", body.size()) + body);

        QVERIFY2(fixture.disk.waitForJournal(fileSyncOf("/.held.bin.tessaril-part")),
                 qPrintable(fixture.disk.journal().join(QLatin1Char('\n'))));
        // The bytes are not on the disk yet: the file has no name, the phone no answer.
        QCOMPARE(snapshot(fixture.source).keys(),
                 QStringList {QStringLiteral(".held.bin.tessaril-part")});
        QCOMPARE(fixture.server.get("/ping", {{"Authorization", fixture.server.bearer()}}).status,
                 200);
        QCOMPARE(client.read("POST", 300).status, 0);

        fixture.disk.holdFileSyncs(false);
        QVERIFY2(fixture.disk.waitForJournal(QStringLiteral("fsyncdir /")),
                 qPrintable(fixture.disk.journal().join(QLatin1Char('\n'))));
        // Named, but the name is not on the disk yet.
        QCOMPARE(snapshot(fixture.source).keys(), QStringList {QStringLiteral("held.bin")});
        QCOMPARE(fixture.server.get("/ping", {{"Authorization", fixture.server.bearer()}}).status,
                 200);
        QCOMPARE(client.read("POST", 300).status, 0);

        fixture.disk.holdFolderSyncs(false);
        const HttpReply reply = client.read("POST", 30000);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, QByteArray("{\"success\":true,\"filename\":\"held.bin\"}"));
        QCOMPARE(readFile(fixture.source + QStringLiteral("/held.bin")), body);
    }

    // The user cancels an upload whose last bytes have arrived while the disk still takes them
    // or its name: the phone's connection is closed at once, and once the disk answers nothing
    // of the file is left.
    void cancelWhileTheDiskIsBusyLeavesNothing_data()
    {
        QTest::addColumn<bool>("namedYet");
        QTest::addColumn<QString>("heldAt");
        QTest::newRow("while its bytes go to the disk")
            << false << fileSyncOf("/.held.bin.tessaril-part");
        QTest::newRow("while its name goes to the disk") << true << QStringLiteral("fsyncdir /");
    }
    void cancelWhileTheDiskIsBusyLeavesNothing()
    {
        QFETCH(bool, namedYet);
        QFETCH(QString, heldAt);
        FaultFixture fixture;
        SKIP_UNLESS_MOUNTED(fixture.disk);
        fixture.disk.holdFileSyncs(!namedYet);
        fixture.disk.holdFolderSyncs(namedYet);
        const QByteArray body = randomBytes(300'000);
        HttpsClient client(fixture.server.port());
        QVERIFY(client.connect());
        client.send(fixture.head("held.bin", body.size()) + body);
        QVERIFY2(fixture.disk.waitForJournal(heldAt),
                 qPrintable(fixture.disk.journal().join(QLatin1Char('\n'))));

        IncomingTransfers& transfers = fixture.server.incoming;
        QCOMPARE(transfers.transfers().size(), 1);
        QCOMPARE(transfers.transfers().constFirst().received, body.size());
        transfers.cancel(transfers.transfers().constFirst().id);
        QVERIFY(client.waitForClose());
        fixture.disk.holdFileSyncs(false);
        fixture.disk.holdFolderSyncs(false);

        QVERIFY(fixture.waitForLogLine(QStringLiteral("receive \"held.bin\" cancelled on this "
                                                      "computer")));
        QCOMPARE(snapshot(fixture.source), (QMap<QString, QByteArray>()));
        QCOMPARE(transfers.transfers().size(), 1);
        QCOMPARE(transfers.transfers().constFirst().failureReason,
                 QStringLiteral("Cancelled on this computer"));
        QVERIFY(fixture.keepsServing());
    }
};

QTEST_GUILESS_MAIN(TestUploadFaults)
#include "test_upload_faults.moc"
