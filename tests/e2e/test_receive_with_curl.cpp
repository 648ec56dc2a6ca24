#include "support/fault_folder.h"
#include "support/https_client.h"
#include "support/open_files.h"
#include "support/payload.h"
#include "support/phone.h"
#include "support/program.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QUuid>
#include <linux/sockios.h>
#include <sys/ioctl.h>

using namespace tessaril::test;

namespace {

// The "[http]" lines of the log, without their time stamps, with "(Nms)" for the elapsed time.
QStringList httpLines(const QByteArray& log)
{
    // Elapsed times differ from run to run: "(12ms)" becomes "(Nms)", so whole lines can be
    // compared.
    static const QRegularExpression elapsed(QStringLiteral("\\(\\d+ms\\)"));
    QStringList lines;
    for (const QByteArray& raw : log.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype afterTime = line.indexOf(QLatin1Char(' '));
        if (afterTime < 0 || !line.contains(QStringLiteral(" [http] ")))
            continue;
        lines << line.mid(afterTime + 1).replace(elapsed, QStringLiteral("(Nms)"));
    }
    return lines;
}

// `name` is the name expected on disk, which can differ from the one sent. Lists of these are in
// upload order, oldest first.
struct Saved
{
    QString name;
    QByteArray content;
};

// Empty when "transfers.json" holds exactly the saved files, newest first, from the phone.
QString historyMismatch(const QString& path, const QList<Saved>& saved, const QString& downloads,
                        const QString& deviceId)
{
    // A file that does not exist yet or is incomplete does not parse to an array, so it counts as
    // a mismatch and the caller can simply poll again.
    const QJsonDocument document = QJsonDocument::fromJson(readFile(path));
    if (!document.isArray())
        return QStringLiteral("no history array in ") + path;
    const QJsonArray records = document.array();
    if (records.size() != saved.size())
        return QStringLiteral("%1 records instead of %2").arg(records.size()).arg(saved.size());
    for (qsizetype i = 0; i < saved.size(); ++i) {
        const QJsonObject record = records.at(i).toObject();
        // The history is newest first and `saved` oldest first: with three files, record 0 is
        // compared with saved 2 and record 2 with saved 0.
        const Saved& expected = saved.at(saved.size() - 1 - i);
        const bool matches = record.value(QStringLiteral("filename")).toString() == expected.name
            && record.value(QStringLiteral("fileSizeBytes")).toInteger() == expected.content.size()
            && record.value(QStringLiteral("deviceId")).toString() == deviceId
            && record.value(QStringLiteral("deviceName")).toString() == QStringLiteral("Pixel 8")
            && record.value(QStringLiteral("savedPath")).toString()
                == downloads + QLatin1Char('/') + expected.name
            && record.value(QStringLiteral("id")).toString().size() == 16;
        if (!matches)
            return QStringLiteral("record %1 does not describe %2: %3")
                .arg(i)
                .arg(expected.name, QString::fromUtf8(QJsonDocument(record).toJson()));
    }
    return {};
}

// The program under a temporary HOME with a Downloads folder, a known access token and an upload
// limit of 1 MB, as a user who set it up earlier would have it, and the phone that talks to it.
struct Desktop
{
    Program program;
    QString downloads = program.home() + QStringLiteral("/Downloads");
    // Whether the download folder is there before the program starts.
    bool makeDownloads = true;
    QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString phoneId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::optional<Phone> phone;
    quint16 port = 0;

