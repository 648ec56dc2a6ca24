/*
 * Holds a moment as a QDateTime plus the 0..999 microseconds below its milliseconds, and converts
 * it to and from a microsecond count and ISO 8601 text. Counts are split into the two parts on the
 * way in and joined again for output and for comparison. Parsed text passes through the public
 * constructor, which turns any zone into local time, while the factory with a known offset goes
 * round that conversion.
 */
#include "models/local_date_time.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <utility>

namespace tessaril {

LocalDateTime::LocalDateTime(const QDateTime& dateTime, int microsecond)
    : _dateTime(dateTime.toLocalTime())
    , _microsecond(microsecond)
{
}

// The tag selects this constructor, which leaves out toLocalTime(): calling it would replace the
// fixed offset and bring back the zone lookup.
LocalDateTime::LocalDateTime(AsGiven, QDateTime dateTime, int microsecond)
    : _dateTime(std::move(dateTime))
    , _microsecond(microsecond)
{
}

namespace {

// Milliseconds since the epoch, rounded down, and the microseconds below them.
std::pair<qint64, int> splitMicroseconds(qint64 microseconds)
{
    // Plain division rounds towards zero, which would leave a negative remainder before the epoch.
    // For -1 this gives -((1 + 999) / 1000) = -1 ms and a remainder of -1 + 1000 = 999; for -1000
    // it gives -1 ms and 0.
    const qint64 ms = microseconds >= 0 ? microseconds / 1000 : -((-microseconds + 999) / 1000);
    return {ms, static_cast<int>(microseconds - ms * 1000)};
}

} // namespace

LocalDateTime LocalDateTime::fromMicrosecondsSinceEpoch(qint64 microseconds)
{
    const auto [ms, microsecond] = splitMicroseconds(microseconds);
    return LocalDateTime(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime), microsecond);
}

LocalDateTime LocalDateTime::fromMicrosecondsSinceEpoch(qint64 microseconds, int utcOffsetSeconds)
{
    // A fixed offset shows the same wall-clock date and time as the local zone at this moment,
    // and converts without asking the zone.
    const auto [ms, microsecond] = splitMicroseconds(microseconds);
    return LocalDateTime(AsGiven {},
                         QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, utcOffsetSeconds),
                         microsecond);
}

qint64 LocalDateTime::toMicrosecondsSinceEpoch() const
{
    return _dateTime.toMSecsSinceEpoch() * 1000 + _microsecond;
}

QString LocalDateTime::toIsoString() const
{
    const QDate date = _dateTime.date();
    const QTime time = _dateTime.time();
    if (!date.isValid() || date.year() < 0 || date.year() > 9999) {
        // Outside four-digit years (and for no time at all) as Qt writes them.
        QString text = _dateTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        if (_microsecond != 0)
            text += QStringLiteral("%1").arg(_microsecond, 3, 10, QLatin1Char('0'));
        return text;
    }
    // Written digit by digit: every log line, record and refresh makes one, and
    // QDateTime::toString() reads its format text and the calendar each time.
    char text[26];
    // The longest text has 23 characters down to the milliseconds and 3 more for the microseconds,
    // which fills the buffer exactly. There is no room for a terminator, so the length is passed
    // on at the end.
    char* end = text;
    // Fills the field from its last digit backwards, which gives leading zeros: 7 in two digits
    // becomes "07". Digits beyond the width would be dropped, so the year check above has to come
    // first.
    const auto put = [&end](int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            end[i] = static_cast<char>('0' + value % 10);
        end += digits;
    };
    const auto mark = [&end](char c) {
        *end++ = c;
    };
    put(date.year(), 4);
    mark('-');
    put(date.month(), 2);
    mark('-');
    put(date.day(), 2);
    mark('T');
    put(time.hour(), 2);
    mark(':');
    put(time.minute(), 2);
    mark(':');
    put(time.second(), 2);
    mark('.');
    put(time.msec(), 3);
    if (_microsecond != 0)
        put(_microsecond, 3);
    return QString::fromLatin1(text, end - text);
}

std::optional<LocalDateTime> LocalDateTime::fromIsoString(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}(?::\d{2})?)(?:[.,](\d+))?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;

    const QDate date = QDate::fromString(match.captured(1), Qt::ISODate);
    QString timeText = match.captured(2);
    // Seconds are optional in the pattern, so a five-character "09:26" is completed to "09:26:00".
    if (timeText.size() == 5)
        timeText += QStringLiteral(":00");
    QTime time = QTime::fromString(timeText, Qt::ISODate);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    // Fraction: up to six digits count, further digits are below our resolution.
    const QString fraction = QString(match.captured(3) + QStringLiteral("000000")).left(6);
    // Padding on the right keeps the place value: "5" becomes 500000, so 500 ms and 0 left over,
    // and "589793" gives 589 ms and 793. At most 999 ms are added to a whole second, so the time
    // can't run past midnight.
    const int microsTotal = fraction.toInt();
    time = time.addMSecs(microsTotal / 1000);

    QDateTime dateTime;
    const QString zone = match.captured(4);
    if (zone.isEmpty()) {
        dateTime = QDateTime(date, time, Qt::LocalTime);
    } else if (zone == QStringLiteral("Z")) {
        dateTime = QDateTime(date, time, Qt::UTC);
    } else {
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const QStringView view(digits);
        // With the colon removed, "+05:30" and "+0530" both give 5 * 3600 + 30 * 60 = 19800
        // seconds. For "+05" the minutes part is empty and counts as 0.
        const int offset = view.left(2).toInt() * 3600 + view.mid(2, 2).toInt() * 60;
        dateTime = QDateTime(date, time, QTimeZone(sign * offset));
    }
    // An offset beyond the range QTimeZone accepts, such as +99:00, also ends here.
    if (!dateTime.isValid())
        return std::nullopt;
    return LocalDateTime(dateTime, microsTotal % 1000);
}

std::strong_ordering LocalDateTime::operator<=>(const LocalDateTime& other) const
{
    // Compares the moments, not the wall-clock fields, so a value with a fixed offset equals one
    // in the local zone for the same instant. Equality below uses the same count and must stay in
    // step with this.
    return toMicrosecondsSinceEpoch() <=> other.toMicrosecondsSinceEpoch();
}

bool LocalDateTime::operator==(const LocalDateTime& other) const
{
    return toMicrosecondsSinceEpoch() == other.toMicrosecondsSinceEpoch();
}

} // namespace tessaril
