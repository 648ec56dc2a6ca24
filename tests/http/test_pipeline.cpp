#include "http/errors.h"
#include "http/pipeline.h"
#include "http/router.h"

#include <QCoroTask>
#include <QTest>

#include <deque>
#include <exception>
#include <memory>

using namespace tessaril::http;

namespace {

// Only method, target and headers are filled in; a test that needs a declared body length sets
// contentLength on the result.
RequestHead headOf(const QByteArray& method, const QByteArray& target, HeaderList headers = {})
{
    RequestHead head;
    head.method = method;
    head.target = target;
    head.headers = std::move(headers);
    return head;
}

// A body that arrives in the given pieces and counts how many were asked for.
class PiecesBody final : public BodySource
{
public:
    explicit PiecesBody(const QList<QByteArray>& pieces)
        : _pieces(pieces.cbegin(), pieces.cend())
    {
    }

    QCoro::Task<std::optional<QByteArray>> readChunk() override
    {
        // Counted before the check for emptiness, so the call that reports the end counts too:
        // three pieces read to the end give 4.
        ++reads;
        if (_pieces.empty())
            co_return std::nullopt;
        // Copied before pop_front(), which destroys the element that front() refers to.
        QByteArray piece = _pieces.front();
        _pieces.pop_front();
        co_return piece;
    }

    QCoro::Task<void> drain() override
    {
        // Leaves reads alone, so that the count covers calls of readChunk() only.
        _pieces.clear();
        co_return;
    }

    void abort() override { _pieces.clear(); }

    int reads = 0;

private:
    std::deque<QByteArray> _pieces;
};

// The outcome of a task that is expected to finish without waiting for anything; a bounded
// wait guards against one that does not. (QCoro::waitFor never returns for a task that throws
// before its first suspension.)
template<typename T> struct Outcome
{
    // Set last, after success and failure alike; value and error mean nothing before it is true.
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

// Awaits inside a try block, so that even a throw before the first suspension ends up in the
// outcome. The shared pointer is taken by value and lives in the coroutine frame: if finish() has
// given up waiting, a late result still has somewhere to go.
template<typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        outcome->value = co_await task;
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

// T cannot be void, because the outcome keeps it in an optional. The task settle() returns may be
// dropped, as a QCoro task starts at once and runs on without its Task object.
template<typename T> T finish(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    settle(std::move(task), outcome);
    // Runs the event loop for up to two seconds while the task is pending. The error is a plain
    // runtime_error, which a test's catch for BodyTooLargeError does not swallow.
    if (!QTest::qWaitFor([&] { return outcome->done; }, 2000))
        throw std::runtime_error("the task did not finish");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    // With done set and no error, settle() has stored a value, so the optional can be
    // dereferenced.
    return std::move(*outcome->value);
}

} // namespace

class TestPipeline : public QObject
{
    Q_OBJECT

private slots:
    void middlewaresRunOutsideIn();
    void middlewareMayAnswerAlone();
    void requestView_data();
    void requestView();
    void jsonResponseNamesItsCharset_data();
    void jsonResponseNamesItsCharset();
    void readAllStopsAtTheLimit_data();
    void readAllStopsAtTheLimit();
};

void TestPipeline::middlewaresRunOutsideIn()
{
    QStringList trace;
    const auto stage = [&trace](const QString& name) -> Middleware {
        return [&trace, name](Request& request, const Handler& next) -> QCoro::Task<Response> {
            trace << name + QStringLiteral(" in");
            request.reasons().add(name);
            Response response = co_await next(request);
            trace << name + QStringLiteral(" out");
            response.headers.append({name.toLatin1(), "seen"});
            co_return response;
        };
    };
    const Handler handler
        = withMiddlewares({stage(QStringLiteral("log")), stage(QStringLiteral("auth"))},
                          [&trace](Request& request) -> QCoro::Task<Response> {
                              trace << QStringLiteral("handler");
                              request.reasons().add(QStringLiteral("handler"));
                              co_return Response::text(200, request.reasons().joined().toUtf8());
                          });

    Request request(headOf("GET", "/ping"));
    const Response response = finish(handler(request));
    QCOMPARE(trace,
             (QStringList {QStringLiteral("log in"), QStringLiteral("auth in"),
                           QStringLiteral("handler"), QStringLiteral("auth out"),
                           QStringLiteral("log out")}));
    // What the stages attach reaches the handlers after them, in the order it was added.
    QCOMPARE(response.body, QByteArray("log auth handler"));
    QCOMPARE(response.headers.size(), 3);
    QCOMPARE(response.headers.at(1).first, QByteArray("auth"));
    QCOMPARE(response.headers.at(2).first, QByteArray("log"));
}

void TestPipeline::middlewareMayAnswerAlone()
{
    bool handlerRan = false;
    // Answers without calling next, so nothing further in may run.
    const Middleware refuse = [](Request&, const Handler&) -> QCoro::Task<Response> {
        co_return Response::json(401, {{"error", "unauthorized"}});
    };
    const Handler handler
        = withMiddlewares({refuse}, [&handlerRan](Request&) -> QCoro::Task<Response> {
              handlerRan = true;
              co_return Response::text(200, "secret");
          });
    Request request(headOf("GET", "/ping"));
    const Response response = finish(handler(request));
    QCOMPARE(response.status, 401);
    QCOMPARE(response.body, QByteArray(R"({"error":"unauthorized"})"));
    QVERIFY(!handlerRan);
}

void TestPipeline::requestView_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("path");