    // Starts the program and pairs the phone; false when either fails.
    bool start()
    {
        const QString work = program.home() + QStringLiteral("/phone");
        const auto firstPort = freePortRange(10);
        if ((makeDownloads && !QDir().mkpath(downloads)) || !QDir().mkpath(work) || !firstPort)
            return false;
        if (!program.presetSettings(
                {{QStringLiteral("device_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                 {QStringLiteral("auth_token"), token},
                 {QStringLiteral("max_file_size_mb"), 1},
                 {QStringLiteral("server_port"), *firstPort}}))
            return false;
        if (!program.start() || !program.waitForLog("HTTPS server listening on port"))
            return false;
        // The configured port may have been taken meanwhile: the log says which one is bound.
        static const QRegularExpression listening(
            QStringLiteral("HTTPS server listening on port (\\d+)"));
        const auto bound = listening.match(QString::fromUtf8(program.log()));
        if (!bound.hasMatch())
            return false;
        port = static_cast<quint16>(bound.captured(1).toUInt());
        phone.emplace(work, port, token, phoneId, program.certificate());
        const CurlResult paired
            = phone->pair(QStringLiteral("{\"deviceId\":\"%1\",\"deviceName\":\"Pixel 8\"}")
                              .arg(phoneId)
                              .toUtf8());
        return paired.exitCode == 0 && paired.status == 200
            && paired.body == QByteArray("{\"success\":true}");
    }

    // Every entry of the download folder, hidden ones included, with its content.
    QMap<QString, QByteArray> listing() const
    {
        // The map sorts by name, so two listings compare equal whatever order the file system
        // returns. A subfolder is only noted as present; its contents are not read.
        QMap<QString, QByteArray> entries;
        for (const QFileInfo& info : QDir(downloads).entryInfoList(
                 QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            entries.insert(info.fileName(),
                           info.isDir() ? QByteArray("<folder>") : readFile(info.filePath()));
        return entries;
    }

    QStringList downloaded() const
    {
        QStringList names = QDir(downloads).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                      | QDir::NoDotAndDotDot);
        // Callers compare with a list that they sort the same way.
        names.sort();
        return names;
    }
};

} // namespace

class TestReceiveWithCurl : public QObject
{
    Q_OBJECT

private slots:
    // A phone pairs, says hello and sends files to the real program; only what was sent whole
    // and within the limit lands in the download folder, under names that overwrite nothing.
    void phoneSendsFiles()
    {
        Desktop desktop;
        QVERIFY2(desktop.start(), desktop.program.log().constData());
        Program& program = desktop.program;
        const Phone& phone = *desktop.phone;
        const QString& downloads = desktop.downloads;
        const QString& phoneId = desktop.phoneId;

        const CurlResult ping = phone.ping();
        QCOMPARE(ping.status, 200);
        const QJsonObject hello = QJsonDocument::fromJson(ping.body).object();
        QCOMPARE(hello.value(QStringLiteral("deviceName")).toString(), QSysInfo::machineHostName());
        QVERIFY(!hello.value(QStringLiteral("version")).toString().isEmpty());

        // The second file is exactly as large as the limit, 1024 * 1024 bytes, and must still be
        // accepted. The text is 17 bytes long because each "é" takes two in UTF-8; the log line
        // below repeats that number.
        const QList<Saved> saved {{QStringLiteral("photo.jpg"), randomBytes(700000, 1)},
                                  {QStringLiteral("photo_2.jpg"), randomBytes(1048576, 2)},
                                  {QStringLiteral("été.txt"), "Bonjour, été !\n"}};
        // The second upload reuses the name "photo.jpg" and must become "photo_2.jpg". The third
        // name is sent percent-encoded, %C3%A9 being the UTF-8 bytes of "é", and must be decoded
        // on disk.
        const QList<QString> sentNames {QStringLiteral("photo.jpg"), QStringLiteral("photo.jpg"),
                                        QStringLiteral("%C3%A9t%C3%A9.txt")};
        for (qsizetype i = 0; i < saved.size(); ++i) {
            // Only the second upload is chunked, so the one at the limit arrives without an
            // announced length.
            const CurlResult result = phone.upload(sentNames.at(i), saved.at(i).content, i == 1);
            QCOMPARE(result.exitCode, 0);
            QCOMPARE(result.status, 200);
            QCOMPARE(QJsonDocument::fromJson(result.body).object(),
                     (QJsonObject {{QStringLiteral("success"), true},
                                   {QStringLiteral("filename"), saved.at(i).name}}));
        }

        // One byte over the limit. Sent with a Content-Length it can be refused from the header
        // alone; sent chunked, only counting the bytes as they arrive reveals the excess. The two
        // 413 lines in the log below tell these paths apart.
        const QByteArray tooLarge = randomBytes(1048577, 3);
        for (const bool chunked : {false, true}) {
            const CurlResult refused = phone.upload(QStringLiteral("big.bin"), tooLarge, chunked);
            // Even when refused, curl must receive a complete response rather than a broken
            // connection.
            QCOMPARE(refused.exitCode, 0);
            QCOMPARE(refused.status, 413);
            QCOMPARE(refused.body, QByteArray("{\"error\":\"file too large\"}"));
        }

        // The connection breaks while the file is being written.
        QProcess cutOff;
        phone.startStreamingUpload(cutOff, QStringLiteral("cut.bin"));
        QVERIFY(cutOff.waitForStarted(10000));
        // 400000 bytes are well below the limit, so the only thing wrong with this upload is that
        // it never ends.
        cutOff.write(randomBytes(400000, 4));
        const QString partial = downloads + QStringLiteral("/cut.bin");
        QTRY_VERIFY_WITH_TIMEOUT(isWritingInto(downloads, 1, program.process().processId()), 20000);
        cutOff.kill();
        QVERIFY(cutOff.waitForFinished(10000));
        // The program notices the lost connection some time after curl is gone; the folder is
        // worth checking only once it has logged the failure.
        QVERIFY2(program.waitForLog("receive \"cut.bin\" failed"), program.log().constData());
        QVERIFY(!QFileInfo::exists(partial));

        QStringList names;
        for (const Saved& file : saved)
            names << file.name;
        names.sort();
        // Hidden entries are listed too, so a leftover of "big.bin" or "cut.bin" under any name
        // fails here.
        QCOMPARE(desktop.downloaded(), names);
        for (const Saved& file : saved)
            QCOMPARE(sha256(readFile(downloads + QLatin1Char('/') + file.name)),
                     sha256(file.content));

        // Log lines carry only the first 8 characters of the phone's id.
        const QString dev = QStringLiteral(" dev=") + phoneId.left(8);
        const QString upload = QStringLiteral("POST /receive from 127.0.0.1") + dev;
        // The whole list is compared, so an additional request, a missing one or a different order
        // fails as well. The level follows the outcome: INFO for 200, WARN for 413 and ERROR for
        // 500.
        QCOMPARE(
            httpLines(program.log()),
            (QStringList {
                QStringLiteral("INFO  [http] POST /pair from 127.0.0.1 -> 200 (Nms) paired "
                               "\"Pixel 8\"")
                    + dev,
                QStringLiteral("INFO  [http] GET /ping from 127.0.0.1") + dev
                    + QStringLiteral(" -> 200 (Nms)"),
                QStringLiteral("INFO  [http] ") + upload
                    + QStringLiteral(" -> 200 (Nms) saved \"photo.jpg\" (700000 bytes) from "
                                     "Pixel 8"),
                QStringLiteral("INFO  [http] ") + upload
                    + QStringLiteral(" -> 200 (Nms) saved \"photo_2.jpg\" (1048576 bytes) "
                                     "from Pixel 8"),
                QStringLiteral("INFO  [http] ") + upload
                    + QStringLiteral(" -> 200 (Nms) saved \"été.txt\" (17 bytes) from Pixel 8"),
                QStringLiteral("WARN  [http] ") + upload
                    + QStringLiteral(" -> 413 (Nms) Content-Length 1048577 exceeds limit of "
                                     "1048576 bytes"),
                QStringLiteral("WARN  [http] ") + upload
                    + QStringLiteral(" -> 413 (Nms) upload \"big.bin\" exceeded limit of "
                                     "1048576 bytes mid-stream"),
                QStringLiteral("ERROR [http] ") + upload
                    + QStringLiteral(" -> 500 (Nms) receive \"cut.bin\" failed: the client "
                                     "closed the connection before the end of the body"),
            }));

        // The history coalesces its stores: the file follows shortly after the last upload.
        const QString history = program.dataFolder() + QStringLiteral("/transfers.json");
        // Lives outside the lambda so that the reason from the last attempt is still there for the
        // failure message.
        QString mismatch;
        const bool stored = QTest::qWaitFor(
            [&] {
                mismatch = historyMismatch(history, saved, downloads, phoneId);
                return mismatch.isEmpty();
            },
            5000);
        QVERIFY2(stored, qPrintable(mismatch));

        QCOMPARE(program.stop(), 0);
    }

    // The phone's Wi-Fi drops after the last byte, before the answer: it sends the file again
    // and gets the first file's name, and the folder and the history hold the file once. A file
    // that differs in one byte is still a file of its own.
    void retryAfterLostAnswerIsNotSavedTwice()
    {
        Desktop desktop;
        QVERIFY2(desktop.start(), desktop.program.log().constData());
        Program& program = desktop.program;
        const QByteArray content = randomBytes(200000, 5);

        HttpsClient lost(desktop.port);
        QVERIFY(lost.connect());
        lost.send("POST /receive HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                  + desktop.token.toUtf8() + "\r\nX-Device-Id: " + desktop.phoneId.toUtf8()
                  + "\r\nX-Filename: photo.jpg\r\nContent-Length: "
                  + QByteArray::number(content.size()) + "\r\n\r\n" + content);
        // Closed once the desktop's system has taken every byte, and with nothing unread (the
        // session tickets), so that the close is a clean one rather than a reset that would drop
        // the body's end.
        QSslSocket& socket = lost.socket();
        const auto queued = [&socket](unsigned long which) {
            int bytes = -1;
            return ::ioctl(static_cast<int>(socket.socketDescriptor()), which, &bytes) == 0 ? bytes
                                                                                            : -1;
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                return socket.encryptedBytesToWrite() + socket.bytesToWrite() == 0
                    && queued(SIOCOUTQ) == 0 && queued(SIOCINQ) == 0;
            },
            10000));
        socket.disconnectFromHost();
        QVERIFY2(program.waitForLog("saved \"photo.jpg\" (200000 bytes)"),
                 program.log().constData());

        const CurlResult again = desktop.phone->upload(QStringLiteral("photo.jpg"), content);
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(again.status, 200);
        QCOMPARE(again.body, QByteArray(R"({"success":true,"filename":"photo.jpg"})"));
        QVERIFY2(program.waitForLog("same as photo.jpg, not saved again"),
                 program.log().constData());
        QCOMPARE(desktop.downloaded(), QStringList {QStringLiteral("photo.jpg")});

        QByteArray changed = content;
        changed[199999] = static_cast<char>(changed[199999] ^ 0x20);
        const CurlResult other = desktop.phone->upload(QStringLiteral("photo.jpg"), changed);
        QCOMPARE(other.status, 200);
        QCOMPARE(other.body, QByteArray(R"({"success":true,"filename":"photo_2.jpg"})"));
        QCOMPARE(desktop.listing(),
                 (QMap<QString, QByteArray> {{QStringLiteral("photo.jpg"), content},
                                             {QStringLiteral("photo_2.jpg"), changed}}));

        const QString history = program.dataFolder() + QStringLiteral("/transfers.json");
        const QList<Saved> saved {{QStringLiteral("photo.jpg"), content},
                                  {QStringLiteral("photo_2.jpg"), changed}};
        QString mismatch;
        const bool stored = QTest::qWaitFor(
            [&] {
                mismatch = historyMismatch(history, saved, desktop.downloads, desktop.phoneId);
                return mismatch.isEmpty();
            },
            5000);
        QVERIFY2(stored, qPrintable(mismatch));
        QCOMPARE(program.stop(), 0);
    }

