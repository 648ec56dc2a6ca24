#include "services/receiving_pause.h"

#include "services/log_service.h"

#include <QLocale>
#include <algorithm>

namespace tessaril {

namespace {

constexpr qint64 microsecondsPerSecond = 1'000'000;
constexpr qint64 microsecondsPerMinute = 60 * microsecondsPerSecond;

// The clock time of the log, whatever the user's locale.
QString logTime(qint64 microseconds)
{
    return LocalDateTime::fromMicrosecondsSinceEpoch(microseconds)
        .dateTime()
        .toString(QStringLiteral("HH:mm"));
}

void logLine(const QString& message)
{
    LogService::instance().info(QStringLiteral("server"), message);
}

} // namespace

ReceivingPause::ReceivingPause(const Clock& clock, QObject* parent)
    : QObject(parent)
    , _clock(clock)
{
    _endCheck.setSingleShot(true);
    connect(&_endCheck, &QTimer::timeout, this, &ReceivingPause::_check);
}

void ReceivingPause::pauseFor(std::chrono::milliseconds duration)
{
    if (duration.count() <= 0) {
        resume();
        return;
    }
    const qint64 now = _clock.now().toMicrosecondsSinceEpoch();
    const qint64 end = now + std::chrono::microseconds(duration).count();
    // Up to the next whole minute, so that "until 14:30" is when it ends, and never sooner
    // than asked.
    const qint64 remainder = end % microsecondsPerMinute;
    const qint64 endMinute = remainder == 0 ? end : end - remainder + microsecondsPerMinute;
    logLine(QStringLiteral("Receiving paused until ") + logTime(endMinute));
    _set(true, endMinute);
}

void ReceivingPause::pauseUntilResumed()
{
    if (_paused && !_endMicroseconds)
        return;
    logLine(QStringLiteral("Receiving paused until resumed"));
    _set(true, std::nullopt);
}

void ReceivingPause::resume()
{
    if (!_paused)
        return;
    logLine(QStringLiteral("Receiving resumed"));
    _set(false, std::nullopt);
}

bool ReceivingPause::isPaused() const
{
    if (!_paused)
        return false;
    return !_endMicroseconds || _clock.now().toMicrosecondsSinceEpoch() < *_endMicroseconds;
}

std::optional<LocalDateTime> ReceivingPause::pausedUntil() const
{
    if (!isPaused() || !_endMicroseconds)
        return std::nullopt;
    return LocalDateTime::fromMicrosecondsSinceEpoch(*_endMicroseconds);
}

std::optional<qint64> ReceivingPause::secondsLeft() const
{
    if (!isPaused() || !_endMicroseconds)
        return std::nullopt;
    const qint64 left = *_endMicroseconds - _clock.now().toMicrosecondsSinceEpoch();
    return (left + microsecondsPerSecond - 1) / microsecondsPerSecond;
}

QString ReceivingPause::statusText() const
{
    if (!isPaused())
        return {};
    if (const auto until = pausedUntil()) {
        const QTime end = until->dateTime().toLocalTime().time();
        const QLocale locale;
        // The C and POSIX locales' short formats have the seconds, which a minute's end would
        // show as ":00".
        const QString format = locale.timeFormat(QLocale::ShortFormat);
        const QString time = format.contains(QLatin1Char('s'))
            ? end.toString(QStringLiteral("HH:mm"))
            : locale.toString(end, format);
        return tr("Receiving paused until %1").arg(time);
    }
    return tr("Receiving paused");
}

void ReceivingPause::_check()
{
    if (!_paused || !_endMicroseconds)
        return;
    if (isPaused()) {
        _scheduleCheck();
        return;
    }
    logLine(QStringLiteral("Receiving resumed: the pause ended at ") + logTime(*_endMicroseconds));
    _set(false, std::nullopt);
}

void ReceivingPause::_scheduleCheck()
{
    if (!_paused || !_endMicroseconds) {
        _endCheck.stop();
        return;
    }
    // The timer runs on a clock that stands still while the machine sleeps, and the wall clock
    // may be set meanwhile: it looks again at least every checkInterval rather than only once
    // at the end.
    const qint64 left = *_endMicroseconds - _clock.now().toMicrosecondsSinceEpoch();
    const auto untilEnd = std::chrono::ceil<std::chrono::milliseconds>(
        std::chrono::microseconds(std::max<qint64>(0, left)));
    _endCheck.start(std::min(untilEnd, checkInterval));
}

void ReceivingPause::_set(bool paused, std::optional<qint64> endMicroseconds)
{
    _paused = paused;
    _endMicroseconds = endMicroseconds;
    _scheduleCheck();
    emit changed();
}

} // namespace tessaril
