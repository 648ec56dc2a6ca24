#include "models/transfer_record.h"
#include "support/curl.h"
#include "support/downloads_fixture.h"
#include "support/file_size_limit.h"
#include "support/home_folder.h"
#include "support/open_files.h"
#include "support/payload.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <QUrl>
#include <limits>
#include <sys/stat.h>

using namespace tessaril;
using namespace tessaril::test;
using Header = std::pair<QByteArray, QByteArray>;
using Headers = QList<Header>;

namespace {

// The log shows only the first eight characters of an identifier, so this phone appears as
// dev=3f9a2c71 in the expected lines.
const QString phoneId = QStringLiteral("3f9a2c71-1111-4222-8333-444455556666");
// The unit of the file size setting: a limit of 1 lets 1048576 bytes through and refuses 1048577.
constexpr qint64 mebibyte = 1048576;

// Builds the request line and headers up to and including the blank line. Nothing about the body
// is added here, so the caller must pass Content-Length or Transfer-Encoding itself when a body
// follows. Names and values are written byte for byte, which lets a test send a header value that
// is badly encoded on purpose.
QByteArray requestHead(const QByteArray& target, const Headers& headers,
                       const QByteArray& method = "POST")
{
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    // The empty line ends the headers; without it the server would go on waiting for more of them.
    return head + "\r\n";
}

// An upload as a phone sends it: bearer token, its identifier, the encoded name.
struct Upload
{
    Upload() = default;
    Upload(std::optional<QByteArray> name, QByteArray body, bool chunked = false)
        : name(std::move(name))
        , body(std::move(body))
        , chunked(chunked)
    {
    }
    Upload& from(std::optional<QByteArray> id)
    {
        deviceId = std::move(id);
        return *this;
    }
    Upload& authorizedBy(QByteArray value)
    {
        authorization = std::move(value);
        return *this;
    }
    Upload& typed(QByteArray type)
    {
        contentType = std::move(type);
        return *this;
    }

    std::optional<QByteArray> name;
    QByteArray body;
    bool chunked = false;
    std::optional<QByteArray> deviceId = phoneId.toUtf8();
    // The desktop's token when not set; no header at all when empty.
    std::optional<QByteArray> authorization;
    std::optional<QByteArray> contentType;
};

// A started server whose download folder is "Downloads" inside a folder of its own, so that a
// test sees anything landing next to it; one paired phone last known at 127.0.0.1.
struct ReceiveFixture : DownloadsFixture
{
    ReceiveFixture()
        : DownloadsFixture({phoneAtLoopback(phoneId, QStringLiteral("Pixel 8"))})
    {
        server.limits.bodyStallTimeout = std::chrono::seconds(20);
        await(server.start());
    }

    QByteArray head(const Upload& upload) const
    {
        Headers headers;
        if (const QByteArray token = upload.authorization.value_or(bearer()); !token.isEmpty())
            headers.append({"Authorization", token});
        if (upload.deviceId)
            headers.append({"X-Device-Id", *upload.deviceId});
        if (upload.name)
            headers.append({"X-Filename", *upload.name});
        if (upload.contentType)
            headers.append({"Content-Type", *upload.contentType});
        if (upload.chunked)
            headers.append({"Transfer-Encoding", QByteArray("chunked")});
        else
            headers.append({"Content-Length", QByteArray::number(upload.body.size())});
        return requestHead("/receive", headers);
    }

    // A whole upload in one piece. The closing chunk is appended separately from the data chunks,
    // which is what lets other tests send chunked data in several parts and end it later, or leave
    // it open.
    QByteArray wire(const Upload& upload) const
    {
        return head(upload) + (upload.chunked ? chunks(upload.body) + lastChunk : upload.body);
    }

    // On a connected client.
    HttpReply send(HttpsClient& client, const Upload& upload)
    {
        client.send(wire(upload));
        return client.read("POST", 30000);
    }

    // For tests that look only at the reply: the connection lives no longer than this call. A test
    // that goes on to check whether the connection was closed or still serves must keep a client
    // of its own. A failed connection gives a default reply, because QVERIFY leaves with a bare
    // return and cannot be used in a function that returns a value.
    HttpReply send(const Upload& upload)
    {
        HttpsClient client(port());
        if (!client.connect())
            return HttpReply();
        return send(client, upload);
    }

    // A body that is itself a complete upload: served only if leftover body bytes were ever
    // taken for the next request.
    QByteArray smuggledRequest() const
    {
        return requestHead(
            "/receive",
            {{"Authorization", bearer()}, {"X-Filename", "smuggled.txt"}, {"Content-Length", "0"}});
    }

