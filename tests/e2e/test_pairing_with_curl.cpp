// Phones pairing with the real program at once, each with its own curl: a phone told it is paired
// is in the list the program keeps, even when the program is killed the moment the last answer
// arrived; a phone beyond the list's 500 devices is told so and kept out.

#include "support/https_client.h"
#include "support/pairing_fixture.h"
#include "support/phone.h"
#include "support/program.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>
#include <memory>

using namespace tessaril::test;

namespace {

// The port the program's last start listens on, from its log.
quint16 listeningPort(const Program& program)
{
    static const QRegularExpression listening(
        QStringLiteral("HTTPS server listening on port (\\d+)"));
    quint16 port = 0;
    for (const auto& match : listening.globalMatch(QString::fromUtf8(program.log())))
        port = static_cast<quint16>(match.captured(1).toUInt());
    return port;
}

// `count` phones an earlier run paired, as its settings file holds them.
QString earlierPhones(int count)
{
    QJsonArray devices;
    for (int i = 0; i < count; ++i)
        devices.append(QJsonObject {{QStringLiteral("id"), QStringLiteral("earlier-%1").arg(i)},
                                    {QStringLiteral("deviceName"), QStringLiteral("Phone")},
                                    {QStringLiteral("port"), 0},
                                    {QStringLiteral("lastKnownIP"), QJsonValue::Null},
                                    {QStringLiteral("lastSeen"), QJsonValue::Null}});
    return QString::fromUtf8(QJsonDocument(devices).toJson(QJsonDocument::Compact));
}

// The ids the settings file on the disk lists.
QStringList idsOnDisk(const Program& program)
{
    const QString text = PairingFixture::settingsFileHolds(program.settingsPath(),
                                                           QStringLiteral("paired_devices"))
                             .toString();
    QStringList ids;
    const QJsonArray devices = QJsonDocument::fromJson(text.toUtf8()).array();
    for (const auto& device : devices)
        ids << device.toObject().value(QStringLiteral("id")).toString();
    return ids;
}

} // namespace

class TestPairingWithCurl : public QObject
{
    Q_OBJECT

private slots:
    void answeredPairingsSurviveKill_data()
    {
        QTest::addColumn<int>("listed");
        QTest::addColumn<int>("pairing");
        QTest::addColumn<int>("answered");
        QTest::newRow("one phone") << 0 << 1 << 1;
        QTest::newRow("sixteen phones at once") << 0 << 16 << 16;
        QTest::newRow("sixteen phones at once, a long list before") << 400 << 16 << 16;
        QTest::newRow("sixteen phones at once, room for five") << 495 << 16 << 5;
    }
    // The phones' curls all start at once; the program is killed as soon as the last one has
    // its answer. The settings file then lists every phone that was told it is paired, the
    // others not, and the program started again knows the same phones.
    void answeredPairingsSurviveKill()
    {
        QFETCH(int, listed);
        QFETCH(int, pairing);
        QFETCH(int, answered);
        Program program;
        const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto firstPort = freePortRange(10);
        QVERIFY(firstPort);
        QVariantMap settings {
            {QStringLiteral("device_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
            {QStringLiteral("auth_token"), token},
            {QStringLiteral("server_port"), int(*firstPort)}};
        if (listed > 0)
            settings.insert(QStringLiteral("paired_devices"), earlierPhones(listed));
        QVERIFY(program.presetSettings(settings));
        QVERIFY(program.start());
        QVERIFY2(program.waitForLog("HTTPS server listening on port"), program.log().constData());
        const quint16 port = listeningPort(program);
        const QString work = program.home();

        std::vector<std::unique_ptr<QProcess>> curls;
        QStringList ids;
        for (int i = 0; i < pairing; ++i) {
            const QString id = QStringLiteral("phone-%1").arg(i);
            const Phone phone(work, port, token, id, program.certificate());
            auto curl = std::make_unique<QProcess>();
            curl->start(QStringLiteral("curl"),
                        curlTrustArguments(program.certificate())
                            + QStringList {QStringLiteral("-sS"), QStringLiteral("-o"),
                                           QStringLiteral("/dev/null"), QStringLiteral("-w"),
                                           QStringLiteral("%{http_code}")}
                            + phone.args(QStringLiteral("/pair"),
                                         {QStringLiteral("-H"),
                                          QStringLiteral("Content-Type: application/json"),
                                          QStringLiteral("--data-binary"),
                                          QStringLiteral("{\"deviceId\":\"%1\",\"deviceName\":"
                                                         "\"Pixel\"}")
                                              .arg(id)}));
            curls.push_back(std::move(curl));
            ids << id;
        }
        QStringList paired;
        int refused = 0;
        for (std::size_t i = 0; i < curls.size(); ++i) {
            QVERIFY(curls.at(i)->waitForFinished(40000));
            const QByteArray status = curls.at(i)->readAllStandardOutput();
            if (status == "200")
                paired << ids.at(static_cast<qsizetype>(i));
            else if (status == "409")
                ++refused;
            else
                QFAIL(status.constData());
        }
        QCOMPARE(program.stop(SIGKILL), -1);
        QCOMPARE(paired.size(), answered);
        QCOMPARE(refused, pairing - answered);

        const QStringList onDisk = idsOnDisk(program);
        QCOMPARE(onDisk.size(), listed + answered);
        for (const QString& id : std::as_const(ids))
            QVERIFY2(onDisk.contains(id) == paired.contains(id), qPrintable(id));

        // Started again, the program knows the paired phones and no other.
        QVERIFY(program.start());
        QVERIFY(QTest::qWaitFor(
            [&] { return program.log().count("HTTPS server listening on port") == 2; }, 15000));
        for (const QString& id : std::as_const(ids)) {
            const Phone phone(work, listeningPort(program), token, id, program.certificate());
            QCOMPARE(phone.ping().status, paired.contains(id) ? 200 : 403);
        }
        QCOMPARE(program.stop(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPairingWithCurl)
#include "test_pairing_with_curl.moc"
