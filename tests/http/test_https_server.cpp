#include "http/errors.h"
#include "http/https_server.h"
#include "http/router.h"
#include "support/payload.h"
#include "support/tcp_queues.h"
#include "tls_fixture.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCipher>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using namespace tessaril::http;
using tessaril::test::CurlResult;
using tessaril::test::HttpReply;
using tessaril::test::HttpsClient;
using tessaril::test::nextTurn;
using tessaril::test::outlast;
using tessaril::test::peerHasRead;
using tessaril::test::randomBytes;
using tessaril::test::runCurl;
using tessaril::test::serverTlsConfiguration;
using tessaril::test::testCertificate;
using tessaril::test::waitFor;

namespace {

// What the handlers of the test routes saw.
struct Probe
{
    int requests = 0;
    int pings = 0;
    int heads = 0;
    QStringList bodyErrors;
    // Body pieces /turns had read when the event loop first took a turn during its upload.
    int piecesBeforeTurn = -1;
    // Requests to /hold wait until this is set.
    bool released = false;
    // Set when /slow has waited and answers.
    bool slowAnswered = false;
};

// Timeouts of about a second let the tests see them expire without long waits. Tests that need
// other values change a copy before the server is built.
ServerLimits testLimits()
{
    ServerLimits limits;
    // The padded head in the "head too large" row is over 8000 bytes and goes past this limit.
    limits.headLimit = 4096;
    limits.handshakeTimeout = 1000ms;
    limits.idleTimeout = 800ms;
    // bodyStallEndsTheRead expects this number in the error text, so the two change together.
    limits.bodyStallTimeout = 800ms;
    limits.maxConnections = 8;
    // This is also the bound for the largest chunk an upload handler may see: 262144 bytes.
    limits.readBufferSize = 256LL * 1024;
    limits.lingerTimeout = 1000ms;
    limits.closeGrace = 2000ms;
    return limits;
}

Response jsonOf(std::initializer_list<std::pair<const char*, nlohmann::ordered_json>> members)
{
    // ordered_json keeps the members in the order given. A name given twice would keep its last
    // value.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [name, value] : members)
        object[name] = value;
    return Response::json(200, object);
}

const QByteArray& largeAnswer()
{
    // Made once and then shared, so the handler sends the same bytes the test compares with, and
    // the reference stays valid for the whole run.
    static const QByteArray answer = randomBytes(7LL * 1024 * 1024, 5);
    return answer;
}

// The routes the tests talk to, behind a stage that counts every request reaching the pipeline.
Handler testRoutes(Probe& probe)
{
    Router router;
    router.add("GET", QStringLiteral("/ping"), [&probe](Request&) -> QCoro::Task<Response> {
        ++probe.pings;
        co_return Response::text(200, "pong");
    });
    router.add("HEAD", QStringLiteral("/ping"), [&probe](Request&) -> QCoro::Task<Response> {
        ++probe.heads;
        co_return Response::text(200, "pong");
    });
    // An answer far larger than the socket buffers, so that it is written as the client reads.
    router.add("GET", QStringLiteral("/large"), [](Request&) -> QCoro::Task<Response> {
        co_return Response::text(200, largeAnswer());
    });
    router.add("POST", QStringLiteral("/turns"), [&probe](Request& request) -> QCoro::Task<Response> {
        auto pieces = std::make_shared<int>(0);
        while (co_await request.readChunk()) {
            if (++*pieces == 1)
                QTimer::singleShot(0, QCoreApplication::instance(),
                                   [&probe, pieces] { probe.piecesBeforeTurn = *pieces; });
        }
        co_return Response::text(200, "read");
    });
    router.add("GET", QStringLiteral("/peer"), [](Request& request) -> QCoro::Task<Response> {
        co_return Response::text(200, request.peerAddress()->toString().toUtf8());
    });
    router.add("POST", QStringLiteral("/echo"), [](Request& request) -> QCoro::Task<Response> {
        co_return Response::text(200, co_await request.readAll(1024LL * 1024));
    });
    router.add("POST", QStringLiteral("/drain"), [](Request& request) -> QCoro::Task<Response> {
        co_await request.drain();
        co_return Response::text(200, "drained");
    });
    router.add("POST", QStringLiteral("/ignore"),
               [](Request&) -> QCoro::Task<Response> { co_return Response::text(200, "ignored"); });
    router.add("POST", QStringLiteral("/refuse"), [](Request& request) -> QCoro::Task<Response> {
        co_await request.drain();
        co_return Response::text(413, "Too large");
    });
    router.add("POST", QStringLiteral("/upload"),
               [&probe](Request& request) -> QCoro::Task<Response> {
                   QCryptographicHash sha256(QCryptographicHash::Sha256);
                   qint64 total = 0;
                   qint64 largestChunk = 0;
                   bool broken = false;
                   try {
                       while (std::optional<QByteArray> chunk = co_await request.readChunk()) {
                           sha256.addData(*chunk);
                           total += chunk->size();
                           largestChunk = std::max(largestChunk, chunk->size());
                       }
                   } catch (const ConnectionError& error) {
                       probe.bodyErrors << QString::fromUtf8(error.what());
                       broken = true;
                   }
                   if (broken)
                       co_return Response::text(408, "Request Timeout");
                   co_return jsonOf({{"sha256", sha256.result().toHex().toStdString()},
                                     {"bytes", total},
                                     {"largestChunk", largestChunk}});
               });
    const auto fail = [](Request&) -> QCoro::Task<Response> {
        throw std::runtime_error("disk on fire");
        co_return Response::text(200, "unreachable");
    };
    router.add("GET", QStringLiteral("/fail"), fail);
    router.add("POST", QStringLiteral("/fail"), fail);
    router.add("GET", QStringLiteral("/hold"), [&probe](Request&) -> QCoro::Task<Response> {
        while (!probe.released)
            co_await QCoro::sleepFor(10ms);
        co_return Response::text(200, "held");
    });
    // A header whose value would end the head early and add one of its own.
    router.add("GET", QStringLiteral("/forged"), [](Request&) -> QCoro::Task<Response> {
        Response answer = Response::text(200, "forged");
        answer.headers.append(std::pair<QByteArray, QByteArray>("X-Forged", "a\r\nSet-Cookie: b"));
        co_return answer;
    });
    router.add("GET", QStringLiteral("/odd"), [](Request&) -> QCoro::Task<Response> {
        co_return Response {99, {}, "odd"};
    });
    router.add("GET", QStringLiteral("/slow"), [&probe](Request&) -> QCoro::Task<Response> {
        co_await QCoro::sleepFor(300ms);
        probe.slowAnswered = true;
        co_return Response::text(200, "slow");
    });

    const Middleware count = [&probe](Request& request, const Handler& next) {
        ++probe.requests;
        return next(request);
    };
    return withMiddlewares({count}, router.handler());
}

struct TestServer
{
    explicit TestServer(const ServerLimits& limits = testLimits())
        : server(std::make_unique<HttpsServer>(serverTlsConfiguration(), testRoutes(probe), limits))
    {
        // Port 0 lets the system pick a free port, so tests do not collide; they ask the server
        // for the number afterwards.
        server->listen(QHostAddress::LocalHost, 0);
    }

    // Declared before the server, so it exists when the routes take their reference to it and is
    // destroyed only after the server.
    Probe probe;
    // A pointer, so that a test can destroy the server early while the probe lives on for handlers
    // that finish later.
    std::unique_ptr<HttpsServer> server;
};

// The warnings qWarning gives while it lives, caught instead of printed.
class CaughtWarnings
{
public:
    CaughtWarnings()
        : _previous(qInstallMessageHandler(&CaughtWarnings::_catch))
    {
        _lines = &lines;
    }
    ~CaughtWarnings()
    {
        qInstallMessageHandler(_previous);
        _lines = nullptr;
    }
    CaughtWarnings(const CaughtWarnings&) = delete;
    CaughtWarnings& operator=(const CaughtWarnings&) = delete;

    QStringList lines;

private:
    static void _catch(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtWarningMsg && _lines)
            _lines->append(message);
    }

    static inline QStringList* _lines = nullptr;
    QtMessageHandler _previous;
};