    // Everything in the download folder, dot files included. QDir::System is needed for links that
    // lead nowhere, which Qt leaves out otherwise. Sorting by code unit gives the order that
    // expected lists get from their own sort(): "photo.jpg", "photo_10.jpg", "photo_2.jpg".
    QStringList files() const
    {
        QStringList names = QDir(downloads).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                      | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }
    // Lists the parent of the download folder. "Downloads" alone means that no upload climbed out
    // of it.
    QStringList besideDownloads() const
    {
        return QDir(root.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // Follows links, as any plain read does, so for names that are links the tests compare the
    // link target separately.
    QByteArray content(const QString& name) const
    {
        return readFile(downloads + QLatin1Char('/') + name);
    }
    // Gives std::nullopt both for a phone that was not seen yet and for one that is not in the
    // registry. The fixture registers the phone unseen, so a value here comes from a request.
    std::optional<LocalDateTime> phoneLastSeen() const
    {
        for (const PairedDevice& device : pairing.getPairedDevices()) {
            if (device.id == phoneId)
                return device.lastSeen;
        }
        return std::nullopt;
    }
};

// The exact success reply for a file name. Of the characters JSON must escape, only the backslash
// occurs in the names used here, so a\b.txt becomes a\\b.txt; a test name with a quote would need
// more. Other characters stay as raw UTF-8. The name is taken by value because it is edited.
QByteArray savedBody(QString name)
{
    name.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QByteArray("{\"success\":true,\"filename\":\"") + name.toUtf8() + "\"}";
}

// The same client asks again: answered only when the earlier body was read to its end, because
// its leftover bytes would otherwise be taken for the next request.
bool connectionStillServes(ReceiveFixture& fixture, HttpsClient& client)
{
    // A connection that is already closed answers the question without sending anything or waiting
    // for a reply.
    if (client.socket().state() != QAbstractSocket::ConnectedState)
        return false;
    client.send(requestHead("/ping", {{"Authorization", fixture.bearer()}}, "GET"));
    return client.read().status == 200;
}

} // namespace

// Makes the types usable as test data columns. The macro specializes a Qt template, so it has to
// stand at global scope, after the anonymous namespace has ended.
Q_DECLARE_METATYPE(Upload)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

class TestReceiveEndpoint : public QObject
{
    Q_OBJECT

private slots:
    // What the phone is told, what the log says, what lands on disk, and whether the phone
    // counts as seen, for each way an upload can end.
    void uploadOutcomes_data()
    {
        QTest::addColumn<qint64>("limitMB");
        QTest::addColumn<Upload>("upload");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("seen");

        const auto logged = [](const char* level, const char* rest) -> QString {
            return QString::fromUtf8(level)
                + QStringLiteral(" POST /receive from 127.0.0.1 dev=3f9a2c71 -> ")
                + QString::fromUtf8(rest);
        };
        const QByteArray tooLarge = "{\"error\":\"file too large\"}";
        const QByteArray noName = "{\"error\":\"missing X-Filename header\"}";

        QTest::newRow("photo saved whole")
            << qint64(1024) << Upload("photo.jpg", randomBytes(300000, 1)) << 200
            << savedBody(QStringLiteral("photo.jpg"))
            << logged("INFO", "200 (Nms) saved \"photo.jpg\" (300000 bytes) from Pixel 8")
            << QStringList {QStringLiteral("photo.jpg")} << true;
        QTest::newRow("no name header")
            << qint64(1024) << Upload(std::nullopt, "hello") << 200
            << savedBody(QStringLiteral("unnamed_file"))
            << logged("INFO", "200 (Nms) saved \"unnamed_file\" (5 bytes) from Pixel 8")
            << QStringList {QStringLiteral("unnamed_file")} << true;
        for (const char* name : {"", "%2F", "photos%2F"}) {
            QTest::addRow("name \"%s\" decodes to empty text", name)
                << qint64(1024) << Upload(QByteArray(name), "hello") << 400 << noName
                << logged("WARN", "400 (Nms) missing X-Filename header") << QStringList() << true;
        }
        QTest::newRow("declared length meets the limit")
            << qint64(1) << Upload("big.bin", randomBytes(mebibyte, 2)) << 200
            << savedBody(QStringLiteral("big.bin"))
            << logged("INFO", "200 (Nms) saved \"big.bin\" (1048576 bytes) from Pixel 8")
            << QStringList {QStringLiteral("big.bin")} << true;
        QTest::newRow("declared length one byte over the limit")
            << qint64(1) << Upload("big.bin", randomBytes(mebibyte + 1, 3)) << 413 << tooLarge
            << logged("WARN", "413 (Nms) Content-Length 1048577 exceeds limit of 1048576 bytes")
            << QStringList() << true;
        QTest::newRow("chunked body meets the limit")
            << qint64(1) << Upload("big.bin", randomBytes(mebibyte, 4), true) << 200
            << savedBody(QStringLiteral("big.bin"))
            << logged("INFO", "200 (Nms) saved \"big.bin\" (1048576 bytes) from Pixel 8")
            << QStringList {QStringLiteral("big.bin")} << true;
        QTest::newRow("chunked body one byte over the limit")
            << qint64(1) << Upload("big.bin", randomBytes(mebibyte + 1, 5), true) << 413 << tooLarge
            << logged("WARN",
                      "413 (Nms) upload \"big.bin\" exceeded limit of 1048576 bytes mid-stream")
            << QStringList() << true;
        QTest::newRow("limit 0, empty body")
            << qint64(0) << Upload("empty.txt", QByteArray()) << 200
            << savedBody(QStringLiteral("empty.txt"))
            << logged("INFO", "200 (Nms) saved \"empty.txt\" (0 bytes) from Pixel 8")
            << QStringList {QStringLiteral("empty.txt")} << true;
        QTest::newRow("limit 0, empty chunked body")
            << qint64(0) << Upload("empty.txt", QByteArray(), true) << 200
            << savedBody(QStringLiteral("empty.txt"))
            << logged("INFO", "200 (Nms) saved \"empty.txt\" (0 bytes) from Pixel 8")
            << QStringList {QStringLiteral("empty.txt")} << true;
        QTest::newRow("limit 0, one byte declared")
            << qint64(0) << Upload("one.txt", "x") << 413 << tooLarge
            << logged("WARN", "413 (Nms) Content-Length 1 exceeds limit of 0 bytes")
            << QStringList() << true;
        QTest::newRow("limit 0, one byte chunked")
            << qint64(0) << Upload("one.txt", "x", true) << 413 << tooLarge
            << logged("WARN", "413 (Nms) upload \"one.txt\" exceeded limit of 0 bytes mid-stream")
            << QStringList() << true;
        // The setting is kept as typed: where its bytes would not fit in 64 bits there is no
        // limit, and a negative one takes only empty files.
        QTest::newRow("limit 8,796,093,022,208 MB, past the largest number of bytes")
            << qint64(8'796'093'022'208) << Upload("photo.jpg", randomBytes(300000, 13)) << 200
            << savedBody(QStringLiteral("photo.jpg"))
            << logged("INFO", "200 (Nms) saved \"photo.jpg\" (300000 bytes) from Pixel 8")
            << QStringList {QStringLiteral("photo.jpg")} << true;
        QTest::newRow("limit of the largest 64-bit number, chunked body")
            << std::numeric_limits<qint64>::max()
            << Upload("photo.jpg", randomBytes(300000, 14), true) << 200
            << savedBody(QStringLiteral("photo.jpg"))
            << logged("INFO", "200 (Nms) saved \"photo.jpg\" (300000 bytes) from Pixel 8")
            << QStringList {QStringLiteral("photo.jpg")} << true;
        QTest::newRow("negative limit, empty body")
            << qint64(-1) << Upload("empty.txt", QByteArray()) << 200
            << savedBody(QStringLiteral("empty.txt"))
            << logged("INFO", "200 (Nms) saved \"empty.txt\" (0 bytes) from Pixel 8")
            << QStringList {QStringLiteral("empty.txt")} << true;
        QTest::newRow("negative limit, one byte declared")
            << qint64(-1) << Upload("one.txt", "x") << 413 << tooLarge
            << logged("WARN", "413 (Nms) Content-Length 1 exceeds limit of 0 bytes")
            << QStringList() << true;
        QTest::newRow("most negative limit, one byte chunked")
            << std::numeric_limits<qint64>::min() << Upload("one.txt", "x", true) << 413 << tooLarge
            << logged("WARN", "413 (Nms) upload \"one.txt\" exceeded limit of 0 bytes mid-stream")
            << QStringList() << true;
        QTest::newRow("size checked before the name")
            << qint64(0) << Upload("%zz", "x") << 413 << tooLarge
            << logged("WARN", "413 (Nms) Content-Length 1 exceeds limit of 0 bytes")
            << QStringList() << true;
        // What a browser form or curl -F sends: the file wrapped in a boundary and part headers.
        const QByteArray form = "--xyz\r\nContent-Disposition: form-data; name=\"file\"; "
                                "filename=\"photo.jpg\"\r\n\r\njpeg bytes\r\n--xyz--\r\n";
        const QByteArray formRefused = "{\"error\":\"multipart/form-data is not supported: send "
                                       "the file itself as the body\"}";
        QTest::newRow("form upload")
            << qint64(1024) << Upload("photo.jpg", form).typed("multipart/form-data; boundary=xyz")
            << 415 << formRefused << logged("WARN", "415 (Nms) multipart/form-data body refused")
            << QStringList() << true;
        QTest::newRow("form upload, chunked, type in capitals")
            << qint64(1024)
            << Upload("photo.jpg", form, true).typed("Multipart/Form-Data ;boundary=xyz") << 415
            << formRefused << logged("WARN", "415 (Nms) multipart/form-data body refused")
            << QStringList() << true;
        QTest::newRow("form checked before the size")
            << qint64(0) << Upload("photo.jpg", form).typed("multipart/form-data; boundary=xyz")
            << 415 << formRefused << logged("WARN", "415 (Nms) multipart/form-data body refused")
            << QStringList() << true;
        QTest::newRow("another multipart type is a file like any other")
            << qint64(1024) << Upload("mail.eml", form).typed("multipart/mixed; boundary=xyz")
            << 200 << savedBody(QStringLiteral("mail.eml"))
            << logged("INFO", "200 (Nms) saved \"mail.eml\" (97 bytes) from Pixel 8")
            << QStringList {QStringLiteral("mail.eml")} << true;
        QTest::newRow("token checked before the phone")
            << qint64(1024)
            << Upload("photo.jpg", "hello")
                   .from(QByteArray("gone-phone-77"))
                   .authorizedBy("Bearer 00000000-0000-4000-8000-000000000000")
            << 401 << QByteArray("{\"error\":\"unauthorized\"}")
            << QStringLiteral("WARN POST /receive from 127.0.0.1 dev=gone-pho -> 401 (Nms) token "
                              "mismatch (client token does not match this Mac's token)")
            << QStringList() << false;
        QTest::newRow("removed phone")
            << qint64(1024) << Upload("photo.jpg", "hello").from(QByteArray("gone-phone-77")) << 403
            << QByteArray("{\"error\":\"device_removed\"}")
            << QStringLiteral("WARN POST /receive from 127.0.0.1 dev=gone-pho -> 403 (Nms) "
                              "device not in paired list (1 paired)")
            << QStringList() << false;
        QTest::newRow("wrong token")
            << qint64(1024)
            << Upload("photo.jpg", randomBytes(200000, 6))
                   .authorizedBy("Bearer 00000000-0000-4000-8000-000000000000")
            << 401 << QByteArray("{\"error\":\"unauthorized\"}")
            << logged("WARN",
                      "401 (Nms) token mismatch (client token does not match this "
                      "Mac's token)")
            << QStringList() << false;
        QTest::newRow("other scheme, chunked body")
            << qint64(1024)
            << Upload("photo.jpg", randomBytes(200000, 7), true).authorizedBy("Basic eDp5") << 401
            << QByteArray("{\"error\":\"unauthorized\"}")
            << logged("WARN", "401 (Nms) malformed Authorization header") << QStringList() << false;
        QTest::newRow("no token") << qint64(1024)
                                  << Upload("photo.jpg", "hello").authorizedBy(QByteArray()) << 401
                                  << QByteArray("{\"error\":\"unauthorized\"}")
                                  << logged("WARN", "401 (Nms) no Authorization header")
                                  << QStringList() << false;
    }
    void uploadOutcomes()
    {
        QFETCH(qint64, limitMB);
        QFETCH(Upload, upload);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, line);
        QFETCH(QStringList, files);
        QFETCH(bool, seen);
        ReceiveFixture fixture;
        fixture.pairing.setMaxFileSizeMB(limitMB);

