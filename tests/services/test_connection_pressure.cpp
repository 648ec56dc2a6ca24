// A paired phone still gets through while others hold hundreds of connections open: TLS
// connections that went idle after their handshake, and TCP connections that never start TLS,
// from another address or from the phone's own.

#include "support/payload.h"
#include "support/server_fixture.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace tessaril;
using namespace tessaril::test;

namespace {

const QString phoneId = QStringLiteral("3f9a2c71-1111-4222-8333-444455556666");
const QHostAddress phoneAddress(QStringLiteral("127.0.0.2"));

// Connections opened from one address and held: each is only closed by the server.
class Crowd
{
public:
    Crowd(quint16 port, const QHostAddress& from)
        : _port(port)
        , _from(from)
    {
    }

    // Opens `count` TLS connections that send nothing after their handshake, a few at a time:
    // a wave completes its handshakes before the next starts. Says how many completed.
    int openIdleTls(int count)
    {
        int handshakes = 0;
        for (int done = 0; done < count; done += wave) {
            std::vector<QSslSocket*> sockets;
            for (int i = done; i < std::min(count, done + wave); ++i) {
                auto socket = std::make_unique<QSslSocket>();
                socket->setPeerVerifyMode(QSslSocket::VerifyNone);
                if (!socket->bind(_from))
                    return handshakes;
                socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), _port);
                sockets.push_back(socket.get());
                _sockets.push_back(std::move(socket));
            }
            waitFor(
                [&] {
                    return std::all_of(sockets.begin(), sockets.end(), [](QSslSocket* socket) {
                        return socket->isEncrypted()
                            || socket->state() == QAbstractSocket::UnconnectedState;
                    });
                },
                10000);
            handshakes += static_cast<int>(std::count_if(
                sockets.begin(), sockets.end(), [](QSslSocket* s) { return s->isEncrypted(); }));
        }
        return handshakes;
    }

    // Opens `count` TCP connections that never send a byte, a few at a time so that the listen
    // backlog never overflows. Says how many were established.
    int openSilent(int count)
    {
        int established = 0;
        for (int done = 0; done < count; done += wave) {
            std::vector<QTcpSocket*> sockets;
            for (int i = done; i < std::min(count, done + wave); ++i) {
                auto socket = std::make_unique<QTcpSocket>();
                if (!socket->bind(_from))
                    return established;
                socket->connectToHost(QHostAddress::LocalHost, _port);
                sockets.push_back(socket.get());
                _sockets.push_back(std::move(socket));
            }
            waitFor(
                [&] {
                    return std::all_of(sockets.begin(), sockets.end(), [](QTcpSocket* socket) {
                        return socket->state() == QAbstractSocket::ConnectedState
                            || socket->state() == QAbstractSocket::UnconnectedState;
                    });
                },
                10000);
            established += static_cast<int>(
                std::count_if(sockets.begin(), sockets.end(), [](QTcpSocket* s) {
                    return s->state() == QAbstractSocket::ConnectedState;
                }));
        }
        return established;
    }

    // Connections the server has not closed (as far as this side has seen yet).
    int stillOpen() const
    {
        return static_cast<int>(std::count_if(_sockets.begin(), _sockets.end(), [](const auto& s) {
            return s->state() == QAbstractSocket::ConnectedState;
        }));
    }

private:
    static constexpr int wave = 16;

    quint16 _port;
    QHostAddress _from;
    std::vector<std::unique_ptr<QAbstractSocket>> _sockets;
};

} // namespace

class TestConnectionPressure : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Some hundreds of sockets on both ends in one process.
        rlimit files {};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &files), 0);
        files.rlim_cur = files.rlim_max;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &files), 0);
    }

    void pairedPhoneGetsThroughACrowd_data()
    {
        QTest::addColumn<QString>("crowdAddress");
        QTest::addColumn<int>("pingWithinMs");
        QTest::newRow("crowd on another address") << QStringLiteral("127.0.0.1") << 1000;
        QTest::newRow("crowd on the phone's address") << phoneAddress.toString() << 2000;
    }

    void pairedPhoneGetsThroughACrowd()
    {
        QFETCH(QString, crowdAddress);
        QFETCH(int, pingWithinMs);

        ServerFixture fixture;
        QTemporaryDir downloads;
        QVERIFY(downloads.isValid());
        fixture.pairing.setDownloadPath(downloads.path());
        fixture.pairing.savePairedDevices({PairedDevice {phoneId, QStringLiteral("Pixel 8"), 0,
                                                         phoneAddress.toString(), std::nullopt}});
        await(fixture.server.start());
        const int share = fixture.server.limits.maxConnectionsPerPeer;

        Crowd crowd(fixture.port(), QHostAddress(crowdAddress));
        QCOMPARE(crowd.openIdleTls(300), 300);
        QCOMPARE(crowd.openSilent(300), 300);
        // The server keeps the address's share of them, the ones that came last.
        QVERIFY2(waitFor([&] { return crowd.stillOpen() == share; }, 10000),
                 qPrintable(QString::number(crowd.stillOpen())));

        QElapsedTimer sincePing;
        sincePing.start();
        HttpsClient phone(fixture.port(), phoneAddress);
        const HttpReply pong = phone.request(
            "GET", "/ping",
            {{"Authorization", fixture.bearer()}, {"X-Device-Id", phoneId.toUtf8()}});
        const qint64 pingMs = sincePing.elapsed();
        QCOMPARE(pong.status, 200);
        QVERIFY2(pingMs < pingWithinMs, qPrintable(QStringLiteral("%1 ms").arg(pingMs)));

        const QByteArray content = randomBytes(1024 * 1024 + 17, 23);
        HttpsClient uploader(fixture.port(), phoneAddress);
        QVERIFY(uploader.connect());
        uploader.send("POST /receive HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: "
                      + fixture.bearer() + "\r\nX-Device-Id: " + phoneId.toUtf8()
                      + "\r\nX-Filename: crowded.bin\r\nContent-Length: "
                      + QByteArray::number(content.size()) + "\r\n\r\n" + content);
        const HttpReply saved = uploader.read("POST", 30000);
        QCOMPARE(saved.status, 200);
        QCOMPARE(saved.body, QByteArray("{\"success\":true,\"filename\":\"crowded.bin\"}"));
        QCOMPARE(readFile(downloads.filePath(QStringLiteral("crowded.bin"))), content);

        // The crowd never made a request, so the log tells only of the phone's two.
        const QStringList lines = fixture.lines(QStringLiteral("http"));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).startsWith(QStringLiteral("INFO GET /ping from 127.0.0.2 ")),
                 qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("INFO POST /receive from 127.0.0.2 ")),
                 qPrintable(lines.at(1)));
        QVERIFY(crowd.stillOpen() <= share);
    }
};

QTEST_GUILESS_MAIN(TestConnectionPressure)
#include "test_connection_pressure.moc"