// Builds a complete HTTP/1.1 request. Content-Length is added for any body and for every POST,
// even an empty one: a POST with "hello" gets "Content-Length: 5". Extra headers are pasted in as
// they are, so each must bring its own line ending, or it would run into the line after it.
QByteArray request(const QByteArray& method, const QByteArray& target, const QByteArray& body = {},
                   const QByteArray& extraHeaders = {})
{
    QByteArray text = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
    if (!body.isEmpty() || method == "POST")
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// A connection the server holds a request in progress on, until the probe releases it.
void holdOn(HttpsClient& client)
{
    // Only sends. The caller waits for the request count to be sure the handler has started, sets
    // probe.released, and then collects the answer with answersHeld().
    client.send(request("GET", "/hold"));
}

bool answersHeld(HttpsClient& client)
{
    const HttpReply answer = client.read();
    return answer.status == 200 && answer.body == "held";
}

// Whether the connection still carries requests: it answers another ping.
bool answersAnotherPing(HttpsClient& client)
{
    // Each call adds one to the probe's request count, so the totals the tests expect include
    // these pings.
    client.send(request("GET", "/ping"));
    const HttpReply answer = client.read();
    return answer.status == 200 && answer.body == "pong";
}

// What `openssl s_client` reports of one connection that sends a ping and reads the answer until
// the server closes: "New, …" or "Reused, …" for the session, and the answer. The session it was
// given is kept in `sessionOut`; `sessionIn`, when given, is the session it offers to resume.
QString pingWithOpenSsl(quint16 port, const QString& protocolFlag, const QString& sessionOut,
                        const QString& sessionIn = {})
{
    QStringList arguments {QStringLiteral("s_client"),
                           QStringLiteral("-connect"),
                           QStringLiteral("127.0.0.1:%1").arg(port),
                           protocolFlag,
                           QStringLiteral("-ign_eof"),
                           QStringLiteral("-sess_out"),
                           sessionOut};
    if (!sessionIn.isEmpty())
        arguments << QStringLiteral("-sess_in") << sessionIn;
    QProcess client;
    QSignalSpy finished(&client, &QProcess::finished);
    client.start(QStringLiteral("openssl"), arguments);
    client.write("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    client.closeWriteChannel();
    if (!finished.wait(20000) && finished.isEmpty()) {
        client.kill();
        client.waitForFinished(5000);
        return {};
    }
    return QString::fromUtf8(client.readAllStandardOutput());
}

// Clients that finish their TLS handshake and then send a request head a byte at a time, every
// tenth of a second, for as long as they are kept: requests that never arrive, each holding a
// connection slot.
class HeadTricklers
{
public:
    explicit HeadTricklers(quint16 port)
        : _port(port)
    {
        QObject::connect(&_drip, &QTimer::timeout, &_drip, [this] {
            for (const auto& client : clients) {
                if (client->socket().state() == QAbstractSocket::ConnectedState)
                    client->send("a");
            }
        });
        _drip.start(100);
    }

    // One more from `from`, once its handshake is done; false when it was refused.
    bool add(const QHostAddress& from)
    {
        auto client = std::make_unique<HttpsClient>(_port, from);
        if (!client->connect(5000))
            return false;
        client->send("GET /ping HTTP/1.1\r\nX-Slow: ");
        clients.push_back(std::move(client));
        return true;
    }

    // Whether the server has taken the start of every head: waited for in one go, without
    // dripping meanwhile, as each lasts until the server's delayed acknowledgement.
    bool taken()
    {
        _drip.stop();
        const bool all = waitFor(
            [this] {
                const tessaril::test::TcpQueueTable queues = tessaril::test::tcpQueueTable();
                while (_taken < clients.size() && peerHasRead(clients[_taken]->socket(), queues))
                    ++_taken;
                return _taken == clients.size();
            },
            10000);
        _drip.start();
        return all;
    }

    // Ends every head; the indices of the clients that were answered, in order.
    QList<int> answered()
    {
        _drip.stop();
        for (const auto& client : clients) {
            if (client->socket().state() == QAbstractSocket::ConnectedState)
                client->send("\r\n\r\n");
        }
        QList<int> indices;
        for (int i = 0; i < static_cast<int>(clients.size()); ++i) {
            if (clients[i]->socket().state() != QAbstractSocket::ConnectedState)
                continue;
            const HttpReply answer = clients[i]->read("GET", 5000);
            if (answer.status == 200 && answer.body == "pong")
                indices << i;
        }
        return indices;
    }

    std::vector<std::unique_ptr<HttpsClient>> clients;

private:
    quint16 _port;
    QTimer _drip;
    std::size_t _taken = 0;
};

// The `index`th of `count` loopback addresses from 127.0.0.2 on, round and round.
QHostAddress spreadAddress(int index, int count)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + index % count));
}

// Every number from `first` to `last`.
QList<int> range(int first, int last)
{
    QList<int> numbers;
    for (int i = first; i <= last; ++i)
        numbers << i;
    return numbers;
}

} // namespace

class TestHttpsServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void keepAliveServesRequestsInTurn();
    void connectionPersistence_data();
    void connectionPersistence();
    void headAnswersWithoutBody();
    void routing_data();
    void routing();
    void unreadBodyNeverBecomesARequest_data();
    void unreadBodyNeverBecomesARequest();
    void unparseableRequestsAnswerBadRequest_data();
    void unparseableRequestsAnswerBadRequest();
    void warningsGoWhereTheServerIsTold_data();
    void warningsGoWhereTheServerIsTold();

    void brokenClientsDoNotStopTheServer_data();
    void brokenClientsDoNotStopTheServer();
    void tlsIsWhatPhonesHaveAlwaysSeen_data();
    void tlsIsWhatPhonesHaveAlwaysSeen();
    void sessionsResumeOnlyUnderTls13_data();
    void sessionsResumeOnlyUnderTls13();
    void ticketsOfAnotherServerAreNotTakenUp();
    void answersReachClientsThatReadSlowly();
    void fastUploadsLeaveTheEventLoopTurns();
    void idleClientsAreLetGo_data();
    void idleClientsAreLetGo();
    void bodyStallEndsTheRead();
    void connectionCapClosesIdleConnectionsFirst();
    void connectionsPerAddressAreCapped();
    void handshakeTimeShortensWhileSlotsAreScarce();
    void trickledHeadsMakeRoomWhileSlotsAreScarce_data();
    void trickledHeadsMakeRoomWhileSlotsAreScarce();
    void streamingBodiesKeepTheirSlots();
    void trickledHeadsKeepTheirSlots_data();
    void trickledHeadsKeepTheirSlots();
    void acceptGoesOnWhenDescriptorsRunOut();

    void uploadsStreamTheExactBytes_data();
    void uploadsStreamTheExactBytes();
    void expectContinueUploadArrivesIntact();
    void expectContinueRefusedBeforeTheBody();

    void listenReportsTheSystemError_data();
    void listenReportsTheSystemError();
    void portZeroGivesTheBoundPort();
    void peerAddressIsPlain_data();
    void peerAddressIsPlain();

    void closeLetsRequestsInFlightFinish();
    void destroyingTheServerCutsOpenConnections();

private:
    // Holds the files curl uploads and is removed together with the test object. Each test uses
    // its own file name.
    QTemporaryDir _files;
};

void TestHttpsServer::initTestCase()
{
    QVERIFY(_files.isValid());
    // Without a certificate no handshake could succeed. A failure here makes Qt Test skip the
    // remaining tests, so the cause is not buried under dozens of failed connections.
    QVERIFY(!serverTlsConfiguration().localCertificate().isNull());
}

