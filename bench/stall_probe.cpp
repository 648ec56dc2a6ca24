#include "stall_probe.h"

#include <QDateTime>
#include <algorithm>

namespace tessaril {

namespace {

// Short enough to see stalls well below the 50 ms that a user notices, long enough that the
// probe itself costs next to nothing.
constexpr int tickMs = 2;
constexpr qint64 reportEveryMs = 1000;

} // namespace

StallProbe::StallProbe(const QString& path, QObject* parent)
    : QObject(parent)
    , _file(path)
{
    if (!_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        qWarning("Stall probe: cannot open %s", qPrintable(path));
        return;
    }
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(tickMs);
    connect(&_timer, &QTimer::timeout, this, &StallProbe::_tick);
    _timer.start();
    _sinceTick.start();
    _sinceReport.start();
}

void StallProbe::_tick()
{
    const qint64 lateNs = _sinceTick.nsecsElapsed() - qint64(tickMs) * 1'000'000;
    _sinceTick.start();
    _longestNs = std::max(_longestNs, lateNs);
    if (_sinceReport.elapsed() < reportEveryMs)
        return;
    _sinceReport.start();
    _file.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' '
                + QByteArray::number(double(_longestNs) / 1e6, 'f', 3) + '\n');
    _file.flush();
    _longestNs = 0;
}

} // namespace tessaril