        HttpsClient client(fixture.port());
        QVERIFY(client.connect());
        const HttpReply answer = fixture.send(client, upload);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body, reply);
        QCOMPARE(answer.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(fixture.lines(QStringLiteral("http")), QStringList {line});
        QCOMPARE(fixture.files(), files);
        QCOMPARE(fixture.besideDownloads(), QStringList {QStringLiteral("Downloads")});
        if (status == 200) {
            QCOMPARE(sha256(fixture.content(files.first())), sha256(upload.body));
            QCOMPARE(fixture.records.size(), 1);
        } else {
            QVERIFY(fixture.records.isEmpty());
        }
        QCOMPARE(fixture.phoneLastSeen(),
                 seen ? std::optional<LocalDateTime>(fixture.clock.now()) : std::nullopt);
        // Every one of these answers comes after the whole body was read.
        QVERIFY(connectionStillServes(fixture, client));
    }

    // Taken names get a counter before the extension; nothing of the sent name is cleaned up,
    // and directory parts never take the file out of the download folder.
    void savedNames_data()
    {
        // "saved" holds the names the server must choose when the same header is sent again and
        // again: its length is the number of uploads, and entry 0 is the name while it is still
        // free.
        QTest::addColumn<std::optional<QByteArray>>("header");
        QTest::addColumn<QStringList>("saved");
        // Uses the header text itself as the row name, which is enough while it is short and
        // readable.
        const auto row = [](const char* header, const QStringList& saved) {
            QTest::addRow("%s", header) << std::optional<QByteArray>(header) << saved;
        };
        // The stand-by name is numbered like any other; having no extension, it gets the counter
        // at its end.
        QTest::newRow("no name header")
            << std::optional<QByteArray>()
            << QStringList {QStringLiteral("unnamed_file"), QStringLiteral("unnamed_file_2")};
        // The third upload gives photo_3 and not photo_2_2: the counter is always put on the name
        // as sent.
        row("photo.jpg",
            {QStringLiteral("photo.jpg"), QStringLiteral("photo_2.jpg"),
             QStringLiteral("photo_3.jpg")});
        // Only the part after the last dot counts as the extension, so the number lands between
        // "tar" and "gz".
        row("archive.tar.gz",
            {QStringLiteral("archive.tar.gz"), QStringLiteral("archive.tar_2.gz")});
        row("README", {QStringLiteral("README"), QStringLiteral("README_2")});
        row("ECO-606.pdf", {QStringLiteral("ECO-606.pdf"), QStringLiteral("ECO-606_2.pdf")});
        // The name is decoded before it is used: "%20" becomes a space. Parentheses already in the
        // name are not read as a counter.
        row("Report%20(2019).pdf",
            {QStringLiteral("Report (2019).pdf"), QStringLiteral("Report (2019)_2.pdf")});
        // A number that came with the name is part of the stem and is not counted up, hence
        // photo_2_2 and not photo_3.
        row("photo_2.jpg", {QStringLiteral("photo_2.jpg"), QStringLiteral("photo_2_2.jpg")});
        row("IMG.JPG", {QStringLiteral("IMG.JPG"), QStringLiteral("IMG_2.JPG")});
        // The last dot is the first character, so the stem is empty and everything is extension;
        // the counter goes in front.
        row(".profile", {QStringLiteral(".profile"), QStringLiteral("_2.profile")});
        // The extension is the dot alone, which therefore stays behind the counter.
        row("notes.", {QStringLiteral("notes."), QStringLiteral("notes_2.")});
        // The name of a cut-off upload's leftover, which the next start would delete.
        row(".x.tessaril-part",
            {QStringLiteral("x.tessaril-part"), QStringLiteral("x_2.tessaril-part")});
        // The escapes are UTF-8 bytes, two for each accented letter. This is also one of the rows
        // whose reply is not pure ASCII and so must name its charset.
        row("%C3%A9t%C3%A9.txt", {QStringLiteral("été.txt"), QStringLiteral("été_2.txt")});
        // Only the last path component is kept; the folders "a" and "b" are not created.
        row("a/b/c.txt", {QStringLiteral("c.txt"), QStringLiteral("c_2.txt")});
        row("../c.txt", {QStringLiteral("c.txt"), QStringLiteral("c_2.txt")});
        // Encoded slashes act like plain ones, so the directory part has to be cut off after
        // decoding. Done the other way round, "../../c.txt" would survive as a path.
        row("..%2F..%2Fc.txt", {QStringLiteral("c.txt")});
        row("%2Ftmp%2Fc.txt", {QStringLiteral("c.txt")});
        // The backslash does not separate directories here and stays in the name.
        row("a\\b.txt", {QStringLiteral("a\\b.txt")});
        // Decoded exactly once: "%25" gives a percent sign, which is not taken for the start of
        // another escape.
        row("100%25.txt", {QStringLiteral("100%.txt")});
        // Neighbours of the bidirectional controls are ordinary characters of names: a narrow
        // no-break space, and the joiner inside an emoji.
        row("a%E2%80%AFb.txt", {QStringLiteral("a\u202fb.txt"), QStringLiteral("a\u202fb_2.txt")});
        // Two emoji held together by U+200D. Dropping or refusing the joiner would split the
        // picture the sender sees as one character.
        row("%F0%9F%91%A9%E2%80%8D%F0%9F%91%A7.jpg",
            {QStringLiteral("\U0001F469\u200D\U0001F467.jpg"),
             QStringLiteral("\U0001F469\u200D\U0001F467_2.jpg")});
        // The folder itself and its parent exist under these names: the counter takes over.
        row(".", {QStringLiteral("_2."), QStringLiteral("_3.")});
        // Split at its last dot, ".." has the stem "." and the extension ".", so the counter gives
        // "._2.". For "." the stem is empty and the result is "_2.".
        row("..", {QStringLiteral("._2."), QStringLiteral("._3.")});
        // Cutting the directory part leaves "..", and the row below reaches the same name through
        // escapes. Both must be caught after decoding and cutting, not by looking at the header.
        row("x/..", {QStringLiteral("._2.")});
        row("%2E%2E", {QStringLiteral("._2.")});

        // Names longer than the folder takes (255 bytes) lose the end of their stem, on whole
        // characters, so that the number and the extension still fit.
        const auto named = [](const char* row, const QString& name, const QStringList& saved) {
            // Long names are given as text and encoded here, with a readable row name, since the
            // header itself would be hundreds of characters long.
            QTest::newRow(row) << std::optional<QByteArray>(QUrl::toPercentEncoding(name)) << saved;
        };
        // One byte per character, so the counts in the rows below can be added up directly as
        // bytes.
        const auto a = [](qsizetype count) {
            return QString(count, QLatin1Char('a'));
        };
        const auto e = [](qsizetype count) {
            return QString(count, QLatin1Char('e'));
        };
        // Three bytes in UTF-8 but a single QChar, so a limit counted in characters would let too
        // long a name through.
        const QString cjk(1, QChar(0x4e2d));
        // Four bytes in UTF-8 and two QChars. Cutting between the two would leave half a surrogate
        // pair.
        const QString emoji = QStringLiteral("\U0001F600");
        // 251 + 4 = 255 bytes fit unchanged. With "_2.txt" taking 6 bytes, the stem must shrink to
        // 249.
        named("255-byte name sent three times", a(251) + QStringLiteral(".txt"),
              {a(251) + QStringLiteral(".txt"), a(249) + QStringLiteral("_2.txt"),
               a(249) + QStringLiteral("_3.txt")});
        // 86 characters are 258 bytes. Beside ".pdf" there is room for 251, which holds 83 whole
        // characters (249 bytes) because 84 would need 252. Beside "_2.pdf" the room is 249, so
        // the same 83 fit exactly.
        named("86 CJK characters and .pdf", cjk.repeated(86) + QStringLiteral(".pdf"),
              {cjk.repeated(83) + QStringLiteral(".pdf"),
               cjk.repeated(83) + QStringLiteral("_2.pdf")});
        // With an empty stem there is nothing to shorten but the extension: 1 + 254 = 255 bytes.
        // The numbered name is cut further, 1 + 252 + 2 = 255, and here the counter comes last.
        named("one extension of 300 bytes", QLatin1Char('.') + e(299),
              {QLatin1Char('.') + e(254), QLatin1Char('.') + e(252) + QStringLiteral("_2")});
        // The extension alone exceeds the 255 bytes, so shortening the stem cannot help and the
        // name is cut at its end as a whole: 6 + 249 = 255, and with the counter 6 + 247 + 2 =
        // 255.
        named("extension with no room for the stem beside it", QStringLiteral("photo.") + e(260),
              {QStringLiteral("photo.") + e(249),
               QStringLiteral("photo.") + e(247) + QStringLiteral("_2")});
        // 249 + 2 + 4 = 255 fits. The counter leaves 249 bytes for the stem, so exactly the
        // two-byte letter goes.
        named("255 bytes ending in a 2-byte character", a(249) + QStringLiteral("\u00e9.txt"),
              {a(249) + QStringLiteral("\u00e9.txt"), a(249) + QStringLiteral("_2.txt")});
        // 248 + 3 + 4 = 255 fits. The counter leaves 249 bytes, one more than the letters need,
        // but that byte would hold only a third of the last character, so the name ends up at 254
        // bytes.
        named("255 bytes ending in a 3-byte character", a(248) + cjk + QStringLiteral(".txt"),
              {a(248) + cjk + QStringLiteral(".txt"), a(248) + QStringLiteral("_2.txt")});
        // 247 + 4 + 4 = 255 fits. Of the 249 bytes left beside the counter two stay unused, since
        // the emoji needs four and is dropped whole.
        named("255 bytes ending in a surrogate pair", a(247) + emoji + QStringLiteral(".txt"),
              {a(247) + emoji + QStringLiteral(".txt"), a(247) + QStringLiteral("_2.txt")});
        // 64 emoji are 256 bytes. 62 of them take 248, and a 63rd would need 252 where ".txt"
        // leaves 251. The counter leaves 249, which still holds the same 62.
        named("surrogate pairs cut at the limit", emoji.repeated(64) + QStringLiteral(".txt"),
              {emoji.repeated(62) + QStringLiteral(".txt"),
               emoji.repeated(62) + QStringLiteral("_2.txt")});
    }
    // Sends the header once for each expected name to a single server, so that every upload meets
    // the files of the earlier ones. Reply, record and folder must agree on the chosen name.
    void savedNames()
    {
        QFETCH(std::optional<QByteArray>, header);
        QFETCH(QStringList, saved);
        ReceiveFixture fixture;
        QList<QByteArray> bodies;
        for (qsizetype i = 0; i < saved.size(); ++i) {
            // Every body has its own length and content, so a file that was written over or mixed
            // up with another is noticed in the last loop.
            bodies << randomBytes(1000 + i, static_cast<quint32>(i));
            const HttpReply reply = fixture.send(Upload(header, bodies.last()));
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.body, savedBody(saved.at(i)));
            // The charset is expected only when the reply holds a byte above 0x7F, that is, when
            // the saved name is not pure ASCII.
            const bool ascii = std::all_of(reply.body.begin(), reply.body.end(),
                                           [](char c) { return static_cast<uchar>(c) < 0x80; });
            QCOMPARE(reply.header("Content-Type"),
                     QByteArray(ascii ? "application/json" : "application/json; charset=utf-8"));
            // The record is expected to be there by the time the reply has been read.
            QCOMPARE(fixture.records.at(i).filename, saved.at(i));
            QCOMPARE(fixture.records.at(i).savedPath,
                     fixture.downloads + QLatin1Char('/') + saved.at(i));
        }
        // The row lists names in the order they are handed out, which need not be the sorted one:
        // the numbered forms of the 255-byte name sort before the plain one, because "_" comes
        // before "a".
        QStringList sorted = saved;
        sorted.sort();
        QCOMPARE(fixture.files(), sorted);
        // Read only after the last upload, because a later upload could have changed a file that
        // was right at first.
        for (qsizetype i = 0; i < saved.size(); ++i)
            QCOMPARE(fixture.content(saved.at(i)), bodies.at(i));
        QCOMPARE(fixture.besideDownloads(), QStringList {QStringLiteral("Downloads")});
    }

