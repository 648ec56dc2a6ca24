// The real program started on damaged files and on a desktop without its services: it starts,
// says in its log what it could not do, serves phones, and leaves whole files behind, even when
// it is killed while storing its history.

#include "support/https_client.h"
#include "support/program.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

using namespace tessaril::test;

namespace {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

const QByteArray earlierDeviceId = "0b0f8a52-6c1e-4d7b-9b53-1f2a3c4d5e6f";

// No session bus (so no keyring and no notification service), no system bus (so no Avahi), and
// the offscreen platform (so no tray). Both bus addresses point nowhere rather than being unset,
// and there is no display, so that nothing can autolaunch a bus behind the test.
void withoutDesktopServices(Program& program)
{
    QProcessEnvironment env = program.process().processEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/tessaril-test-session-bus"));
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/tessaril-test-system-bus"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    program.process().setProcessEnvironment(env);
}

quint16 listeningPort(const Program& program)
{
    static const QRegularExpression listening(
        QStringLiteral("HTTPS server listening on port (\\d+)"));
    const auto match = listening.match(QString::fromUtf8(program.log()));
    return match.hasMatch() ? static_cast<quint16>(match.captured(1).toUInt()) : 0;
}

// With no keyring the token is in the data folder, readable by this user only.
QByteArray bearer(const Program& program)
{
    const QDir data(program.dataFolder());
    const QStringList secrets = data.entryList({QStringLiteral("*.secret")}, QDir::Files);
    return secrets.isEmpty() ? QByteArray()
                             : "Bearer " + readFile(data.filePath(secrets.first())).trimmed();
}

QByteArray uploadRequest(const QByteArray& bearer, const QByteArray& name, const QByteArray& body)
{
    return "POST /receive HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer
        + "\r\nX-Filename: " + name + "\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body;
}

QByteArray validHistory(int count)
{
    QJsonArray records;
    for (int i = 0; i < count; ++i) {
        records.append(QJsonObject {
            {QStringLiteral("id"), QString::number(1704067200000000LL + i)},
            {QStringLiteral("filename"), QStringLiteral("earlier-%1.jpg").arg(i)},
            {QStringLiteral("fileSizeBytes"), 1000 + i},
            {QStringLiteral("deviceId"), QStringLiteral("unknown")},
            {QStringLiteral("deviceName"), QStringLiteral("Unknown Device")},
            {QStringLiteral("receivedAt"),
             QStringLiteral("2024-01-01T10:%1:00.000").arg(i % 60, 2, 10, QLatin1Char('0'))},
            {QStringLiteral("savedPath"), QStringLiteral("/nowhere/earlier-%1.jpg").arg(i)}});
    }
    return QJsonDocument(records).toJson(QJsonDocument::Compact);
}

// The history file as the program left it: a whole JSON array of whole records.
bool isWholeHistory(const QByteArray& content, QString& why)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        why = QStringLiteral("not a JSON array: ") + error.errorString();
        return false;
    }
    const QJsonArray records = document.array();
    for (const auto& record : records) {
        for (const char* member : {"id", "filename", "fileSizeBytes", "deviceId", "deviceName",
                                   "receivedAt", "savedPath"}) {
            if (!record.toObject().contains(QLatin1String(member))) {
                why = QStringLiteral("a record lacks ") + QLatin1String(member);
                return false;
            }
        }
    }
    return true;
}

} // namespace

