#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

namespace tessaril {

// Measures how long the event loop is kept from running: a fast timer notes how late each of its
// ticks arrives, and once a second the longest delay of that second is appended to a file as
// "<milliseconds since 1970> <longest delay in ms>". Only the benchmarks' build of the program
// (tessaril_bench.cpp) has it, and starts it when asked.
class StallProbe final : public QObject
{
    Q_OBJECT

public:
    StallProbe(const QString& path, QObject* parent);

private:
    void _tick();

    QFile _file;
    QTimer _timer;
    QElapsedTimer _sinceTick;
    QElapsedTimer _sinceReport;
    qint64 _longestNs = 0;
};

} // namespace tessaril
