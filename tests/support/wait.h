#pragma once

#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace tessaril::test {

// Runs the event loop until `done()` holds or `timeoutMs` has passed, and says whether it holds.
// It looks again at once after any of the signals `wakeUps` of `sender` (what the test is waiting
// on) and, for changes that no signal announces, every few milliseconds.
template<typename Done, typename Sender, typename... Signals>
bool waitFor(Done done, qint64 timeoutMs, [[maybe_unused]] const Sender* sender, Signals... wakeUps)
{
    if (done())
        return true;
    QEventLoop loop;
    const auto check = [&] {
        if (done())
            loop.quit();
    };
    (QObject::connect(sender, wakeUps, &loop, check), ...);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    poll.start(5);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(std::chrono::milliseconds(std::max<qint64>(timeoutMs, 0)));
    loop.exec();
    return done();
}

template<typename Done>
bool waitFor(Done done, qint64 timeoutMs)
{
    return waitFor(done, timeoutMs, static_cast<const QObject*>(nullptr));
}

// Runs the event loop until what was queued before the call has run: events posted before it
// (queued calls, deferred deletes, zero-time single shots) and zero timers started before it. A
// call queued now runs after the first, and a zero timer it starts fires after the second.
inline bool nextTurn(qint64 timeoutMs = 10000)
{
    bool turned = false;
    QTimer zero;
    zero.setSingleShot(true);
    zero.setInterval(0);
    QObject::connect(&zero, &QTimer::timeout, &zero, [&turned] { turned = true; });
    QMetaObject::invokeMethod(&zero, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    // As QTest::qWait does, objects whose deletion was queued are deleted on the way.
    return QTest::qWaitFor([&turned] { return turned; }, int(timeoutMs));
}

// Runs the event loop until a timer started now, a quarter longer than `interval`, has fired,
// and then one more turn. Qt fires timers in the order they are due, so by then every timer
// that was started before for `interval` or less has fired, and what it did has run: how a test
// shows that something such a timer would do did not happen. (Qt's default, coarse, timers may
// fire up to 5% after their interval; this one is precise.)
inline bool outlast(std::chrono::milliseconds interval, qint64 timeoutMs = 60000)
{
    bool fired = false;
    QTimer witness;
    witness.setSingleShot(true);
    witness.setTimerType(Qt::PreciseTimer);
    QObject::connect(&witness, &QTimer::timeout, &witness, [&fired] { fired = true; });
    witness.start(interval + interval / 4 + std::chrono::milliseconds(1));
    return QTest::qWaitFor([&fired] { return fired; }, int(timeoutMs)) && nextTurn();
}

} // namespace tessaril::test