void TestHttpsServer::keepAliveServesRequestsInTurn()
{
    TestServer test;
    HttpsClient client(test.server->port());
    QVERIFY(client.connect());

    client.send(request("GET", "/ping"));
    HttpReply answer = client.read();
    QVERIFY(answer.status != 0);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, QByteArray("pong"));
    QCOMPARE(answer.header("Content-Length"), QByteArray("4"));
    QCOMPARE(answer.header("Content-Type"), QByteArray("text/plain; charset=utf-8"));
    QCOMPARE(answer.header("Connection"), std::nullopt);
    static const QRegularExpression imfFixdate(QStringLiteral(
        "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "\\d{4} \\d\\d:\\d\\d:\\d\\d GMT$"));
    QVERIFY(imfFixdate.match(QString::fromLatin1(answer.header("Date").value_or(""))).hasMatch());

    client.send(request("POST", "/echo", "hello"));
    answer = client.read();
    QVERIFY(answer.status != 0);
    QCOMPARE(answer.body, QByteArray("hello"));

    client.send(request("POST", "/drain", randomBytes(10'000, 1)));
    answer = client.read();
    QVERIFY(answer.status != 0);
    QCOMPARE(answer.body, QByteArray("drained"));

    // Two requests in one write, the second with a body: answered in order.
    client.send(request("GET", "/ping?one") + request("POST", "/echo", "abc"));
    answer = client.read();
    QVERIFY(answer.status != 0);
    QCOMPARE(answer.body, QByteArray("pong"));
    answer = client.read();
    QVERIFY(answer.status != 0);
    QCOMPARE(answer.body, QByteArray("abc"));

    // A head that arrives in two reads.
    const QByteArray ping = request("GET", "/ping");
    client.send(ping.left(7));
    QVERIFY(waitFor([&] { return peerHasRead(client.socket()); }, 5000));
    client.send(ping.mid(7));
    answer = client.read();
    QVERIFY(answer.status != 0);
    QCOMPARE(answer.body, QByteArray("pong"));

    QCOMPARE(client.socket().state(), QAbstractSocket::ConnectedState);
    QCOMPARE(client.unexpectedBytes(), QByteArray());
    QCOMPARE(test.probe.requests, 6);
}

void TestHttpsServer::connectionPersistence_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("connectionHeader");
    QTest::addColumn<bool>("staysOpen");

    // An empty expected value means that the answer carries no Connection header.
    QTest::newRow("HTTP/1.1 stays open") << request("GET", "/ping") << QByteArray() << true;
    QTest::newRow("HTTP/1.1 asking to close")
        << request("GET", "/ping", {}, "Connection: close\r\n") << QByteArray("close") << false;
    QTest::newRow("HTTP/1.0 closes by default")
        << QByteArray("GET /ping HTTP/1.0\r\n\r\n") << QByteArray("close") << false;
    // An HTTP/1.0 client assumes the connection closes, so keeping it open has to be confirmed in
    // the answer.
    QTest::newRow("HTTP/1.0 asking for keep-alive")
        << QByteArray("GET /ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
        << QByteArray("keep-alive") << true;
    // The five unread bytes would stand in front of the next request, so the server ends the
    // connection instead of reusing it. The drained row below has the same body and stays open.
    QTest::newRow("body the handler left unread")
        << request("POST", "/ignore", "hello") << QByteArray("close") << false;
    QTest::newRow("body the handler drained")
        << request("POST", "/drain", "hello") << QByteArray() << true;
}

void TestHttpsServer::connectionPersistence()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, connectionHeader);
    QFETCH(bool, staysOpen);

    TestServer test;
    HttpsClient client(test.server->port());
    QVERIFY(client.connect());
    client.send(bytes);
    const HttpReply answer = client.read();
    QVERIFY(answer.status != 0);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.header("Connection").value_or(QByteArray()), connectionHeader);
    if (staysOpen)
        QVERIFY(answersAnotherPing(client));
    else
        QVERIFY(client.waitForClose(3000));
}

void TestHttpsServer::headAnswersWithoutBody()
{
    TestServer test;
    HttpsClient client(test.server->port());
    QVERIFY(client.connect());

    client.send(request("HEAD", "/ping"));
    const HttpReply answer = client.read();
    QVERIFY(answer.status != 0);
    QCOMPARE(answer.status, 200);
    // The handler answered with "pong", but the length sent is 0. The read() above was not told
    // that this answers a HEAD request, so a length of 4 would make it wait for a body that never
    // comes.
    QCOMPARE(answer.header("Content-Length"), QByteArray("0"));
    QCOMPARE(answer.header("Content-Type"), QByteArray("text/plain; charset=utf-8"));
    QCOMPARE(answer.body, QByteArray());
    QCOMPARE(test.probe.heads, 1);
    // A stray body would be read as the start of the next answer.
    QVERIFY(answersAnotherPing(client));
}

void TestHttpsServer::routing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    const QByteArray notFound("Route not found");
    QTest::newRow("exact path") << request("GET", "/ping") << 200 << QByteArray("pong");
    QTest::newRow("query ignored") << request("GET", "/ping?x=1&y") << 200 << QByteArray("pong");
    // The method is matched without regard to case, while the path two rows further down is not.
    QTest::newRow("method in lower case") << request("get", "/ping") << 200 << QByteArray("pong");
    QTest::newRow("absolute-form target")
        << request("GET", "http://127.0.0.1:7777/ping?x") << 200 << QByteArray("pong");
    QTest::newRow("trailing slash") << request("GET", "/ping/") << 404 << notFound;
    QTest::newRow("other letter case") << request("GET", "/Ping") << 404 << notFound;
    // %69 stands for the letter i, so a router that decoded the path would find /ping and answer
    // 200.
    QTest::newRow("percent-encoding is not decoded")
        << request("GET", "/p%69ng") << 404 << notFound;
    // A known path with the wrong method gets the same 404 as an unknown path, not a 405.
    QTest::newRow("GET on a POST route") << request("GET", "/upload") << 404 << notFound;
    QTest::newRow("POST on a GET route") << request("POST", "/ping", "x") << 404 << notFound;
    QTest::newRow("unknown path") << request("GET", "/nothing") << 404 << notFound;
}

void TestHttpsServer::routing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    TestServer test;
    HttpsClient client(test.server->port());
    QVERIFY(client.connect());
    client.send(bytes);
    const HttpReply answer = client.read();
    QVERIFY(answer.status != 0);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.body, body);
    if (status == 404)
        QCOMPARE(answer.header("Content-Type"), QByteArray("text/plain; charset=utf-8"));
}

void TestHttpsServer::unreadBodyNeverBecomesARequest_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("handler throws")
        << QByteArray("/fail") << 500 << QByteArray("Internal Server Error");
    QTest::newRow("handler answers without reading")
        << QByteArray("/ignore") << 200 << QByteArray("ignored");
}

void TestHttpsServer::unreadBodyNeverBecomesARequest()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    TestServer test;
    if (status == 500) {
        // The message has to be announced before the request is sent. Qt Test also fails the test
        // if it never appears, so this checks that the failure is logged with method, path and
        // reason.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                 "^HTTPS handler for POST /fail failed: disk on fire$")));
    }
    HttpsClient client(test.server->port());
    QVERIFY(client.connect());
    // The body is a complete request of its own; the server must never answer it.
    client.send(request("POST", target, request("GET", "/ping")));
    const HttpReply answer = client.read();
    QVERIFY(answer.status != 0);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.body, body);
    QCOMPARE(answer.header("Connection"), QByteArray("close"));
    QVERIFY(client.waitForClose(3000));
    // Read after the close, so a late second answer would be found here.
    QCOMPARE(client.unexpectedBytes(), QByteArray());
    // Shows that the smuggled ping did not even run, which the missing answer alone would not
    // prove.
    QCOMPARE(test.probe.pings, 0);

    HttpsClient next(test.server->port());
    QVERIFY(next.connect());
    QVERIFY(answersAnotherPing(next));
}

void TestHttpsServer::unparseableRequestsAnswerBadRequest_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("head too large")
        << request("GET", "/ping", {}, "X-Padding: " + QByteArray(8000, 'p') + "\r\n");
    QTest::newRow("bad method token") << QByteArray("G(T /ping HTTP/1.1\r\n\r\n");
    // Well formed but not a known method, so it is refused with 400 before routing instead of
    // getting the router's 404.
    QTest::newRow("unknown method") << request("BREW", "/ping");
    QTest::newRow("WebDAV method") << request("PROPFIND", "/ping");
    QTest::newRow("target without a path") << QByteArray("GET ping HTTP/1.1\r\n\r\n");
    QTest::newRow("content-length that is not a number")
        << QByteArray("POST /echo HTTP/1.1\r\nContent-Length: 5x\r\n\r\nhello");
    // The two headers place the end of the body differently: by length it ends after five bytes,
    // in the middle of "hello", by chunks after the zero chunk. Following either could leave bytes
    // that look like another request, so the pair is refused.
    QTest::newRow("content-length with chunked")
        << QByteArray("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n"
                      "\r\n5\r\nhello\r\n0\r\n\r\n");
    // With a coding the server does not know, it cannot tell where the body ends.
    QTest::newRow("unknown transfer coding")
        << QByteArray("POST /echo HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nhello");
}

void TestHttpsServer::unparseableRequestsAnswerBadRequest()
{
    QFETCH(QByteArray, bytes);

    // Refused before any route or log: not a line is written about it.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    TestServer test;
    HttpsClient client(test.server->port());
    QVERIFY(client.connect());
    client.send(bytes);
    const HttpReply answer = client.read();
    QVERIFY(answer.status != 0);
    QCOMPARE(answer.status, 400);
    QCOMPARE(answer.body, QByteArray("Bad Request"));
    QCOMPARE(answer.header("Connection"), QByteArray("close"));
    QVERIFY(client.waitForClose(3000));
    // The refusal comes before the middleware, so the counting stage never saw the request.
    QCOMPARE(test.probe.requests, 0);
}

