#pragma once

#include <QEventLoop>
#include <QObject>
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

} // namespace tessaril::test