class TestStartWithDamagedState : public QObject
{
    Q_OBJECT

private slots:
    // One damaged file at a time. The program starts and names what it could not read. A damaged
    // history is kept aside and replaced by a whole one with every record that could be read. A
    // damaged paired-device list is never overwritten:
    // requests that need it are answered 500 until someone repairs or removes it.
    void startsOnDamagedFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("logged");
        QTest::addColumn<bool>("registryReadable");
        const QByteArray settingsHead
            = "[General]\ndevice_id=" + earlierDeviceId + "\ndevice_name=Desk\n";
        const QString settings = QStringLiteral(".config/tessaril/tessaril.conf");
        const QString history = QStringLiteral(".local/share/tessaril/transfers.json");
        QTest::newRow("paired-device list that is not JSON")
            << settings << settingsHead + "paired_devices=[{\"id\":\"phone\",\"deviceName\n"
            << QByteArray("the paired-device list is not JSON") << false;
        QTest::newRow("paired-device list that is no list")
            << settings << settingsHead + "paired_devices=\"{\\\"id\\\":7}\"\n"
            << QByteArray("the paired-device list is not a JSON array") << false;
        QTest::newRow("history file cut off")
            << history << validHistory(20).left(900)
            << QByteArray("is damaged (not valid JSON): 4 records kept") << true;
        QTest::newRow("history file of binary noise")
            << history << QByteArray("\x00\xff\xfe{[\x01garbage", 14)
            << QByteArray("is damaged (not a JSON array): 0 records kept") << true;
        QTest::newRow("history file with records of the wrong shape")
            << history << QByteArray("[{\"id\":1},[],null]")
            << QByteArray("is damaged (entries that are no transfer records): 0 records kept, 3 "
                          "entries left out")
            << true;
        QTest::newRow("history file that is no list")
            << history << QByteArray("{\"records\":[]}")
            << QByteArray("is damaged (not a JSON array)") << true;
    }
    void startsOnDamagedFile()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, logged);
        QFETCH(bool, registryReadable);
        Program program;
        withoutDesktopServices(program);
        const QString path = program.home() + QLatin1Char('/') + file;
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(QDir().mkpath(program.home() + QStringLiteral("/Downloads")));
        writeFile(path, content);
        if (file.endsWith(QLatin1String(".conf"))) {
            // The settings of an earlier run without a keyring: its token is in the data folder.
            QVERIFY(QDir().mkpath(program.dataFolder()));
            writeFile(program.dataFolder() + QStringLiteral("/access-token-")
                          + QString::fromLatin1(earlierDeviceId) + QStringLiteral(".secret"),
                      "9c1e7a52-0b0f-4d7b-8b53-1f2a3c4d5e6f");
        }

        QVERIFY(program.start());
        QVERIFY2(program.waitForLog("HTTPS server listening"), program.log().constData());
        QVERIFY2(program.log().contains(logged), program.log().constData());

        const auto storedList = [&] {
            return QSettings(program.settingsPath(), QSettings::IniFormat)
                .value(QStringLiteral("paired_devices"));
        };
        const QVariant listBefore = storedList();

        const QByteArray token = bearer(program);
        QVERIFY(!token.isEmpty());
        // A connection of its own per request: a failed request closes its connection.
        const auto ask = [&](const QByteArray& method, const QByteArray& target,
                             const Headers& headers, const QByteArray& body = {}) {
            HttpsClient client(listeningPort(program));
            return client.request(method, target, headers, body).status;
        };
        const int expected = registryReadable ? 200 : 500;
        QCOMPARE(ask("GET", "/ping", {{"Authorization", token}}), expected);
        QCOMPARE(ask("POST", "/pair",
                     {{"Authorization", token}, {"Content-Type", "application/json"}},
                     R"({"deviceId":"phone-after-damage","deviceName":"Phone"})"),
                 expected);
        QCOMPARE(ask("POST", "/receive",
                     {{"Authorization", token}, {"X-Filename", "after-damage.txt"}},
                     "saved after the damage"),
                 expected);
        const QString saved = program.home() + QStringLiteral("/Downloads/after-damage.txt");
        QCOMPARE(QFile::exists(saved), registryReadable);

        QCOMPARE(program.stop(), 0);
        QString why;
        const QByteArray history
            = readFile(program.dataFolder() + QStringLiteral("/transfers.json"));
        if (registryReadable) {
            QVERIFY2(isWholeHistory(history, why), qPrintable(why));
            QVERIFY(history.contains("after-damage.txt"));
            // What the damaged file held is kept beside it.
            const QDir data(program.dataFolder());
            const QStringList kept = data.entryList({QStringLiteral("transfers.json.damaged-*")});
            QCOMPARE(kept.size(), 1);
            QCOMPARE(readFile(data.filePath(kept.first())), content);
        } else {
            QCOMPARE(storedList(), listBefore);
        }
        QVERIFY2(program.log().count("is damaged (") <= 1, program.log().constData());
    }

    // A settings file that QSettings cannot parse: it is kept whole next to where it was, the
    // log names both files, and the program starts as on a first run, with an identity that
    // phones can pair with.
    void damagedSettingsFileIsKeptAndTheProgramStartsAfresh()
    {
        Program program;
        withoutDesktopServices(program);
        const QByteArray damaged("\x00\x01[General\xff\nport=\x00\x02\n\n=\n[[[", 24);
        const QDir settingsFolder = QFileInfo(program.settingsPath()).dir();
        QVERIFY(settingsFolder.mkpath(QStringLiteral(".")));
        writeFile(program.settingsPath(), damaged);
        QVERIFY(program.start());
        QVERIFY2(program.waitForLog("HTTPS server listening"), program.log().constData());
        const QStringList kept
            = settingsFolder.entryList({QStringLiteral("tessaril.conf.damaged-*")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        const QString keptPath = settingsFolder.filePath(kept.first());
        const QString logged = QStringLiteral("The settings file ") + program.settingsPath()
            + QStringLiteral(" could not be read; it was kept as ") + keptPath
            + QStringLiteral(" and Tessaril starts with new settings");
        QVERIFY2(program.log().contains(logged.toUtf8()), program.log().constData());

        HttpsClient client(listeningPort(program));
        QVERIFY(client.connect());
        QCOMPARE(client.request("GET", "/ping", {{"Authorization", bearer(program)}}).status, 200);
        QCOMPARE(program.stop(), 0);
        QCOMPARE(readFile(keptPath), damaged);
        const QSettings fresh(program.settingsPath(), QSettings::NativeFormat);
        QCOMPARE(fresh.status(), QSettings::NoError);
        QCOMPARE(fresh.value(QStringLiteral("device_id")).toString().size(), 36);
    }

    // A desktop without keyring, Avahi, notification service or tray: the program starts, and
    // the log says, once each, what it does without them.
    void startsWithoutDesktopServices()
    {
        Program program;
        withoutDesktopServices(program);
        QVERIFY(QDir().mkpath(program.home() + QStringLiteral("/Downloads")));
        QVERIFY(program.start());
        QVERIFY2(program.waitForLog("HTTPS server listening"), program.log().constData());
        HttpsClient client(listeningPort(program));
        QVERIFY(client.connect());
        client.send(uploadRequest(bearer(program), "notify.txt", "a notification is due"));
        QCOMPARE(client.read("POST").status, 200);
        QVERIFY2(program.waitForLog("Could not show a desktop notification"),
                 program.log().constData());
        QCOMPARE(program.stop(), 0);

        const QByteArray log = program.log();
        for (const QByteArray& said : {QByteArray("Secure credential store unavailable"),
                                       QByteArray("Failed to advertise _tessaril._tcp"),
                                       QByteArray("No system tray available"),
                                       QByteArray("Could not show a desktop notification")})
            QVERIFY2(log.count(said) == 1, QByteArray(said + "\n" + log).constData());
    }

    // SIGKILL at moments spread over a burst of uploads (after the first, the eleventh, ... file
    // arrived), each of which stores the history: the history file is always a whole array, and
    // no temporary file is left in the data folder.
    void historyIsWholeAfterKill()
    {
        const QStringList expectedFiles {QStringLiteral("cert.pem"), QStringLiteral("key.pem"),
                                         QStringLiteral("tessaril.log"),
                                         QStringLiteral("transfers.json")};
        for (int round = 0; round < 6; ++round) {
            Program program;
            withoutDesktopServices(program);
            QVERIFY(QDir().mkpath(program.dataFolder()));
            QVERIFY(QDir().mkpath(program.home() + QStringLiteral("/Downloads")));
            // A full history makes every store write the most.
            writeFile(program.dataFolder() + QStringLiteral("/transfers.json"), validHistory(500));
            QVERIFY(program.start());
            QVERIFY2(program.waitForLog("HTTPS server listening"), program.log().constData());

            HttpsClient client(listeningPort(program));
            QVERIFY(client.connect());
            const QByteArray token = bearer(program);
            QByteArray burst;
            for (int i = 0; i < 60; ++i)
                burst += uploadRequest(token, "burst-" + QByteArray::number(i) + ".txt", "x");
            client.send(burst);
            const QString downloads = program.home() + QStringLiteral("/Downloads");
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return QDir(downloads).entryList(QDir::Files).size() > qsizetype(round) * 10;
                },
                30000));
            QCOMPARE(program.stop(SIGKILL), -1);

            QString why;
            const QByteArray history
                = readFile(program.dataFolder() + QStringLiteral("/transfers.json"));
            QVERIFY2(isWholeHistory(history, why),
                     qPrintable(QStringLiteral("round %1: ").arg(round) + why));
            QStringList files = QDir(program.dataFolder()).entryList(QDir::Files | QDir::Hidden);
            files.removeIf(
                [](const QString& name) { return name.endsWith(QLatin1String(".secret")); });
            QCOMPARE(files, expectedFiles);
        }
    }
};

QTEST_GUILESS_MAIN(TestStartWithDamagedState)
#include "test_start_with_damaged_state.moc"