void TestHttpsServer::warningsGoWhereTheServerIsTold_data()
{
    QTest::addColumn<bool>("servesTls");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("withSink");
    // What the client is answered; 0: its handshake fails.
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("toSink");
    QTest::addColumn<QStringList>("toStandardError");

    const QStringList none;
    const QStringList noTls {QStringLiteral("HTTPS server: TLS cannot be served (no certificate)")};
    QTest::newRow("identity without certificate")
        << false << QByteArray() << true << 0 << noTls << none;
    QTest::newRow("identity without certificate, no sink")
        << false << QByteArray() << false << 0 << none << noTls;
    QTest::newRow("header that would break the framing")
        << true << QByteArray("/forged") << true << 200
        << QStringList {QStringLiteral("HTTPS server: header left out of the answer: X-Forged")}
        << none;
    const QStringList odd {QStringLiteral("HTTPS handler for GET /odd answered status 99")};
    QTest::newRow("status out of range")
        << true << QByteArray("/odd") << true << 500 << odd << none;
    QTest::newRow("status out of range, no sink")
        << true << QByteArray("/odd") << false << 500 << none << odd;
    // The pipeline sees a handler's failure and logs it as the request's one line.
    QTest::newRow("handler failure, never to the sink")
        << true << QByteArray("/fail") << true << 500 << none
        << QStringList {QStringLiteral("HTTPS handler for GET /fail failed: disk on fire")};
}

void TestHttpsServer::warningsGoWhereTheServerIsTold()
{
    QFETCH(bool, servesTls);
    QFETCH(QByteArray, target);
    QFETCH(bool, withSink);
    QFETCH(int, status);
    QFETCH(QStringList, toSink);
    QFETCH(QStringList, toStandardError);

    QStringList sunk;
    WarningSink sink;
    if (withSink)
        sink = [&sunk](const QString& warning) {
            sunk << warning;
        };
    const CaughtWarnings caught;
    Probe probe;
    HttpsServer server(servesTls ? serverTlsConfiguration() : QSslConfiguration(),
                       testRoutes(probe), testLimits(), sink);
    server.listen(QHostAddress::LocalHost, 0);
    HttpsClient client(server.port());
    if (status == 0) {
        QVERIFY(!client.connect(3000));
    } else {
        QVERIFY(client.connect());
        client.send(request("GET", target));
        QCOMPARE(client.read().status, status);
    }
    QCOMPARE(sunk, toSink);
    QCOMPARE(caught.lines.filter(QRegularExpression(QStringLiteral("^HTTPS "))), toStandardError);
}

void TestHttpsServer::brokenClientsDoNotStopTheServer_data()
{
    QTest::addColumn<QString>("client");

    // The short word in each row selects a branch in the test. The two body cases share the last
    // branch and differ only in how the client leaves.
    QTest::newRow("plain HTTP on the TLS port") << QStringLiteral("plain");
    QTest::newRow("random bytes on the TLS port") << QStringLiteral("garbage");
    QTest::newRow("gone before the handshake") << QStringLiteral("tcp-abort");
    QTest::newRow("gone in the middle of a head") << QStringLiteral("head-abort");
    QTest::newRow("gone in the middle of a handshake") << QStringLiteral("handshake-abort");
    QTest::newRow("gone in the middle of a body") << QStringLiteral("body-abort");
    QTest::newRow("TLS closed (close_notify) in the middle of a body")
        << QStringLiteral("body-close");
}

void TestHttpsServer::brokenClientsDoNotStopTheServer()
{
    QFETCH(QString, client);

    TestServer test;
    const quint16 port = test.server->port();
    if (client == QStringLiteral("plain") || client == QStringLiteral("garbage")) {
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(waitFor([&] { return raw.state() == QAbstractSocket::ConnectedState; }, 3000));
        raw.write(client == QStringLiteral("plain") ? request("GET", "/ping")
                                                    : randomBytes(4096, 7));
        QVERIFY(waitFor([&] { return raw.state() == QAbstractSocket::UnconnectedState; }, 3000));
    } else if (client == QStringLiteral("handshake-abort")) {
        // The start of a ClientHello: a record header announcing more than ever comes.
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(waitFor([&] { return raw.state() == QAbstractSocket::ConnectedState; }, 3000));
        raw.write(QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)
                  + randomBytes(40, 9));
        raw.flush();
        QTRY_COMPARE_WITH_TIMEOUT(test.server->openConnections(), 1, 3000);
        QVERIFY(waitFor([&] { return peerHasRead(raw); }, 3000));
        raw.abort();
    } else if (client == QStringLiteral("tcp-abort")) {
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(waitFor([&] { return raw.state() == QAbstractSocket::ConnectedState; }, 3000));
        raw.abort();
    } else if (client == QStringLiteral("head-abort")) {
        HttpsClient broken(port);
        QVERIFY(broken.connect());
        broken.send("POST /upload HTTP/1.1\r\nContent-Le");
        QVERIFY(waitFor([&] { return peerHasRead(broken.socket()); }, 3000));
        broken.socket().abort();
    } else {
        HttpsClient broken(port);
        QVERIFY(broken.connect());
        broken.send("POST /upload HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n"
                    + randomBytes(65536, 3));
        QTRY_COMPARE_WITH_TIMEOUT(test.probe.requests, 1, 3000);
        if (client == QStringLiteral("body-close"))
            broken.socket().disconnectFromHost();
        else
            broken.socket().abort();
        QTRY_COMPARE_WITH_TIMEOUT(test.probe.bodyErrors.size(), 1, 3000);
        QCOMPARE(test.probe.bodyErrors.first(),
                 QStringLiteral("the client closed the connection before the end of the body"));
    }

    QTRY_COMPARE_WITH_TIMEOUT(test.server->openConnections(), 0, 3000);
    HttpsClient next(port);
    QVERIFY(next.connect());
    QVERIFY(answersAnotherPing(next));
}

void TestHttpsServer::tlsIsWhatPhonesHaveAlwaysSeen_data()
{
    QTest::addColumn<QSsl::SslProtocol>("protocol");
    QTest::addColumn<QStringList>("clientCiphers");
    QTest::addColumn<QSsl::SslProtocol>("negotiated");
    QTest::addColumn<QString>("cipher");

    // The server's order of the configuration's ciphers decides, not the client's.
    QTest::newRow("TLS 1.3") << QSsl::TlsV1_3 << QStringList() << QSsl::TlsV1_3
                             << QStringLiteral("TLS_AES_256_GCM_SHA384");
    QTest::newRow("TLS 1.2") << QSsl::TlsV1_2 << QStringList() << QSsl::TlsV1_2
                             << QStringLiteral("ECDHE-RSA-AES256-GCM-SHA384");
    QTest::newRow("TLS 1.2, the client preferring AES-128")
        << QSsl::TlsV1_2
        << QStringList {QStringLiteral("ECDHE-RSA-AES128-GCM-SHA256"),
                        QStringLiteral("ECDHE-RSA-AES256-GCM-SHA384")}
        << QSsl::TlsV1_2 << QStringLiteral("ECDHE-RSA-AES256-GCM-SHA384");
    // The client offers nothing else, so this row shows that the server still accepts such a
    // cipher when there is no better choice in common.
    QTest::newRow("TLS 1.2, a cipher without forward secrecy")
        << QSsl::TlsV1_2 << QStringList {QStringLiteral("AES256-GCM-SHA384")} << QSsl::TlsV1_2
        << QStringLiteral("AES256-GCM-SHA384");
}

void TestHttpsServer::tlsIsWhatPhonesHaveAlwaysSeen()
{
    QFETCH(QSsl::SslProtocol, protocol);
    QFETCH(QStringList, clientCiphers);
    QFETCH(QSsl::SslProtocol, negotiated);
    QFETCH(QString, cipher);

    TestServer test;
    HttpsClient client(test.server->port());
    // Passed to connect() so that the socket is set up before its handshake; protocol and ciphers
    // set afterwards would not affect the session being compared.
    const auto offer = [&](QSslSocket& socket) {
        QSslConfiguration configuration = socket.sslConfiguration();
        configuration.setProtocol(protocol);
        if (!clientCiphers.isEmpty()) {
            QList<QSslCipher> ciphers;
            for (const QString& name : clientCiphers)
                ciphers.append(QSslCipher(name));
            configuration.setCiphers(ciphers);
        }
        socket.setSslConfiguration(configuration);
    };
    QVERIFY(client.connect(offer));
    QCOMPARE(client.socket().sessionProtocol(), negotiated);
    QCOMPARE(client.socket().sessionCipher().name(), cipher);
    // The whole chain is the configured certificate, and nothing was asked of the client.
    QCOMPARE(client.socket().peerCertificateChain(),
             QList<QSslCertificate> {serverTlsConfiguration().localCertificate()});
    QVERIFY(answersAnotherPing(client));
}

