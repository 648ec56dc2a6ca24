#include "screens/desktop/widgets/time_texts.h"

#include <QCoreApplication>

namespace tessaril {

bool isOnlineNow(const std::optional<LocalDateTime>& lastSeen, const LocalDateTime& now)
{
    if (!lastSeen)
        return false;
    constexpr qint64 microsecondsPerMinute = 60'000'000;
    const qint64 elapsed = now.toMicrosecondsSinceEpoch() - lastSeen->toMicrosecondsSinceEpoch();
    return elapsed / microsecondsPerMinute < 2;
}

QString monthDayText(const QDateTime& moment)
{
    const QDate date = moment.date();
    return QCoreApplication::translate("TimeTexts", "%1/%2", "month/day")
        .arg(date.month())
        .arg(date.day());
}

QString clockText(const QDateTime& moment)
{
    const QTime time = moment.time();
    return QStringLiteral("%1:%2")
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'));
}

QString clockSecondsText(const QDateTime& moment)
{
    return clockText(moment)
        + QStringLiteral(":%1").arg(moment.time().second(), 2, 10, QLatin1Char('0'));
}

} // namespace tessaril