    // A new user's first upload lands in the folder their desktop names for downloads, made
    // when it is not there yet; a browser form's upload is refused and leaves nothing.
    void firstUploadGoesToTheDesktopsDownloadFolder_data()
    {
        QTest::addColumn<QByteArray>("userDirs");
        QTest::addColumn<QString>("folder");
        QTest::newRow("French desktop")
            << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/"
                          "T\xc3\xa9l\xc3\xa9"
                          "chargements\"\n")
            << QStringLiteral("Téléchargements");
        QTest::newRow("desktop without ~/Downloads") << QByteArray() << QStringLiteral("Downloads");
    }
    void firstUploadGoesToTheDesktopsDownloadFolder()
    {
        QFETCH(QByteArray, userDirs);
        QFETCH(QString, folder);
        Desktop desktop;
        desktop.makeDownloads = false;
        desktop.downloads = desktop.program.home() + QLatin1Char('/') + folder;
        if (!userDirs.isEmpty()) {
            QVERIFY(QDir().mkpath(desktop.program.home() + QStringLiteral("/.config")));
            writeFile(desktop.program.home() + QStringLiteral("/.config/user-dirs.dirs"), userDirs);
        }
        QVERIFY2(desktop.start(), desktop.program.log().constData());
        QVERIFY(!QFileInfo::exists(desktop.downloads));

        const CurlResult saved = desktop.phone->upload(QStringLiteral("photo.jpg"), "jpeg bytes");
        QCOMPARE(saved.status, 200);
        QCOMPARE(readFile(desktop.downloads + QStringLiteral("/photo.jpg")),
                 QByteArray("jpeg bytes"));
        QVERIFY(desktop.program.log().contains(
            QByteArray(QByteArray("Created the download folder ") + desktop.downloads.toUtf8())));

        const QString form = desktop.program.home() + QStringLiteral("/phone/form.jpg");
        writeFile(form, "form bytes");
        const CurlResult refused = desktop.phone->run(
            QStringLiteral("/receive"),
            {QStringLiteral("-H"), QStringLiteral("X-Device-Id: ") + desktop.phoneId,
             QStringLiteral("-F"), QStringLiteral("file=@") + form});
        QCOMPARE(refused.status, 415);
        QCOMPARE(desktop.downloaded(), QStringList {QStringLiteral("photo.jpg")});
        QCOMPARE(desktop.program.stop(), 0);
    }