void TestHttpsServer::sessionsResumeOnlyUnderTls13_data()
{
    QTest::addColumn<QString>("protocolFlag");
    QTest::addColumn<bool>("resumes");

    // A phone that opens a connection per file skips the certificate and its signature.
    QTest::newRow("TLS 1.3") << QStringLiteral("-tls1_3") << true;
    // A resumed TLS 1.2 session would keep the first connection's keys.
    QTest::newRow("TLS 1.2") << QStringLiteral("-tls1_2") << false;
}

void TestHttpsServer::sessionsResumeOnlyUnderTls13()
{
    QFETCH(QString, protocolFlag);
    QFETCH(bool, resumes);

    TestServer test;
    const QString first = _files.filePath(QStringLiteral("first.session"));
    const QString second = _files.filePath(QStringLiteral("second.session"));
    const QString opened = pingWithOpenSsl(test.server->port(), protocolFlag, first);
    QVERIFY2(opened.contains(QStringLiteral("New, TLSv1.")), qPrintable(opened));
    QVERIFY(opened.contains(QStringLiteral("pong")));

    const QString again = pingWithOpenSsl(test.server->port(), protocolFlag, second, first);
    QCOMPARE(again.contains(QStringLiteral("Reused, ")), resumes);
    QVERIFY2(again.contains(QStringLiteral("pong")), qPrintable(again));
    QCOMPARE(test.probe.pings, 2);
}

void TestHttpsServer::ticketsOfAnotherServerAreNotTakenUp()
{
    // A server made anew (a new identity, the program started again) seals its tickets with keys
    // of its own: what an earlier one handed out gets a full handshake.
    const QString earlier = _files.filePath(QStringLiteral("earlier.session"));
    const QString later = _files.filePath(QStringLiteral("later.session"));
    {
        TestServer gone;
        const QString opened
            = pingWithOpenSsl(gone.server->port(), QStringLiteral("-tls1_3"), earlier);
        QVERIFY2(opened.contains(QStringLiteral("pong")), qPrintable(opened));
    }
    TestServer test;
    const QString again
        = pingWithOpenSsl(test.server->port(), QStringLiteral("-tls1_3"), later, earlier);
    QVERIFY2(again.contains(QStringLiteral("New, TLSv1.3")), qPrintable(again));
    QVERIFY(again.contains(QStringLiteral("pong")));
}

