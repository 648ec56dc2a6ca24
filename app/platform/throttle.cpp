/*
 * Runs the action at once or through a single-shot timer that absorbs requests while active.
 */
#include "platform/throttle.h"

namespace tessaril {

Throttle::Throttle(std::chrono::milliseconds interval, std::function<void()> action)
    : _interval(interval)
    , _action(std::move(action))
{
    _timer.setSingleShot(true);
    QObject::connect(&_timer, &QTimer::timeout, &_timer, [this] { _run(); });
}

void Throttle::request()
{
    if (_timer.isActive())
        return;
    // No run yet counts as a full interval; 50 ms into one of 200, the timer gets 150.
    const std::chrono::milliseconds sinceLast(_sinceLastRun.isValid() ? _sinceLastRun.elapsed()
                                                                      : _interval.count());
    if (sinceLast >= _interval)
        _run();
    else
        _timer.start(_interval - sinceLast);
}

void Throttle::_run()
{
    // Restarted before the action, so the action's own running time counts towards the interval.
    _sinceLastRun.start();
    _action();
}

} // namespace tessaril