    // Quitting while a phone is still sending cuts the upload and leaves no partial file.
    void quitDuringUploadLeavesNoFile()
    {
        Desktop desktop;
        QVERIFY2(desktop.start(), desktop.program.log().constData());
        QProcess upload;
        desktop.phone->startStreamingUpload(upload, QStringLiteral("movie.mp4"));
        QVERIFY(upload.waitForStarted(10000));
        upload.write(randomBytes(400000, 5));
        QTRY_VERIFY_WITH_TIMEOUT(
            isWritingInto(desktop.downloads, 1, desktop.program.process().processId()), 20000);

        QCOMPARE(desktop.program.stop(), 0);
        QCOMPARE(desktop.downloaded(), QStringList());
        const QString cut = QStringLiteral("ERROR [http] POST /receive from 127.0.0.1 dev=")
            + desktop.phoneId.left(8)
            + QStringLiteral(" -> 500 (Nms) receive \"movie.mp4\" failed: the server closed the "
                             "connection");
        QVERIFY2(httpLines(desktop.program.log()).contains(cut), desktop.program.log().constData());
        upload.kill();
        upload.waitForFinished(5000);
    }
    // The program killed while a file streams in (a crash, a logout, a power cut): the download
    // folder is exactly as it was, or, where the file system makes no unnamed files or the
    // program makes none (the portable build), holds one hidden leftover that the next start
    // removes.
    void killedMidUploadLeavesTheFolderAsItWas_data()
    {
        QTest::addColumn<bool>("withoutUnnamedFiles");
        QTest::newRow("file system with unnamed files") << false;
        QTest::newRow("file system without unnamed files") << true;
    }
    void killedMidUploadLeavesTheFolderAsItWas()
    {
        QFETCH(bool, withoutUnnamedFiles);
        Desktop desktop;
        std::unique_ptr<FaultFolder> disk;
        if (withoutUnnamedFiles) {
            disk = std::make_unique<FaultFolder>(desktop.program.home() + QStringLiteral("/disk"),
                                                 desktop.downloads);
            if (!disk->isMounted())
                QSKIP(qPrintable(QStringLiteral("cannot mount the fault_fs file system: ")
                                 + disk->error()));
        }
        QVERIFY(QDir().mkpath(desktop.downloads + QStringLiteral("/photos")));
        writeFile(desktop.downloads + QStringLiteral("/big.bin"), "an earlier big.bin");
        writeFile(desktop.downloads + QStringLiteral("/.directory"), "[Dolphin]\n");
        const auto before = desktop.listing();
        QVERIFY2(desktop.start(), desktop.program.log().constData());

        QProcess upload;
        desktop.phone->startStreamingUpload(upload, QStringLiteral("big.bin"));
        QVERIFY(upload.waitForStarted(10000));
        const QByteArray sent = randomBytes(400000, 6);
        upload.write(sent);
        const qint64 pid = desktop.program.process().processId();
        QTRY_VERIFY_WITH_TIMEOUT(isWritingInto(desktop.downloads, sent.size(), pid), 20000);
        QCOMPARE(desktop.program.stop(SIGKILL), -1);
        upload.kill();
        upload.waitForFinished(5000);

        const bool hiddenName = withoutUnnamedFiles || writesUnderHiddenNames();
        auto leftBehind = before;
        if (hiddenName)
            leftBehind.insert(QStringLiteral(".big.bin.tessaril-part"), sent);
        QCOMPARE(desktop.listing(), leftBehind);

        QVERIFY(desktop.program.start());
        QVERIFY2(
            QTest::qWaitFor(
                [&] { return desktop.program.log().count("HTTPS server listening") == 2; }, 15000),
            desktop.program.log().constData());
        QCOMPARE(desktop.listing(), before);
        QCOMPARE(
            desktop.program.log().contains("Removed the unfinished upload .big.bin.tessaril-part"),
            hiddenName);
        QCOMPARE(desktop.program.stop(), 0);
    }
};

QTEST_GUILESS_MAIN(TestReceiveWithCurl)
#include "test_receive_with_curl.moc"
