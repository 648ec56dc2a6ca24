#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <functional>

namespace tessaril {

// Runs an action at most once per interval on the event loop. Asked when the last run is at
// least an interval ago, it runs at once; asked sooner, it runs once when the interval has
// passed, however often it was asked meanwhile. A burst of events thus costs one run at its
// start and one per interval after, and the last event is never left without a run.
class Throttle
{
public:
    Throttle(std::chrono::milliseconds interval, std::function<void()> action);

    void request();

private:
    void _run();

    std::chrono::milliseconds _interval;
    std::function<void()> _action;
    QTimer _timer;
    QElapsedTimer _sinceLastRun;
};

} // namespace tessaril
