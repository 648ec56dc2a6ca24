#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

namespace tessaril {

// Measures how long the event loop is kept from running: a fast timer notes how late each of its
// ticks arrives, and once a second the longest delay of that second is appended to a file as
// "<milliseconds since 1970> <longest delay in ms>". Only the benchmarks start it, through the
// environment variable TESSARIL_BENCH_STALL_PROBE (the file's path); otherwise it does not exist.
class StallProbe final : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* environmentVariable = "TESSARIL_BENCH_STALL_PROBE";

    // Starts a probe when the environment asks for one; nothing happens otherwise.
    static void startIfRequested(QObject* parent);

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