void TestHttpsServer::fastUploadsLeaveTheEventLoopTurns()
{
    // curl keeps the socket full, so the connection always finds more to read: the other
    // connections, the timers and the window still get the event loop every few pieces.
    TestServer test;
    const QString path = _files.filePath(QStringLiteral("turns.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray block = randomBytes(1024LL * 1024, 13);
    // Writes 48 MiB block by block, so the whole file never has to be held in memory.
    for (int i = 0; i < 48; ++i)
        QCOMPARE(file.write(block), block.size());
    file.close();

    // The empty "Expect:" header keeps curl from asking for "100 Continue" first, so the body
    // flows at once. Curl's own limit of 25 s is shorter than the 30 s given to runCurl(), so curl
    // gets to report a timeout itself.
    const CurlResult curl = runCurl(
        QStringList {QStringLiteral("--http1.1"), QStringLiteral("--max-time"),
                     QStringLiteral("25"), QStringLiteral("-H"), QStringLiteral("Expect:"),
                     QStringLiteral("--data-binary"), QLatin1Char('@') + path,
                     QStringLiteral("https://127.0.0.1:%1/turns").arg(test.server->port())},
        30'000, testCertificate());
    QVERIFY(curl.finished);
    QVERIFY2(curl.exitCode == 0, curl.diagnostics.constData());
    QCOMPARE(curl.body, QByteArray("read"));
    // The probe starts at -1, which would remain if the timer never ran. Had the whole body been
    // read without a turn for the loop, the number would be the full count: 48 MiB in pieces of at
    // most 256 KiB makes at least 192.
    QVERIFY(test.probe.piecesBeforeTurn >= 1);
    // A read buffer's worth at most, after the piece that came with the head.
    QVERIFY2(test.probe.piecesBeforeTurn <= 3,
             qPrintable(QString::number(test.probe.piecesBeforeTurn)));
}

void TestHttpsServer::answersReachClientsThatReadSlowly()
{
    TestServer test;
    HttpsClient client(test.server->port());
    // The client takes little at a time, so the answer waits in the server for room to write.
    QVERIFY(client.connect([](QSslSocket& socket) { socket.setReadBufferSize(16LL * 1024); }));
    client.send(request("GET", "/large"));
    // The answer fills what the kernel holds for the client, unread, and what it holds for the
    // server, unacknowledged: the client's window is closed.
    const quint16 local = client.socket().localPort();
    QVERIFY(waitFor(
        [&] {
            const auto server = tessaril::test::tcpQueues(test.server->port(), local);
            const auto mine = tessaril::test::tcpQueues(local, test.server->port());
            return server && mine && server->unacknowledged > 0 && mine->unread > 0;
        },
        10000));
    const HttpReply answer = client.read("GET", 20'000);
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.body == largeAnswer());
    // Written in parts, the answer leaves the connection usable.
    QVERIFY(answersAnotherPing(client));
}

void TestHttpsServer::idleClientsAreLetGo_data()
{
    QTest::addColumn<QString>("behaviour");

    QTest::newRow("silent after the handshake") << QStringLiteral("silent");
    QTest::newRow("silent after an answer") << QStringLiteral("answered");
    QTest::newRow("trickling a head byte by byte") << QStringLiteral("trickle");
    QTest::newRow("silent before the handshake") << QStringLiteral("no-tls");
}

void TestHttpsServer::idleClientsAreLetGo()
{
    QFETCH(QString, behaviour);

    TestServer test;
    // A plain socket is needed because this client must never start TLS. It is the handshake
    // timeout of 1000 ms that ends it, not the idle time.
    if (behaviour == QStringLiteral("no-tls")) {
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, test.server->port());
        QVERIFY(waitFor([&] { return raw.state() == QAbstractSocket::ConnectedState; }, 3000));
        QVERIFY(waitFor([&] { return raw.state() == QAbstractSocket::UnconnectedState; }, 4000));
        return;
    }

    HttpsClient client(test.server->port());
    QVERIFY(client.connect());
    // Declared after the client and therefore destroyed first, so it cannot fire into a client
    // that is gone.
    QTimer trickle;
    if (behaviour == QStringLiteral("answered")) {
        QVERIFY(answersAnotherPing(client));
    } else if (behaviour == QStringLiteral("trickle")) {
        // The head never gets its final blank line, but a byte follows every 50 ms, about 16 of
        // them within the idle time of 800 ms. A timeout restarted by each byte would never
        // expire.
        client.send("GET /ping HTTP/1.1\r\nX-Slow: ");
        connect(&trickle, &QTimer::timeout, &trickle, [&] { client.send("a"); });
        trickle.start(50);
    }
    // Well within the idle time the connection is still there ...
    QVERIFY(!client.waitForClose(200));
    // ... and some time after it, it is not, whatever the client keeps doing.
    QVERIFY(client.waitForClose(4000));
    // The connection ends without a word, not even a 408. In the "answered" row the ping's answer
    // has already been taken, so nothing is left to read there either.
    QCOMPARE(client.read("GET", 100).status, 0);
}

void TestHttpsServer::bodyStallEndsTheRead()
{
    TestServer test;
    HttpsClient client(test.server->port());
    QVERIFY(client.connect());
    // Ten of the announced 1000 bytes arrive and then nothing, so the handler's second read has to
    // time out.
    client.send(QByteArray("POST /upload HTTP/1.1\r\nContent-Length: 1000\r\n\r\n0123456789"));
    const HttpReply answer = client.read("GET", 4000);
    QVERIFY(answer.status != 0);
    // This 408 comes from the /upload handler, which caught the error. The server has to leave the
    // connection open long enough to send it.
    QCOMPARE(answer.status, 408);
    QCOMPARE(answer.header("Connection"), QByteArray("close"));
    QCOMPARE(test.probe.bodyErrors,
             QStringList {QStringLiteral("no body data arrived for 800 ms")});
    QVERIFY(client.waitForClose(3000));
}

void TestHttpsServer::connectionCapClosesIdleConnectionsFirst()
{
    ServerLimits limits = testLimits();
    limits.maxConnections = 2;
    // Far longer than the test takes, so a connection that closes here was closed by the cap and
    // not by its idle timer.
    limits.idleTimeout = 10s;
    TestServer test(limits);
    const quint16 port = test.server->port();

    HttpsClient first(port);
    HttpsClient second(port);
    QVERIFY(first.connect());
    QVERIFY(second.connect());
    // The order of these pings decides who goes later: the first connection has then been idle
    // longer than the second.
    QVERIFY(answersAnotherPing(first));
    QVERIFY(answersAnotherPing(second));

    // Both slots hold idle connections: the one idle the longest makes room.
    HttpsClient third(port);
    QVERIFY(third.connect());
    QVERIFY(first.waitForClose(3000));
    QVERIFY(answersAnotherPing(third));
    QVERIFY(answersAnotherPing(second));
    QCOMPARE(test.server->openConnections(), 2);

    // With a request in progress on every slot there is nothing to close: the newcomer goes.
    holdOn(second);
    holdOn(third);
    // Four pings and the two holds. Once the handlers have started, both connections count as
    // busy.
    QTRY_COMPARE_WITH_TIMEOUT(test.probe.requests, 6, 3000);
    HttpsClient surplus(port);
    // No idle connection can be given up, so the newcomer is cut off before its handshake
    // completes.
    QVERIFY(!surplus.connect());
    QCOMPARE(test.server->openConnections(), 2);

    test.probe.released = true;
    QVERIFY(answersHeld(second));
    QVERIFY(answersHeld(third));
    // Unchanged, so the surplus client never got a request through.
    QCOMPARE(test.probe.requests, 6);

    // Idle again, so the next one finds room: the second, whose last answer is older.
    QVERIFY(answersAnotherPing(third));
    HttpsClient later(port);
    QVERIFY(later.connect());
    QVERIFY(answersAnotherPing(later));
    QVERIFY(second.waitForClose(3000));
    QVERIFY(answersAnotherPing(third));
}

void TestHttpsServer::connectionsPerAddressAreCapped()
{
    ServerLimits limits = testLimits();
    // Only the share of one address is lowered. The total stays at 8, so the overall cap plays no
    // part in this test.
    limits.maxConnectionsPerPeer = 2;
    limits.idleTimeout = 10s;
    TestServer test(limits);
    const quint16 port = test.server->port();
    // On Linux the whole 127 block is loopback, so further client addresses need no setup.
    const QHostAddress crowded(QStringLiteral("127.0.0.1"));
    const QHostAddress other(QStringLiteral("127.0.0.2"));

    HttpsClient first(port, crowded);
    HttpsClient second(port, crowded);
    QVERIFY(first.connect(5000));
    QVERIFY(second.connect(5000));
    QVERIFY(answersAnotherPing(first));
    QVERIFY(answersAnotherPing(second));
    HttpsClient neighbour(port, other);
    QVERIFY(neighbour.connect(5000));
    QVERIFY(answersAnotherPing(neighbour));

    // The address has its share: its own connection idle the longest makes room, not the
    // neighbour's, idle for less time but from elsewhere.
    HttpsClient third(port, crowded);
    QVERIFY(third.connect(5000));
    QVERIFY(first.waitForClose(3000));
    QVERIFY(answersAnotherPing(third));
    QVERIFY(answersAnotherPing(second));
    QVERIFY(answersAnotherPing(neighbour));

    // With requests in progress on both, the address gets no more; other addresses still do.
    holdOn(second);
    holdOn(third);
    // Six pings so far, from the first, second, neighbour, third, second and neighbour, and then
    // the two holds.
    QTRY_COMPARE_WITH_TIMEOUT(test.probe.requests, 8, 3000);
    HttpsClient surplus(port, crowded);
    QVERIFY(!surplus.connect(5000));
    HttpsClient another(port, QHostAddress(QStringLiteral("127.0.0.3")));
    QVERIFY(another.connect(5000));
    QVERIFY(answersAnotherPing(another));
    QVERIFY(answersAnotherPing(neighbour));

    test.probe.released = true;
    QVERIFY(answersHeld(second));
    QVERIFY(answersHeld(third));
}

void TestHttpsServer::handshakeTimeShortensWhileSlotsAreScarce()
{
    ServerLimits limits = testLimits();
    limits.maxConnections = 4;
    limits.handshakeTimeout = 10'000ms;
    limits.busyHandshakeTimeout = 300ms;
    TestServer test(limits);
    const quint16 port = test.server->port();
    const auto silent = [port](QTcpSocket& socket) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 3000);
    };

    // One of four slots taken: a client that never starts TLS has the full time.
    QTcpSocket first;
    QVERIFY(silent(first));
    QTRY_COMPARE_WITH_TIMEOUT(test.server->openConnections(), 1, 3000);
    QVERIFY(outlast(limits.busyHandshakeTimeout));
    QCOMPARE(first.state(), QAbstractSocket::ConnectedState);

    // Three taken, more than half: the first, long past the short time, goes at once.
    QTcpSocket second;
    QTcpSocket third;
    QVERIFY(silent(second));
    QVERIFY(silent(third));
    // (Within a bound far below the full handshake time, which would also end it.)
    QVERIFY(waitFor([&] { return first.state() == QAbstractSocket::UnconnectedState; }, 3000));

    // Half taken again: the other two are past the short time, but it no longer holds.
    QTRY_COMPARE_WITH_TIMEOUT(test.server->openConnections(), 2, 3000);
    QVERIFY(outlast(limits.busyHandshakeTimeout));
    QCOMPARE(second.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(third.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(test.server->openConnections(), 2);

    // A phone gets through, and takes the slots above half again: a silent one goes.
    HttpsClient phone(port);
    QVERIFY(phone.connect());
    QVERIFY(answersAnotherPing(phone));
    QVERIFY(waitFor(
        [&] {
            return second.state() == QAbstractSocket::UnconnectedState
                || third.state() == QAbstractSocket::UnconnectedState;
        },
        3000));
}

void TestHttpsServer::trickledHeadsMakeRoomWhileSlotsAreScarce_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("perAddress");
    QTest::addColumn<int>("addresses");

    QTest::newRow("16 slots over 8 addresses") << 16 << 4 << 8;
    QTest::newRow("256 slots, 32 per address, over 30 addresses") << 256 << 32 << 30;
}

void TestHttpsServer::trickledHeadsMakeRoomWhileSlotsAreScarce()
{
    QFETCH(int, capacity);
    QFETCH(int, perAddress);
    QFETCH(int, addresses);

    ServerLimits limits = testLimits();
    limits.maxConnections = capacity;
    limits.maxConnectionsPerPeer = perAddress;
    limits.idleTimeout = 30s;
    limits.busyHeadTimeout = 300ms;
    TestServer test(limits);
    const quint16 port = test.server->port();
    HeadTricklers tricklers(port);

    // Half the slots taken is no pressure: a head may take longer than the short time.
    for (int i = 0; i < capacity / 2; ++i)
        QVERIFY(tricklers.add(spreadAddress(i, addresses)));
    QVERIFY(tricklers.taken());
    QVERIFY(outlast(limits.busyHeadTimeout));
    QCOMPARE(test.server->openConnections(), capacity / 2);

    // Every slot taken, each under its address's share: the heads that have been arriving for
    // longer than the short time make room at once, the one waited on the longest first.
    for (int i = capacity / 2; i < capacity; ++i)
        QVERIFY(tricklers.add(spreadAddress(i, addresses)));
    QVERIFY(tricklers.taken());
    QCOMPARE(test.server->openConnections(), capacity);
    HttpsClient phone(port, QHostAddress(QStringLiteral("127.0.0.200")));
    QVERIFY(phone.connect(5000));
    QVERIFY(answersAnotherPing(phone));
    QVERIFY(tricklers.clients.front()->waitForClose(3000));
    QCOMPARE(test.server->openConnections(), capacity);

    // Only that one: the others are served once their heads are complete.
    QCOMPARE(tricklers.answered(), range(1, capacity - 1));
}

void TestHttpsServer::streamingBodiesKeepTheirSlots()
{
    ServerLimits limits = testLimits();
    limits.maxConnections = 16;
    limits.maxConnectionsPerPeer = 4;
    limits.idleTimeout = 30s;
    limits.bodyStallTimeout = 5s;
    limits.busyHeadTimeout = 300ms;
    TestServer test(limits);
    const quint16 port = test.server->port();

    // The first to come, so the longest waited on: its head is complete, its body drips in.
    HttpsClient uploader(port, QHostAddress(QStringLiteral("127.0.0.2")));
    QVERIFY(uploader.connect(5000));
    const QByteArray body = randomBytes(1000, 17);
    uploader.send("POST /upload HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + body.left(1));
    QTRY_COMPARE_WITH_TIMEOUT(test.probe.requests, 1, 3000);
    qsizetype sent = 1;
    QTimer drip;
    connect(&drip, &QTimer::timeout, &drip, [&] {
        if (sent < body.size() - 1)
            uploader.send(body.mid(sent++, 1));
    });
    drip.start(100);

    HeadTricklers tricklers(port);
    for (int i = 0; i < 15; ++i)
        QVERIFY(tricklers.add(spreadAddress(i + 1, 8)));
    QVERIFY(tricklers.taken());
    QVERIFY(outlast(limits.busyHeadTimeout));

    // Phones make room for themselves, each closing a trickled head; then, with none left, the
    // phone idle the longest. The upload is never the one.
    std::vector<std::unique_ptr<HttpsClient>> phones;
    for (int i = 0; i < 16; ++i) {
        phones.push_back(std::make_unique<HttpsClient>(
            port, QHostAddress(QStringLiteral("127.0.1.%1").arg(i + 1))));
        QVERIFY(phones.back()->connect(5000));
        QVERIFY(answersAnotherPing(*phones.back()));
    }
    QVERIFY(phones.front()->waitForClose(3000));
    QCOMPARE(tricklers.answered(), QList<int>());

    drip.stop();
    uploader.send(body.mid(sent));
    const HttpReply answer = uploader.read();
    QCOMPARE(answer.status, 200);
    const auto result = nlohmann::json::parse(answer.body.toStdString());
    QCOMPARE(QByteArray::fromStdString(result.at("sha256").get<std::string>()),
             QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    QVERIFY(test.probe.bodyErrors.isEmpty());
}

void TestHttpsServer::trickledHeadsKeepTheirSlots_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("perAddress");
    QTest::addColumn<std::chrono::milliseconds>("headTime");
    QTest::addColumn<bool>("waitPastIt");

    // Only the address's share is taken: the heads may take the whole idle time.
    QTest::newRow("slots to spare, past the short time") << 16 << 2 << 300ms << true;
    // A phone's head in two packets: the second still comes in time.
    QTest::newRow("slots scarce, within the short time") << 4 << 4 << 20'000ms << false;
}

void TestHttpsServer::trickledHeadsKeepTheirSlots()
{
    QFETCH(int, capacity);
    QFETCH(int, perAddress);
    QFETCH(std::chrono::milliseconds, headTime);
    QFETCH(bool, waitPastIt);

    ServerLimits limits = testLimits();
    limits.maxConnections = capacity;
    limits.maxConnectionsPerPeer = perAddress;
    limits.idleTimeout = 30s;
    limits.busyHeadTimeout = headTime;
    TestServer test(limits);
    const quint16 port = test.server->port();
    const QHostAddress address(QStringLiteral("127.0.0.2"));

    HeadTricklers tricklers(port);
    for (int i = 0; i < perAddress; ++i)
        QVERIFY(tricklers.add(address));
    QVERIFY(tricklers.taken());
    if (waitPastIt)
        QVERIFY(outlast(headTime));
    // Nothing may make room for a newcomer from the same address.
    HttpsClient newcomer(port, address);
    QVERIFY(!newcomer.connect(5000));
    QCOMPARE(tricklers.answered(), range(0, perAddress - 1));
}

void TestHttpsServer::acceptGoesOnWhenDescriptorsRunOut()
{
    TestServer test;
    const quint16 port = test.server->port();
    HttpsClient idle(port);
    QVERIFY(idle.connect());
    QVERIFY(answersAnotherPing(idle));

    // Every descriptor the process may have is taken but one, which the next client's socket
    // gets: the server's accept() fails for want of one.
    rlimit previous {};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &previous), 0);
    std::vector<int> spare;
    const auto restore = qScopeGuard([&] {
        for (const int fd : spare)
            ::close(fd);
        setrlimit(RLIMIT_NOFILE, &previous);
    });
    const int highest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    QVERIFY(highest >= 0);
    spare.push_back(highest);
    rlimit low = previous;
    low.rlim_cur = static_cast<rlim_t>(highest) + 32;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);
    // Takes every free descriptor but one.
    const auto exhaust = [&] {
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            spare.push_back(fd);
        }
        if (errno != EMFILE || spare.empty())
            return false;
        ::close(spare.back());
        spare.pop_back();
        return true;
    };
    QVERIFY(exhaust());

    const QRegularExpression failed(
        QStringLiteral("^HTTPS server: accepting a connection failed \\(.+\\)$"));
    QTest::ignoreMessage(QtWarningMsg, failed);
    // The idle connection gives its descriptor to the newcomer.
    HttpsClient newcomer(port);
    QVERIFY(newcomer.connect());
    QVERIFY(answersAnotherPing(newcomer));
    QVERIFY(idle.waitForClose(3000));

    // With none idle, the waiting client is taken once descriptors are free again.
    holdOn(newcomer);
    QTRY_COMPARE_WITH_TIMEOUT(test.probe.requests, 3, 3000);
    QVERIFY(exhaust());
    QTest::ignoreMessage(QtWarningMsg, failed);
    HttpsClient waiting(port);
    waiting.socket().connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // Its hello waits in the backlog while accepting pauses and fails again.
    QVERIFY(waitFor(
        [&] {
            return waiting.socket().state() == QAbstractSocket::ConnectedState
                && waiting.socket().encryptedBytesToWrite() == 0;
        },
        3000));
    QVERIFY(outlast(test.server->limits().acceptPause));
    QVERIFY(outlast(test.server->limits().acceptPause));
    QVERIFY(!waiting.socket().isEncrypted());
    for (const int fd : std::exchange(spare, {}))
        ::close(fd);
    QVERIFY(waitFor([&] { return waiting.socket().isEncrypted(); }, 3000));
    QVERIFY(answersAnotherPing(waiting));
    test.probe.released = true;
    QVERIFY(answersHeld(newcomer));
}

