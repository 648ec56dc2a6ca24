// The server destroyed while requests are in flight, as when the program ends without waiting
// for them: nothing of the server runs afterwards, and an upload cut off leaves no file. Built
// with AddressSanitizer too (scripts/test), where any use of the destroyed server is reported.

#include "services/server_service.h"
#include "support/fault_folder.h"
#include "support/https_client.h"
#include "support/open_files.h"
#include "support/pairing_fixture.h"
#include "support/payload.h"
#include "support/tcp_queues.h"
#include "support/test_identity.h"
#include "support/wait.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace tessaril;
using namespace tessaril::test;

namespace {

struct InFlight : PairingFixture
{
    PairingService& pairing {start()};
    QString downloads = folder.file(QStringLiteral("Downloads"));
    FakeClock clock;
    std::unique_ptr<LogService> log = std::make_unique<LogService>(&clock);
    std::unique_ptr<ServerService> server = std::make_unique<ServerService>(
        pairing.settings(), pairing.tokens(), pairing.registry(), *log, folder, clock);
    std::unique_ptr<HttpsClient> client;

    InFlight()
    {
        installTestIdentity(folder);
        QDir().mkpath(downloads);
        pairing.setPort(0);
        pairing.setDownloadPath(downloads);
        server->bindAddress = QHostAddress::LocalHost;
        await(server->start());
        client = std::make_unique<HttpsClient>(static_cast<quint16>(*server->boundPort()));
    }

    // Sends a request head and the first part of its body; the rest never comes.
    bool sendPart(const QByteArray& target, const QByteArray& headers, qint64 length,
                  const QByteArray& part)
    {
        if (!client->connect())
            return false;
        client->send("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                     + pairing.token().toUtf8() + "\r\n" + headers
                     + "Content-Length: " + QByteArray::number(length) + "\r\n\r\n" + part);
        return true;
    }

    // The server and its log go; then the event loop runs what was queued for them, until the
    // phone sees its connection closed.
    bool destroyServer()
    {
        server.reset();
        log.reset();
        return client->waitForClose() && nextTurn();
    }
};

} // namespace

class TestServerLifetime : public QObject
{
    Q_OBJECT

private slots:
    void destroyedWithAnUploadInFlight()
    {
        InFlight fixture;
        QVERIFY(fixture.sendPart("/receive", "X-Filename: cut.bin\r\n", 4'000'000,
                                 randomBytes(300'000, 3)));
        QTRY_VERIFY_WITH_TIMEOUT(isWritingInto(fixture.downloads, 1), 10000);

        QVERIFY(fixture.destroyServer());
        QVERIFY(waitFor([&] { return filesBeingWritten(fixture.downloads).isEmpty(); }, 10000));
        QCOMPARE(QDir(fixture.downloads).entryList(QDir::Files | QDir::Hidden), QStringList());
        // The settings the handler worked with are still whole.
        QCOMPARE(fixture.pairing.getPairedDevices().size(), 0);
    }

    // The upload is whole and waits, on a worker thread, for a slow disk when the server goes:
    // the wait ends later, and what resumes then touches nothing of the server.
    void destroyedWhileAnUploadWaitsForTheDisk()
    {
        InFlight fixture;
        const QString source = fixture.folder.file(QStringLiteral("disk"));
        FaultFolder disk(source, fixture.downloads);
        if (!disk.isMounted())
            QSKIP(qPrintable(QStringLiteral("cannot mount the fault_fs file system: ")
                             + disk.error()));
        disk.holdFileSyncs(true);
        const QByteArray body = randomBytes(100'000, 4);
        QVERIFY(fixture.sendPart("/receive", "X-Filename: held.bin\r\n", body.size(), body));
        QVERIFY(disk.waitForJournal(QStringLiteral("fdatasync /.held.bin.tessaril-part")));

        QVERIFY(fixture.destroyServer());
        disk.holdFileSyncs(false);
        QTRY_COMPARE_WITH_TIMEOUT(
            QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList(), 10000);
    }

    void destroyedWithAPairingInFlight()
    {
        InFlight fixture;
        const QByteArray body = R"({"deviceId":"phone-1","deviceName":"Pixel 8"})";
        QVERIFY(fixture.sendPart("/pair", "Content-Type: application/json\r\n", body.size() + 10,
                                 body));
        // The handler is waiting for the ten bytes that never come.
        QVERIFY(waitFor([&] { return peerHasRead(fixture.client->socket()); }, 10000));

        QVERIFY(fixture.destroyServer());
        QCOMPARE(fixture.pairing.getPairedDevices().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestServerLifetime)
#include "test_server_lifetime.moc"