    QTest::newRow("plain path") << QByteArray("/receive") << QStringLiteral("/receive");
    QTest::newRow("query dropped") << QByteArray("/ping?a=1&b=/x") << QStringLiteral("/ping");
    QTest::newRow("percent-encoding kept")
        << QByteArray("/files/a%20b?x") << QStringLiteral("/files/a%20b");
    QTest::newRow("absolute form")
        << QByteArray("https://192.168.1.23:7777/pair?x") << QStringLiteral("/pair");
    QTest::newRow("absolute form without path")
        << QByteArray("http://desk:7777") << QStringLiteral("/");
    // The only single slash belongs to the query; searching for it without stopping at the
    // question mark would give /y.
    QTest::newRow("absolute form with query only")
        << QByteArray("http://desk?x=/y") << QStringLiteral("/");
}

void TestPipeline::requestView()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, path);

    // Two spellings of one name show that look-up ignores case and returns the first match. The
    // empty value must stay distinct from a missing header, which gives nullopt.
    Request request(
        headOf("GET", target,
               {{"X-Device-Id", "3f9a2c71-first"}, {"x-device-id", "second"}, {"Empty", ""}}));
    QCOMPARE(request.target(), target);
    QCOMPARE(request.path(), path);
    QCOMPARE(request.header("x-DEVICE-id"), QByteArray("3f9a2c71-first"));
    QCOMPARE(request.header("empty"), QByteArray(""));
    QCOMPARE(request.header("Authorization"), std::nullopt);
    QCOMPARE(request.peerAddress(), std::nullopt);
}

void TestPipeline::jsonResponseNamesItsCharset_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");

    QTest::newRow("ASCII only") << QStringLiteral("Pixel 8")
                                << QByteArray(R"({"name":"Pixel 8","n":1})")
                                << QByteArray("application/json");
    QTest::newRow("non-ASCII text kept as is")
        << QStringLiteral("Jürgens iPhone") << QByteArray(R"({"name":"Jürgens iPhone","n":1})")
        << QByteArray("application/json; charset=utf-8");
}

void TestPipeline::jsonResponseNamesItsCharset()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);

    // The body is compared byte for byte, so members must keep the order given here; sorted by
    // key, n would come before name.
    const Response response = Response::json(201, {{"name", name.toStdString()}, {"n", 1}});
    QCOMPARE(response.status, 201);
    QCOMPARE(response.body, body);
    QCOMPARE(response.header("content-type"), contentType);
}

void TestPipeline::readAllStopsAtTheLimit_data()
{
    QTest::addColumn<std::optional<quint64>>("declaredLength");
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<int>("reads");

    // Ten bytes in all, exactly the limit the test passes to readAll().
    const QList<QByteArray> pieces {"0123", "4567", "89"};
    QTest::newRow("declared length within the limit")
        << std::optional<quint64>(10) << pieces << true << 4;
    QTest::newRow("declared length over the limit, nothing read")
        << std::optional<quint64>(11) << pieces << false << 0;
    QTest::newRow("undeclared length within the limit")
        << std::optional<quint64>() << pieces << true << 4;
    // The running total goes 4, 8, 12, so the third piece crosses the limit of 10 and the fourth
    // is never asked for.
    QTest::newRow("undeclared length over the limit, stops at the piece that crosses it")
        << std::optional<quint64>() << QList<QByteArray> {"0123", "4567", "89ab", "cdef"} << false
        << 3;
}

void TestPipeline::readAllStopsAtTheLimit()
{
    QFETCH(std::optional<quint64>, declaredLength);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(bool, fits);
    QFETCH(int, reads);

    RequestHead head = headOf("POST", "/pair");
    head.contentLength = declaredLength;
    PiecesBody body(pieces);
    // The request gets a pointer to the body, which must stay alive while it is read and is asked
    // for its count afterwards.
    Request request(head, std::nullopt, &body);
    try {
        const QByteArray all = finish(request.readAll(10));
        QVERIFY(fits);
        QCOMPARE(all, pieces.join());
    } catch (const BodyTooLargeError& error) {
        QVERIFY(!fits);
        QCOMPARE(QByteArray(error.what()), QByteArray("the request body is larger than 10 bytes"));
    }
    // Checked on both paths, since a refusal must also come after the right number of reads.
    QCOMPARE(body.reads, reads);
}

QTEST_GUILESS_MAIN(TestPipeline)
#include "test_pipeline.moc"