void TestHttpsServer::uploadsStreamTheExactBytes_data()
{
    QTest::addColumn<QStringList>("framing");

    // Without an extra header curl sends the file's size as Content-Length; the header in the
    // other row makes it send the same bytes in chunks.
    QTest::newRow("content-length") << QStringList();
    QTest::newRow("chunked") << QStringList {QStringLiteral("-H"),
                                             QStringLiteral("Transfer-Encoding: chunked")};
}

void TestHttpsServer::uploadsStreamTheExactBytes()
{
    QFETCH(QStringList, framing);

    TestServer test;
    // The extra 123 bytes make 8388731 in all, no multiple of a buffer size, so the last piece is
    // a short one.
    const QByteArray content = randomBytes(8 * 1024 * 1024 + 123, 11);
    const QString path = _files.filePath(QStringLiteral("upload.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    file.close();

    const CurlResult curl = runCurl(
        QStringList {QStringLiteral("--http1.1"), QStringLiteral("--max-time"),
                     QStringLiteral("25"), QStringLiteral("-H"), QStringLiteral("Expect:")}
            + framing
            + QStringList {QStringLiteral("--data-binary"), QLatin1Char('@') + path,
                           QStringLiteral("https://127.0.0.1:%1/upload").arg(test.server->port())},
        30'000, testCertificate());
    QVERIFY(curl.finished);
    QVERIFY2(curl.exitCode == 0, curl.diagnostics.constData());
    const auto result = nlohmann::json::parse(curl.body.toStdString());
    // The handler hashed the pieces as they came, so a lost, repeated or swapped piece changes the
    // result even where the byte count agrees.
    QCOMPARE(QByteArray::fromStdString(result.at("sha256").get<std::string>()),
             QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    QCOMPARE(result.at("bytes").get<qint64>(), content.size());
    // Shows that the body was streamed: no chunk may exceed the read buffer of 262144 bytes,
    // though the upload is about 32 times as large.
    QVERIFY(result.at("largestChunk").get<qint64>() <= testLimits().readBufferSize);
    QVERIFY(test.probe.bodyErrors.isEmpty());
}

void TestHttpsServer::expectContinueUploadArrivesIntact()
{
    TestServer test;
    const QByteArray content = randomBytes(4LL * 1024 * 1024, 5);
    const QString path = _files.filePath(QStringLiteral("expect.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    file.close();

    // Without "100 Continue" curl would hold the body back for 30 s, far past the wait below.
    const CurlResult curl = runCurl(
        {QStringLiteral("-v"), QStringLiteral("--http1.1"), QStringLiteral("--expect100-timeout"),
         QStringLiteral("30"), QStringLiteral("-H"), QStringLiteral("Expect: 100-continue"),
         QStringLiteral("--data-binary"), QLatin1Char('@') + path,
         QStringLiteral("https://127.0.0.1:%1/upload").arg(test.server->port())},
        20'000, testCertificate());
    QVERIFY(curl.finished);
    QVERIFY2(curl.exitCode == 0, curl.diagnostics.constData());
    // With -v curl prints received header lines after a "<", so this is the interim answer as it
    // came over the wire.
    QVERIFY(curl.diagnostics.contains("< HTTP/1.1 100 Continue"));
    const auto result = nlohmann::json::parse(curl.body.toStdString());
    QCOMPARE(QByteArray::fromStdString(result.at("sha256").get<std::string>()),
             QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

void TestHttpsServer::expectContinueRefusedBeforeTheBody()
{
    TestServer test;
    const QString path = _files.filePath(QStringLiteral("refused.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(randomBytes(4LL * 1024 * 1024, 9));
    file.close();

    const CurlResult curl = runCurl(
        {QStringLiteral("-v"), QStringLiteral("--http1.1"), QStringLiteral("--expect100-timeout"),
         QStringLiteral("30"), QStringLiteral("-H"), QStringLiteral("Expect: 100-continue"),
         QStringLiteral("--data-binary"), QLatin1Char('@') + path,
         QStringLiteral("https://127.0.0.1:%1/refuse").arg(test.server->port())},
        10'000, testCertificate());
    QVERIFY(curl.finished);
    QCOMPARE(curl.status, 413);
    // curl would wait 30 s for the interim answer before sending the body, but has only 10 s to
    // finish. A finished run thus means the 413 came while the body was still held back.
    QVERIFY(!curl.diagnostics.contains("100 Continue"));

    // The final answer is the first thing the client hears, and the connection ends after it.
    HttpsClient client(test.server->port());
    QVERIFY(client.connect());
    // None of the announced 100000 bytes is ever sent, so the drain() in /refuse must not hold up
    // the answer waiting for them.
    client.send(QByteArray("POST /refuse HTTP/1.1\r\nExpect: 100-continue\r\n"
                           "Content-Length: 100000\r\n\r\n"));
    const HttpReply answer = client.read();
    QVERIFY(answer.status != 0);
    QCOMPARE(answer.status, 413);
    QCOMPARE(answer.header("Connection"), QByteArray("close"));
    QVERIFY(client.waitForClose(3000));
}

void TestHttpsServer::listenReportsTheSystemError_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("errorCode");

    QTest::newRow("port in use") << QStringLiteral("127.0.0.1") << EADDRINUSE;
    // The address lies in a range reserved for documentation, so no interface is expected to carry
    // it.
    QTest::newRow("address not on this machine") << QStringLiteral("192.0.2.1") << EADDRNOTAVAIL;
}

void TestHttpsServer::listenReportsTheSystemError()
{
    QFETCH(QString, address);
    QFETCH(int, errorCode);

    // Holds a loopback port for the first row. The second row uses the same port number but
    // already fails on the address.
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    Probe probe;
    HttpsServer server(serverTlsConfiguration(), testRoutes(probe), testLimits());
    try {
        server.listen(QHostAddress(address), occupant.serverPort());
        // QFAIL returns from the test, so this line is passed only when listen() throws. An
        // exception of another type is not caught below and fails the test as well.
        QFAIL("listen() did not fail");
    } catch (const SocketError& error) {
        QCOMPARE(error.osErrorCode(), errorCode);
        QCOMPARE(QByteArray(error.what()), QByteArray(std::strerror(errorCode)));
    }
    // A failed listen() leaves the server as it was before: not listening and without a port.
    QVERIFY(!server.isListening());
    QCOMPARE(server.port(), quint16(0));
}

void TestHttpsServer::portZeroGivesTheBoundPort()
{
    Probe probe;
    HttpsServer server(serverTlsConfiguration(), testRoutes(probe), testLimits());
    QVERIFY(!server.isListening());
    server.listen(QHostAddress::LocalHost, 0);
    QVERIFY(server.isListening());
    // port() gives the number the system chose, not the 0 that was asked for.
    QVERIFY(server.port() != 0);

    HttpsClient client(server.port());
    QVERIFY(client.connect());
    QVERIFY(answersAnotherPing(client));
}

void TestHttpsServer::peerAddressIsPlain_data()
{
    QTest::addColumn<QString>("listenOn");
    QTest::addColumn<QString>("connectTo");
    QTest::addColumn<QString>("peer");

    QTest::newRow("IPv4 socket") << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.1")
                                 << QStringLiteral("127.0.0.1");
    // An IPv6 socket reports an IPv4 client in mapped form. Handlers must see the plain IPv4
    // address, so that one client looks the same on either kind of socket.
    QTest::newRow("dual-stack socket reached over IPv4")
        << QStringLiteral("::ffff:127.0.0.1") << QStringLiteral("127.0.0.1")
        << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6 loopback")
        << QStringLiteral("::1") << QStringLiteral("::1") << QStringLiteral("::1");
}

void TestHttpsServer::peerAddressIsPlain()
{
    QFETCH(QString, listenOn);
    QFETCH(QString, connectTo);
    QFETCH(QString, peer);

    Probe probe;
    HttpsServer server(serverTlsConfiguration(), testRoutes(probe), testLimits());
    try {
        server.listen(QHostAddress(listenOn), 0);
    } catch (const SocketError& error) {
        // These two errors mean that the machine has no IPv6 or no such address, which says
        // nothing about the server. Any other error is passed on and fails the test.
        if (error.osErrorCode() == EADDRNOTAVAIL || error.osErrorCode() == EAFNOSUPPORT)
            QSKIP("this machine has no such loopback address");
        throw;
    }
    HttpsClient client(server.port());
    client.socket().connectToHostEncrypted(connectTo, server.port());
    QVERIFY(waitFor([&] { return client.socket().isEncrypted(); }, 5000));
    client.send(request("GET", "/peer"));
    const HttpReply answer = client.read();
    QVERIFY(answer.status != 0);
    QCOMPARE(QString::fromLatin1(answer.body), peer);
}

void TestHttpsServer::closeLetsRequestsInFlightFinish()
{
    TestServer test;
    const quint16 port = test.server->port();
    HttpsClient busy(port);
    HttpsClient idle(port);
    QVERIFY(busy.connect());
    QVERIFY(idle.connect());
    QVERIFY(answersAnotherPing(idle));
    busy.send(request("GET", "/slow"));
    // The idle client's ping and the slow request. Closing before the second has started would
    // find both connections idle.
    QTRY_COMPARE_WITH_TIMEOUT(test.probe.requests, 2, 3000);

    // Not awaited: the call runs until it first has to wait, and by then it must have stopped
    // listening, as the next line checks. The task is kept to see later when closing is done.
    QCoro::Task<void> closing = test.server->close();
    QVERIFY(!test.server->isListening());
    // The idle connection goes at once, without waiting for the busy one.
    QVERIFY(idle.waitForClose(2000));

    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(waitFor([&] { return refused.state() == QAbstractSocket::UnconnectedState; }, 3000));

    // The slow handler needs 300 ms, well within the 2000 ms of closeGrace, so its answer still
    // arrives whole.
    const HttpReply answer = busy.read();
    QVERIFY(answer.status != 0);
    QCOMPARE(answer.body, QByteArray("slow"));
    // The client did not ask for this; the server announces that the connection takes no further
    // requests.
    QCOMPARE(answer.header("Connection"), QByteArray("close"));
    QVERIFY(busy.waitForClose(3000));
    // The task may finish only when the last connection has ended, which the count below confirms.
    QVERIFY(waitFor([&] { return closing.isReady(); }, 3000));
    QCOMPARE(test.server->openConnections(), 0);

    // A closed server may listen again.
    test.server->listen(QHostAddress::LocalHost, 0);
    HttpsClient again(test.server->port());
    QVERIFY(again.connect());
    QVERIFY(answersAnotherPing(again));
}

void TestHttpsServer::destroyingTheServerCutsOpenConnections()
{
    TestServer test;
    const quint16 port = test.server->port();
    HttpsClient busy(port);
    HttpsClient idle(port);
    HttpsClient uploading(port);
    QVERIFY(busy.connect());
    QVERIFY(idle.connect());
    QVERIFY(uploading.connect());
    QVERIFY(answersAnotherPing(idle));
    busy.send(request("GET", "/slow"));
    uploading.send(QByteArray("POST /upload HTTP/1.1\r\nContent-Length: 100000\r\n\r\nabc"));
    QTRY_COMPARE_WITH_TIMEOUT(test.probe.requests, 3, 3000);

    QCoro::Task<void> closing = test.server->close();
    test.server.reset();

    QVERIFY(busy.waitForClose(2000));
    QVERIFY(idle.waitForClose(2000));
    QVERIFY(uploading.waitForClose(2000));
    QVERIFY(waitFor([&] { return closing.isReady(); }, 2000));
    QTRY_COMPARE_WITH_TIMEOUT(test.probe.bodyErrors,
                              QStringList {QStringLiteral("the server closed the connection")},
                              2000);
    // The slow handler finishes after its server is gone.
    QTRY_VERIFY_WITH_TIMEOUT(test.probe.slowAnswered, 5000);
    QVERIFY(nextTurn());
    QCOMPARE(busy.read("GET", 100).status, 0);
}

// Creates only a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(TestHttpsServer)
#include "test_https_server.moc"