    // A name the server cannot decode is a request it cannot handle: the phone learns nothing
    // more than "Internal Server Error", and nothing is created.
    void undecodableNameFailsUncaught_data()
    {
        // These rows are refused for the encoding alone; names that decode but hold a forbidden
        // character have a test of their own below.
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("lone percent") << QByteArray("50%.txt");
        QTest::newRow("percent at the end") << QByteArray("photo%");
        // An escape needs two hex digits; here the text ends after the first.
        QTest::newRow("one hex digit at the end") << QByteArray("photo%4");
        QTest::newRow("no hex digits") << QByteArray("%zz.txt");
        // C3 opens a two-byte sequence, but 28 is a plain parenthesis and not a continuation byte.
        QTest::newRow("bytes that are not UTF-8") << QByteArray("%C3%28.txt");
        QTest::newRow("UTF-8 cut short") << QByteArray("caf%C3");
        // The three bytes spell U+D800, one half of a surrogate pair, which UTF-8 does not permit.
        QTest::newRow("encoded surrogate") << QByteArray("%ED%A0%80.txt");
        // The bytes would be valid UTF-8, but the server takes only the percent-encoded form.
        QTest::newRow("raw UTF-8 without encoding") << QByteArray("\xc3\xa9t\xc3\xa9.txt");
    }
    // The body is a complete upload of its own, so a server that kept the connection and read on
    // would save a second file and log a second line. ignoreMessage also works as a check: the
    // test fails if the expected warning does not come.
    void undecodableNameFailsUncaught()
    {
        QFETCH(QByteArray, header);
        ReceiveFixture fixture;
        // The server layer's own diagnostic of the failure.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                 "^HTTPS handler for POST /receive failed: URI malformed: ")));
        HttpsClient client(fixture.port());
        QVERIFY(client.connect());
        const HttpReply reply = fixture.send(client, Upload(header, fixture.smuggledRequest()));
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.body, QByteArray("Internal Server Error"));
        // The body was not consumed as part of this upload, so closing is the only way to keep it
        // from being read as the next request.
        QVERIFY(client.waitForClose());
        const QStringList lines = fixture.lines(QStringLiteral("http"));
        QCOMPARE(lines.size(), 1);
        // Only the beginning is compared, because what follows "URI malformed" is not settled by
        // this test.
        QVERIFY2(lines.first().startsWith(QStringLiteral(
                     "ERROR POST /receive from 127.0.0.1 dev=3f9a2c71 -> 500 (Nms) uncaught: URI "
                     "malformed")),
                 qPrintable(lines.first()));
        QVERIFY(fixture.files().isEmpty());
        QVERIFY(fixture.records.isEmpty());
        // The phone was seen before its name was looked at.
        QCOMPARE(fixture.phoneLastSeen(), std::optional<LocalDateTime>(fixture.clock.now()));
    }

    // A control character, or a bidirectional one, never reaches the file system. The body is
    // left unread, so the connection must close: its bytes, here a whole request, are never
    // served.
    void controlCharacterInNameCreatesNothing_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("logged");
        // A name made of nothing but NUL is still a name that holds a control character: it gives
        // this 500, not the 400 for an empty name.
        QTest::newRow("only NUL") << QByteArray("%00") << QStringLiteral("\\x00");
        QTest::newRow("NUL inside") << QByteArray("a%00b.txt") << QStringLiteral("a\\x00b.txt");
        // A C string ends at the NUL, so passed on to the system unchecked this would have become
        // "photo.jpg" and hidden the rest.
        QTest::newRow("NUL after a safe name")
            << QByteArray("photo.jpg%00.sh") << QStringLiteral("photo.jpg\\x00.sh");
        QTest::newRow("line break") << QByteArray("a%0Ab.txt") << QStringLiteral("a\\nb.txt");
        QTest::newRow("carriage return") << QByteArray("a%0D.txt") << QStringLiteral("a\\r.txt");
        QTest::newRow("tab") << QByteArray("a%09b.txt") << QStringLiteral("a\\tb.txt");
        // Starts a terminal colour sequence. Only the escape character is replaced in the log; the
        // harmless "[31m" after it stays readable.
        QTest::newRow("escape") << QByteArray("%1B%5B31m.txt") << QStringLiteral("\\x1b[31m.txt");
        QTest::newRow("delete") << QByteArray("a%7F.txt") << QStringLiteral("a\\x7f.txt");
        // C2 85 is the UTF-8 form of U+0085. The log shows the decoded character, not its two
        // bytes.
        QTest::newRow("C1 next line") << QByteArray("a%C2%85.txt") << QStringLiteral("a\\x85.txt");
        // Invisible, they turn the text around them: this one is a program that displays as
        // "invexe.jpg".
        QTest::newRow("right-to-left override")
            << QByteArray("inv%E2%80%AEgpj.exe") << QStringLiteral("inv\\u202egpj.exe");
        QTest::newRow("arabic letter mark")
            << QByteArray("a%D8%9Cb.txt") << QStringLiteral("a\\u061cb.txt");
        QTest::newRow("left-to-right mark")
            << QByteArray("%E2%80%8Ea.txt") << QStringLiteral("\\u200ea.txt");
        QTest::newRow("right-to-left mark")
            << QByteArray("a%E2%80%8F.txt") << QStringLiteral("a\\u200f.txt");
        QTest::newRow("left-to-right embedding")
            << QByteArray("%E2%80%AAa.txt") << QStringLiteral("\\u202aa.txt");
        QTest::newRow("left-to-right isolate")
            << QByteArray("a%E2%81%A6b.txt") << QStringLiteral("a\\u2066b.txt");
        QTest::newRow("pop directional isolate")
            << QByteArray("a%E2%81%A9.txt") << QStringLiteral("a\\u2069.txt");
    }
    // Unlike an undecodable name, this failure is handled: the phone gets a JSON reply with the
    // reason, the log line says "receive ... failed", and the reply announces that the connection
    // closes.
    void controlCharacterInNameCreatesNothing()
    {
        QFETCH(QByteArray, header);
        QFETCH(QString, logged);
        ReceiveFixture fixture;
        HttpsClient client(fixture.port());
        QVERIFY(client.connect());
        const HttpReply reply = fixture.send(client, Upload(header, fixture.smuggledRequest()));
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.body,
                 QByteArray("{\"error\":\"failed to process file: the file name holds a control "
                            "character\"}"));
        // The header tells the phone not to reuse the connection, and the next check makes sure
        // the server really ends it.
        QCOMPARE(reply.header("Connection"), QByteArray("close"));
        QVERIFY(client.waitForClose());
        QCOMPARE(fixture.lines(QStringLiteral("http")),
                 QStringList {QStringLiteral("ERROR POST /receive from 127.0.0.1 dev=3f9a2c71 -> "
                                             "500 (Nms) receive \"")
                              + logged
                              + QStringLiteral("\" failed: the file name holds a control "
                                               "character")});
        QVERIFY(fixture.files().isEmpty());
        // A name that was cut short or misread could also have landed next to the folder, so both
        // places are checked.
        QCOMPARE(fixture.besideDownloads(), QStringList {QStringLiteral("Downloads")});
        QVERIFY(fixture.records.isEmpty());
    }

    // Whatever already carries the name, or the hidden name the file is written under where it
    // is not made unnamed, a link (to a file, to nothing, outside the folder) or a folder, is
    // neither followed nor changed.
    void existingEntriesAreNeverFollowedOrTouched()
    {
        ReceiveFixture fixture;
        const QString outside = fixture.root.filePath(QStringLiteral("outside.txt"));
        const QString nowhere = fixture.root.filePath(QStringLiteral("nowhere.txt"));
        writeFile(outside, "keep me");
        const QDir downloads(fixture.downloads);
        const auto hidden = [](const char* name) -> QString {
            return QLatin1Char('.') + QLatin1String(name) + QStringLiteral(".tessaril-part");
        };
        for (const QString& name : {QStringLiteral("photo.jpg"), hidden("photo.jpg")})
            QVERIFY(QFile::link(outside, downloads.filePath(name)));
        for (const QString& name : {QStringLiteral("notes.txt"), hidden("notes.txt")})
            QVERIFY(QFile::link(nowhere, downloads.filePath(name)));
        QVERIFY(downloads.mkdir(QStringLiteral("report.pdf")));
        writeFile(downloads.filePath(QStringLiteral("report.pdf/inner.txt")), "inner");
        QVERIFY(downloads.mkdir(hidden("report.pdf")));
        writeFile(downloads.filePath(hidden("report.pdf") + QStringLiteral("/inner.txt")), "inner");

        for (const char* name : {"photo.jpg", "notes.txt", "report.pdf"}) {
            const HttpReply reply = fixture.send(Upload(name, QByteArray("new ") + name));
            QCOMPARE(reply.status, 200);
        }
        QCOMPARE(fixture.files(),
                 (QStringList {hidden("notes.txt"), hidden("photo.jpg"), hidden("report.pdf"),
                               QStringLiteral("notes.txt"), QStringLiteral("notes_2.txt"),
                               QStringLiteral("photo.jpg"), QStringLiteral("photo_2.jpg"),
                               QStringLiteral("report.pdf"), QStringLiteral("report_2.pdf")}));
        QCOMPARE(fixture.content(QStringLiteral("photo_2.jpg")), QByteArray("new photo.jpg"));
        QCOMPARE(fixture.content(QStringLiteral("notes_2.txt")), QByteArray("new notes.txt"));
        QCOMPARE(fixture.content(QStringLiteral("report_2.pdf")), QByteArray("new report.pdf"));
        QCOMPARE(readFile(outside), QByteArray("keep me"));
        QVERIFY(!QFileInfo::exists(nowhere));
        for (const QString& name : {QStringLiteral("photo.jpg"), hidden("photo.jpg")})
            QCOMPARE(QFileInfo(downloads.filePath(name)).symLinkTarget(), outside);
        for (const QString& name : {QStringLiteral("notes.txt"), hidden("notes.txt")})
            QCOMPARE(QFileInfo(downloads.filePath(name)).symLinkTarget(), nowhere);
        for (const QString& name : {QStringLiteral("report.pdf"), hidden("report.pdf")}) {
            QCOMPARE(QDir(downloads.filePath(name)).entryList(QDir::Files),
                     QStringList {QStringLiteral("inner.txt")});
            QCOMPARE(readFile(downloads.filePath(name + QStringLiteral("/inner.txt"))),
                     QByteArray("inner"));
        }
        QCOMPARE(fixture.besideDownloads(),
                 (QStringList {QStringLiteral("Downloads"), QStringLiteral("outside.txt")}));
    }

    // Exclusive creation decides the names while the bodies interleave on the event loop.
    void sixteenUploadsOfOneNameAtOnce()
    {
        ReceiveFixture fixture;
        constexpr int count = 16;
        std::vector<std::unique_ptr<HttpsClient>> clients;
        QList<QByteArray> bodies;
        // All connections are made before the first byte is sent, so that the uploads overlap
        // instead of running one after another during the handshakes. Lengths differ by one byte
        // each, which keeps every body distinct.
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<HttpsClient>(fixture.port()));
            QVERIFY(clients.back()->connect());
            bodies << randomBytes(300000 + i, static_cast<quint32>(100 + i));
        }
        // Everything is sent before any reply is read. Odd-numbered clients send chunks, so both
        // ways of reading a body compete for the same name.
        for (int i = 0; i < count; ++i)
            clients.at(i)->send(fixture.wire(Upload("photo.jpg", bodies.at(i), i % 2 == 1)));

        QSet<QString> names;
        for (int i = 0; i < count; ++i) {
            const HttpReply reply = clients.at(i)->read("POST", 30000);
            QCOMPARE(reply.status, 200);
            // Which client gets which number depends on the order of completion, so the name is
            // taken from the reply and only its uniqueness and content are checked.
            const QString name = QJsonDocument::fromJson(reply.body)
                                     .object()
                                     .value(QStringLiteral("filename"))
                                     .toString();
            QVERIFY2(!names.contains(name), qPrintable(name));
            names.insert(name);
            QCOMPARE(sha256(fixture.content(name)), sha256(bodies.at(i)));
        }
        // The names must come out without gaps: photo.jpg and photo_2.jpg to photo_16.jpg. Sorting
        // as text puts photo_10 before photo_2, as files() does.
        QStringList expected {QStringLiteral("photo.jpg")};
        for (int i = 2; i <= count; ++i)
            expected << QStringLiteral("photo_%1.jpg").arg(i);
        expected.sort();
        QCOMPARE(fixture.files(), expected);
        QCOMPARE(fixture.records.size(), count);
    }

    // A name is taken when an upload ends, not when it starts: an upload that started first but
    // ends last gets the numbered name.
    void namesGoInTheOrderUploadsFinish()
    {
        ReceiveFixture fixture;
        const QByteArray slow = randomBytes(600000, 21);
        const QByteArray quick = randomBytes(1000, 22);
        HttpsClient first(fixture.port());
        QVERIFY(first.connect());
        // The headers promise 600000 bytes and only half of them follow, so this upload cannot end
        // before the test wants it to.
        first.send(fixture.head(Upload("photo.jpg", slow)) + slow.left(300000));
        // Without this wait the second upload might reach the server first, and the test would
        // prove nothing about the order.
        QTRY_VERIFY_WITH_TIMEOUT(isWritingInto(fixture.downloads, 1), 20000);

        HttpsClient second(fixture.port());
        QVERIFY(second.connect());
        QCOMPARE(fixture.send(second, Upload("photo.jpg", quick)).body,
                 savedBody(QStringLiteral("photo.jpg")));
        // The rest is sent only after the quick upload has been answered, which fixes the order of
        // the two endings.
        first.send(slow.mid(300000));
        QCOMPARE(first.read("POST", 30000).body, savedBody(QStringLiteral("photo_2.jpg")));
        QCOMPARE(fixture.content(QStringLiteral("photo.jpg")), quick);
        QCOMPARE(fixture.content(QStringLiteral("photo_2.jpg")), slow);
    }

    // A phone whose connection breaks mid-upload leaves nothing behind.
    void brokenConnectionLeavesNoFile_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("stalls");
        QTest::addColumn<QString>("error");
        const QString closed
            = QStringLiteral("the client closed the connection before the end of the body");
        QTest::newRow("declared length, connection cut") << false << false << closed;
        QTest::newRow("chunked, connection cut") << true << false << closed;
        QTest::newRow("declared length, phone goes silent")
            << false << true << QStringLiteral("no body data arrived for 500 ms");
    }
    void brokenConnectionLeavesNoFile()
    {
        QFETCH(bool, chunked);
        QFETCH(bool, stalls);
        QFETCH(QString, error);
        ReceiveFixture fixture;
        if (stalls) {
            await(fixture.server.stop());
            fixture.server.limits.bodyStallTimeout = std::chrono::milliseconds(500);
            await(fixture.server.start());
        }
        const QByteArray body = randomBytes(2 * mebibyte, 7);
        const Upload upload {"cut.bin", body, chunked};
        HttpsClient client(fixture.port());
        QVERIFY(client.connect());
        client.send(fixture.head(upload)
                    + (chunked ? chunks(body.left(mebibyte)) : body.left(mebibyte)));
        QTRY_VERIFY_WITH_TIMEOUT(isWritingInto(fixture.downloads, 1), 20000);
        // A file still being written has no name, or only its hidden one: nothing in the folder
        // looks like it arrived.
        QCOMPARE(fixture.files(),
                 writesUnderHiddenNames() ? QStringList {QStringLiteral(".cut.bin.tessaril-part")}
                                          : QStringList());
        if (stalls) {
            const HttpReply reply = client.read("POST", 20000);
            QCOMPARE(reply.status, 500);
            QCOMPARE(reply.body, "{\"error\":\"failed to process file: " + error.toUtf8() + "\"}");
        } else {
            client.socket().abort();
        }

        QTRY_COMPARE_WITH_TIMEOUT(fixture.lines(QStringLiteral("http")).size(), 1, 20000);
        QCOMPARE(fixture.lines(QStringLiteral("http")).constFirst(),
                 QStringLiteral("ERROR POST /receive from 127.0.0.1 dev=3f9a2c71 -> 500 (Nms) "
                                "receive \"cut.bin\" failed: ")
                     + error);
        QVERIFY(fixture.files().isEmpty());
        QVERIFY(fixture.records.isEmpty());
    }

    // A large file goes to the disk while it arrives, in parts handed to a worker: what is
    // saved is the phone's bytes, and one cut off midway leaves neither a file nor an open
    // descriptor behind once the worker is done with its part. The portable build writes
    // nothing behind, and the same must hold there.
    void largeUploadsGoToTheDiskAsTheyArrive_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("cut");
        QTest::newRow("declared length") << false << false;
        QTest::newRow("chunked") << true << false;
        QTest::newRow("cut off after 24 MiB") << false << true;
    }
    void largeUploadsGoToTheDiskAsTheyArrive()
    {
        QFETCH(bool, chunked);
        QFETCH(bool, cut);
        ReceiveFixture fixture;
        const QByteArray body = randomBytes(40 * mebibyte, 11);
        const Upload upload {"video.mp4", body, chunked};
        if (!cut) {
            const HttpReply reply = fixture.send(upload);
            QCOMPARE(reply.status, 200);
            QCOMPARE(fixture.content(QStringLiteral("video.mp4")), body);
        } else {
            HttpsClient client(fixture.port());
            QVERIFY(client.connect());
            client.send(fixture.head(upload) + body.left(24 * mebibyte));
            QTRY_VERIFY_WITH_TIMEOUT(
                filesBeingWritten(fixture.downloads) == QList<qint64> {24 * mebibyte}, 20000);
            client.socket().abort();
            QTRY_COMPARE_WITH_TIMEOUT(fixture.lines(QStringLiteral("http")).size(), 1, 20000);
            QVERIFY(fixture.files().isEmpty());
        }
        QTRY_VERIFY_WITH_TIMEOUT(filesBeingWritten(fixture.downloads).isEmpty(), 5000);
    }

    // A failure after the file exists removes it and tells the phone why; no listener hears of
    // the file.
    void failureAfterTheFileExistsRemovesIt()
    {
        ReceiveFixture fixture;
        const QByteArray body = randomBytes(400000, 8);
        const Upload upload {"photo.jpg", body, true};
        HttpsClient client(fixture.port());
        QVERIFY(client.connect());
        client.send(fixture.head(upload) + chunks(body.left(200000)));
        QTRY_VERIFY_WITH_TIMEOUT(isWritingInto(fixture.downloads, 1), 20000);
        // The registry is unreadable when the sender is looked up.
        fixture.pairing.settings().setValue(settingKeys::pairedDevices, QStringLiteral("{broken"));
        client.send(chunks(body.mid(200000)) + lastChunk);
        const HttpReply reply = client.read("POST", 20000);

        QCOMPARE(reply.status, 500);
        const QString prefix = QStringLiteral("failed to process file: ");
        const QString answered = QJsonDocument::fromJson(reply.body)
                                     .object()
                                     .value(QStringLiteral("error"))
                                     .toString();
        QVERIFY2(answered.startsWith(prefix), reply.body.constData());
        const QString error = answered.mid(prefix.size());
        QVERIFY(!error.isEmpty());
        QCOMPARE(fixture.lines(QStringLiteral("http")),
                 QStringList {QStringLiteral("ERROR POST /receive from 127.0.0.1 dev=3f9a2c71 -> "
                                             "500 (Nms) receive \"photo.jpg\" failed: ")
                              + error});
        QVERIFY(fixture.files().isEmpty());
        QVERIFY(fixture.records.isEmpty());
    }

    // A configured folder that does not exist is an error: it is not created, and the upload does
    // not fall back to another place.
    void missingDownloadFolderFails()
    {
        ReceiveFixture fixture;
        const QString missing = fixture.root.filePath(QStringLiteral("gone"));
        fixture.pairing.setDownloadPath(missing);
        HttpsClient client(fixture.port());
        QVERIFY(client.connect());
        const HttpReply reply = fixture.send(client, Upload("photo.jpg", randomBytes(100000, 9)));
        QCOMPARE(reply.status, 500);
        // The phone learns the file's name, never where this desktop keeps its files.
        QCOMPARE(reply.body,
                 QByteArray("{\"error\":\"failed to process file: cannot create photo.jpg: No "
                            "such file or directory\"}"));
        // The log is for the owner of this desktop and gives the full path, whereas the reply
        // above holds only the file name.
        QCOMPARE(fixture.lines(QStringLiteral("http")),
                 QStringList {QStringLiteral("ERROR POST /receive from 127.0.0.1 dev=3f9a2c71 -> "
                                             "500 (Nms) receive \"photo.jpg\" failed: cannot "
                                             "create ")
                              + missing + QStringLiteral("/photo.jpg: No such file or directory")});
        QVERIFY(client.waitForClose());
        QCOMPARE(fixture.besideDownloads(), QStringList {QStringLiteral("Downloads")});
        QVERIFY(fixture.records.isEmpty());
    }

    // Without a download folder setting the files go to the folder the desktop names for
    // downloads, ~/Downloads where it names none; the folder is made when it is missing.
    void defaultDownloadFolder_data()
    {
        QTest::addColumn<QString>("named");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("folder");
        QTest::newRow("~/Downloads, there") << QString() << true << QStringLiteral("Downloads");
        QTest::newRow("~/Downloads, missing") << QString() << false << QStringLiteral("Downloads");
        QTest::newRow("French desktop, missing") << QStringLiteral("$HOME/Téléchargements") << false
                                                 << QStringLiteral("Téléchargements");
        QTest::newRow("a folder deeper down, missing")
            << QStringLiteral("$HOME/Files/Incoming") << false << QStringLiteral("Files/Incoming");
    }
    void defaultDownloadFolder()
    {
        QFETCH(QString, named);
        QFETCH(bool, exists);
        QFETCH(QString, folder);
        QTemporaryDir home;
        const HomeFolder homeFolder(home.path(), named);
        const QString downloads = home.filePath(folder);
        if (exists)
            QVERIFY(QDir().mkpath(downloads));
        ReceiveFixture fixture;
        fixture.pairing.setDownloadPath(QString());

        QCOMPARE(fixture.send(Upload("photo.jpg", "home")).status, 200);
        QCOMPARE(readFile(downloads + QStringLiteral("/photo.jpg")), QByteArray("home"));
        if (exists)
            return;
        // Each folder made is the user's to write and everyone's to read, as mkdir -p makes it.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        for (QString made = downloads; made != home.path(); made = QFileInfo(made).path()) {
            struct stat status = {};
            QCOMPARE(::stat(QFile::encodeName(made).constData(), &status), 0);
            QCOMPARE(status.st_mode & 07777, 0755 & ~mask);
        }
        QCOMPARE(fixture.lines(QStringLiteral("server")).filter(QStringLiteral("download folder")),
                 QStringList {QStringLiteral("INFO Created the download folder ") + downloads});
    }

    // A write that fails part way (here the file size limit of the process, as a full disk
    // would) leaves no partial file.
    void failedWriteRemovesThePartialFile()
    {
        ReceiveFixture fixture;
        // Declared outside the block so that the reply can be checked after the size limit is
        // gone.
        HttpReply reply;
        {
            // The limit applies to the whole process, not just to the upload, so it is held no
            // longer than the request needs. 100000 bytes allowed against 300000 sent makes the
            // write fail after part of the file is on disk.
            const FileSizeLimit limit(100000);
            HttpsClient client(fixture.port());
            QVERIFY(client.connect());
            reply = fixture.send(client, Upload("photo.jpg", randomBytes(300000, 11)));
            QVERIFY(client.waitForClose());
        }
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.body,
                 QByteArray("{\"error\":\"failed to process file: cannot write photo.jpg: File "
                            "too large\"}"));
        QCOMPARE(fixture.lines(QStringLiteral("http")),
                 QStringList {QStringLiteral("ERROR POST /receive from 127.0.0.1 dev=3f9a2c71 -> "
                                             "500 (Nms) receive \"photo.jpg\" failed: cannot "
                                             "write ")
                              + fixture.downloads + QStringLiteral("/photo.jpg: File too large")});
        QVERIFY(fixture.files().isEmpty());
        QVERIFY(fixture.records.isEmpty());
    }

    // Quitting while a phone is still sending: the upload is cut and its file removed.
    void stoppingTheServerMidUploadLeavesNoFile()
    {
        ReceiveFixture fixture;
        await(fixture.server.stop());
        // Assigned between stop() and start() like the other limits. The phone never sends the
        // second half of its body, so a long grace period would only be waited out.
        fixture.server.limits.closeGrace = std::chrono::milliseconds(300);
        await(fixture.server.start());
        const QByteArray body = randomBytes(2 * mebibyte, 12);
        const Upload upload("cut.bin", body);
        HttpsClient client(fixture.port());
        QVERIFY(client.connect());
        client.send(fixture.head(upload) + body.left(mebibyte));
        QTRY_VERIFY_WITH_TIMEOUT(isWritingInto(fixture.downloads, 1), 20000);
        // The checks below run without any polling: removing the file and writing the log line
        // must be finished by the time stop() is.
        await(fixture.server.stop());
        QVERIFY(fixture.files().isEmpty());
        QCOMPARE(fixture.lines(QStringLiteral("http")),
                 QStringList {QStringLiteral("ERROR POST /receive from 127.0.0.1 dev=3f9a2c71 -> "
                                             "500 (Nms) receive \"cut.bin\" failed: the server "
                                             "closed the connection")});
        QVERIFY(fixture.records.isEmpty());
    }

    // Who sent the file, as far as the registry knows, and when.
    void recordDescribesTheSavedFile_data()
    {
        QTest::addColumn<bool>("namesItself");
        QTest::addColumn<QString>("tabletAddress");
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<QString>("deviceName");
        QTest::addColumn<QString>("line");
        // The tablet is registered at the sender's address, yet the identifier wins. The differing
        // address of the phone is noted in the same log line.
        QTest::newRow("sender named by its identifier")
            << true << QStringLiteral("127.0.0.1") << phoneId << QStringLiteral("Pixel 8")
            << QStringLiteral("INFO POST /receive from 127.0.0.1 dev=3f9a2c71 -> 200 (Nms) device "
                              "IP changed 10.0.0.9 -> 127.0.0.1 saved \"photo.jpg\" (6 bytes) "
                              "from Pixel 8");
        QTest::newRow("sender found by its address")
            << false << QStringLiteral("127.0.0.1") << QStringLiteral("tablet-2")
            << QStringLiteral("Kitchen tablet")
            << QStringLiteral("INFO POST /receive from 127.0.0.1 -> 200 (Nms) saved \"photo.jpg\" "
                              "(6 bytes) from Kitchen tablet");
        QTest::newRow("no sender")
            << false << QStringLiteral("10.0.0.7") << QStringLiteral("unknown")
            << QStringLiteral("Unknown Device")
            << QStringLiteral("INFO POST /receive from 127.0.0.1 -> 200 (Nms) saved \"photo.jpg\" "
                              "(6 bytes) from unknown device");
    }
    void recordDescribesTheSavedFile()
    {
        QFETCH(bool, namesItself);
        QFETCH(QString, tabletAddress);
        QFETCH(QString, deviceId);
        QFETCH(QString, deviceName);
        QFETCH(QString, line);
        ReceiveFixture fixture;
        // Milliseconds 589 and the 793 handed over below are both nonzero, so a record identifier
        // that loses either part is noticed.
        const QDateTime moment(QDate(2025, 3, 14), QTime(9, 26, 53, 589));
        fixture.clock.set(LocalDateTime(moment, 793));
        fixture.pairing.savePairedDevices(
            {PairedDevice {phoneId, QStringLiteral("Pixel 8"), 0, QStringLiteral("10.0.0.9"),
                           std::nullopt},
             PairedDevice {QStringLiteral("tablet-2"), QStringLiteral("Kitchen tablet"), 0,
                           tabletAddress, std::nullopt}});
        QByteArray seenOnDisk;
        // Runs after the fixture's own handler because Qt calls the slots of a signal in the order
        // they were connected, so the last record is the one being announced now.
        QObject::connect(&fixture.server, &ServerService::fileReceived, &fixture.server,
                         [&](const TransferRecord&) {
                             seenOnDisk = readFile(fixture.records.last().savedPath);
                         });
        const HttpReply reply = fixture.send(
            Upload("photo.jpg", "photo!")
                .from(namesItself ? std::optional<QByteArray>(phoneId.toUtf8()) : std::nullopt));
        QCOMPARE(reply.status, 200);
        QCOMPARE(fixture.records.size(), 1);
        const TransferRecord& record = fixture.records.constFirst();
        // Milliseconds times 1000 plus the remaining microseconds: the identifier is the time of
        // receipt and here ends in 589793.
        QCOMPARE(record.id, QString::number(moment.toMSecsSinceEpoch() * 1000 + 793));
        static const QRegularExpression sixteenDigits(QStringLiteral("^\\d{16}$"));
        QVERIFY(sixteenDigits.match(record.id).hasMatch());
        QCOMPARE(record.filename, QStringLiteral("photo.jpg"));
        QCOMPARE(record.fileSizeBytes, 6);
        QCOMPARE(record.deviceId, deviceId);
        QCOMPARE(record.deviceName, deviceName);
        QCOMPARE(record.receivedAt, fixture.clock.now());
        QCOMPARE(record.savedPath, fixture.downloads + QStringLiteral("/photo.jpg"));
        // The handler runs once the file is complete on disk.
        QCOMPARE(seenOnDisk, QByteArray("photo!"));
        QCOMPARE(fixture.lines(QStringLiteral("http")), QStringList {line});
    }

    // A phone that asks before sending its body is refused at once when the declared length
    // is too large; one within the limit is asked to go on.
    void expectContinue()
    {
        ReceiveFixture fixture;
        fixture.pairing.setMaxFileSizeMB(1);
        // Shared by both requests; each adds its own Content-Length to a copy.
        const Headers headers {{"Authorization", fixture.bearer()},
                               {"X-Device-Id", phoneId.toUtf8()},
                               {"X-Filename", "big.bin"},
                               {"Expect", "100-continue"}};

        // 2097152 bytes are twice the limit of 1 MB. No body is sent, so an answer here proves
        // that the server did not wait for one.
        HttpsClient refused(fixture.port());
        QVERIFY(refused.connect());
        refused.send(requestHead(
            "/receive",
            Headers(headers) << std::pair<QByteArray, QByteArray>("Content-Length", "2097152")));
        const HttpReply tooLarge = refused.read();
        QCOMPARE(tooLarge.status, 413);
        QCOMPARE(tooLarge.body, QByteArray("{\"error\":\"file too large\"}"));
        // The server cannot know whether the phone will still send the announced bytes, so it must
        // not read on from this connection.
        QVERIFY(refused.waitForClose());

        HttpsClient accepted(fixture.port());
        QVERIFY(accepted.connect());
        accepted.send(requestHead("/receive",
                                  Headers(headers)
                                      << std::pair<QByteArray, QByteArray>("Content-Length", "5")));
        // The interim 100 comes first and the body is held back until then; the final 200 is read
        // as a second reply.
        QCOMPARE(accepted.read().status, 100);
        accepted.send("hello");
        QCOMPARE(accepted.read("POST").status, 200);
        QCOMPARE(fixture.content(QStringLiteral("big.bin")), QByteArray("hello"));
        // The first line belongs to the refused request; the accepted upload is logged after it.
        QCOMPARE(fixture.lines(QStringLiteral("http")).constFirst(),
                 QStringLiteral("WARN POST /receive from 127.0.0.1 dev=3f9a2c71 -> 413 (Nms) "
                                "Content-Length 2097152 exceeds limit of 1048576 bytes"));
    }

    // Lengths no phone could send, declared against limits near the largest number: the limit
    // refuses what is over it, and past it the free space does. The phone waits for "100
    // Continue", so the refusal comes without a body.
    void declaredLengthAgainstTheLargestLimits_data()
    {
        // The length is kept as text because the largest one does not fit into a signed 64-bit
        // column.
        QTest::addColumn<qint64>("limitMB");
        QTest::addColumn<QByteArray>("length");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        // Stops before the number of free bytes, which differs from machine to machine.
        const auto overFree = [](const char* length) {
            return QStringLiteral("Content-Length %1 exceeds free space of ")
                .arg(QLatin1String(length));
        };
        // 8796093022207 MB times 1048576 is 9223372036853727232, the largest whole number of
        // megabytes that fits in 64 signed bits. One byte more must give 413.
        QTest::newRow("largest whole limit, one byte over it")
            << qint64(8'796'093'022'207) << QByteArray("9223372036853727233") << 413
            << QStringLiteral("Content-Length 9223372036853727233 exceeds limit of "
                              "9223372036853727232 bytes");
        // Meeting the limit exactly is allowed, so the next check, the one for free space, has to
        // answer with 507.
        QTest::newRow("largest whole limit, met")
            << qint64(8'796'093'022'207) << QByteArray("9223372036853727232") << 507
            << overFree("9223372036853727232");
        // One megabyte more gives 2 to the power of 63, which no longer fits, so there is no limit
        // and only the free space refuses.
        QTest::newRow("limit 8,796,093,022,208 MB, the largest 64-bit length")
            << qint64(8'796'093'022'208) << QByteArray("9223372036854775807") << 507
            << overFree("9223372036854775807");
        // 2 to the power of 64 minus 1 is the largest unsigned length. Read as a signed number it
        // would be -1 and pass for smaller than any limit.
        QTest::newRow("largest 64-bit limit, the largest unsigned length")
            << std::numeric_limits<qint64>::max() << QByteArray("18446744073709551615") << 507
            << overFree("18446744073709551615");
        // The product is exactly the lowest 64-bit number, so nothing overflows, but it must still
        // be treated as 0.
        QTest::newRow("negative limit")
            << qint64(-8'796'093'022'208) << QByteArray("1") << 413
            << QStringLiteral("Content-Length 1 exceeds limit of 0 bytes");
    }
    void declaredLengthAgainstTheLargestLimits()
    {
        QFETCH(qint64, limitMB);
        QFETCH(QByteArray, length);
        QFETCH(int, status);
        QFETCH(QString, reason);
        ReceiveFixture fixture;
        fixture.pairing.setMaxFileSizeMB(limitMB);
        HttpsClient client(fixture.port());
        QVERIFY(client.connect());
        // Written out by hand, because the fixture's headers always declare the real size of a
        // body.
        client.send(requestHead("/receive",
                                {{"Authorization", fixture.bearer()},
                                 {"X-Device-Id", phoneId.toUtf8()},
                                 {"X-Filename", "huge.bin"},
                                 {"Expect", "100-continue"},
                                 {"Content-Length", length}}));
        const HttpReply reply = client.read();
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.body,
                 QByteArray(status == 413 ? "{\"error\":\"file too large\"}"
                                          : "{\"error\":\"insufficient storage\"}"));
        const QStringList lines = fixture.lines(QStringLiteral("http"));
        QCOMPARE(lines.size(), 1);
        // Searched for inside the line because the 507 reasons go on with the number of free
        // bytes.
        QVERIFY2(lines.first().contains(QStringLiteral("-> %1 (Nms) ").arg(status) + reason),
                 qPrintable(lines.first()));
        QVERIFY(fixture.files().isEmpty());
    }

    // curl waits for "100 Continue" far longer than it is allowed to run here: it only finishes
    // because the refusal comes without waiting for the body.
    void curlAskingToContinueIsRefusedAtOnce()
    {
        ReceiveFixture fixture;
        fixture.pairing.setMaxFileSizeMB(1);
        // Lies beside the download folder, not in it, so the file to be sent does not show up in
        // files().
        const QString bodyPath = fixture.root.filePath(QStringLiteral("big.bin"));
        writeFile(bodyPath, randomBytes(3 * mebibyte, 10));
        // The header is given explicitly so that the wait does not depend on curl's own choice.
        // Curl would hold the body back for 120 seconds but must end after 20, so a server that
        // waited for the body would make it fail with a nonzero exit code. The outer 30000 ms
        // leave curl time to report that itself.
        const CurlResult curl = runCurl(
            {QStringLiteral("--max-time"), QStringLiteral("20"),
             QStringLiteral("--expect100-timeout"), QStringLiteral("120"), QStringLiteral("-H"),
             QStringLiteral("Expect: 100-continue"), QStringLiteral("-H"),
             QStringLiteral("Authorization: ") + QString::fromUtf8(fixture.bearer()),
             QStringLiteral("-H"), QStringLiteral("X-Filename: big.bin"),
             QStringLiteral("--data-binary"), QLatin1Char('@') + bodyPath,
             QStringLiteral("https://127.0.0.1:%1/receive").arg(fixture.port())},
            30000, testCertificate());
        QVERIFY(curl.finished);
        QVERIFY2(curl.exitCode == 0, curl.diagnostics.constData());
        QCOMPARE(curl.status, 413);
        QCOMPARE(curl.body, QByteArray("{\"error\":\"file too large\"}"));
        QVERIFY(fixture.files().isEmpty());
    }
};

// Provides an application object with an event loop, which the sockets need, but without a
// display. The include after it brings in the generated meta-object code, required because the
// test class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestReceiveEndpoint)
#include "test_receive_endpoint.moc"
