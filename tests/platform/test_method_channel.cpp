/*
 * Checks that a call reaches the handler registered under its channel's name, and that a channel
 * without a handler answers "not implemented". The handlers are coroutines that suspend before
 * they reply, so await() has to carry each call through to its finished reply. Registration may
 * change between calls or in the middle of one.
 */
#include "platform/method_channel.h"
#include "support/coro.h"

#include <QCoroTimer>
#include <QTest>

using namespace tessaril;
using namespace tessaril::test;
using namespace std::chrono_literals;

class TestMethodChannel : public QObject
{
    Q_OBJECT

private slots:
    void callsReachTheHandlerOfTheirChannelOnly()
    {
        MethodChannels channels;
        QStringList calls;
        channels.registerHandler(
            QStringLiteral("io.tessaril.app/a"),
            [&calls](const QString& method, const QVariant& argument) -> QCoro::Task<MethodReply> {
                calls << method + QLatin1Char(':') + argument.toString();
                // Answers after a real wait, as a host on another loop turn would.
                co_await QCoro::sleepFor(5ms);
                // The reply is the length of the method name, so "ping" gives the 4 checked below.
                co_return MethodReply::success(method.size());
            });

        const MethodReply reply = await(channels.invoke(
            QStringLiteral("io.tessaril.app/a"), QStringLiteral("ping"), QStringLiteral("x")));
        QVERIFY(reply.isSuccess());
        QCOMPARE(reply.value(), QVariant(4));
        QCOMPARE(calls, QStringList {QStringLiteral("ping:x")});

        QVERIFY(await(channels.invoke(QStringLiteral("io.tessaril.app/b"), QStringLiteral("ping")))
                    .isNotImplemented());
        QCOMPARE(calls.size(), 1);

        // An empty handler takes the registration away, so the channel answers like one that was
        // not registered.
        channels.registerHandler(QStringLiteral("io.tessaril.app/a"), {});
        QVERIFY(await(channels.invoke(QStringLiteral("io.tessaril.app/a"), QStringLiteral("ping")))
                    .isNotImplemented());
    }

    void handlerMayUnregisterItsChannelWhileAnswering()
    {
        MethodChannels channels;
        const QString name = QStringLiteral("io.tessaril.app/once");
        channels.registerHandler(
            name, [&channels, name](const QString&, const QVariant&) -> QCoro::Task<MethodReply> {
                // The captures live in the lambda object, not in the coroutine's frame. Reading
                // `name` after the wait therefore needs the handler to outlive its own removal.
                channels.registerHandler(name, {});
                co_await QCoro::sleepFor(1ms);
                co_return MethodReply::failure(QStringLiteral("GONE"), name);
            });
        const MethodReply reply = await(channels.invoke(name, QStringLiteral("any")));
        QCOMPARE(reply, MethodReply::failure(QStringLiteral("GONE"), name));
        QVERIFY(await(channels.invoke(name, QStringLiteral("any"))).isNotImplemented());
    }
};

QTEST_GUILESS_MAIN(TestMethodChannel)
#include "test_method_channel.moc"
