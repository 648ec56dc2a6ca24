#pragma once

#include <QDateTime>
#include <QString>
#include <compare>
#include <optional>

namespace tessaril {

// A local wall-clock moment with microsecond resolution. QDateTime stops at milliseconds, while
// the log, the registry and the history keep microseconds; this carries the rest beside it.
class LocalDateTime
{
public:
    LocalDateTime() = default;
    // `dateTime` is taken as local time; `microsecond` is the 0..999 part below its milliseconds.
    explicit LocalDateTime(const QDateTime& dateTime, int microsecond = 0);

    static LocalDateTime fromMicrosecondsSinceEpoch(qint64 microseconds);
    // The same moment when the local zone's offset from UTC at it is known already: no time-zone
    // lookup is made (Qt's reads the zone file again on every local-time conversion).
    static LocalDateTime fromMicrosecondsSinceEpoch(qint64 microseconds, int utcOffsetSeconds);

    bool isValid() const { return _dateTime.isValid(); }
    const QDateTime& dateTime() const { return _dateTime; }
    int microsecond() const { return _microsecond; }
    qint64 toMicrosecondsSinceEpoch() const;

    // ISO 8601 without a zone: 2025-03-14T09:26:53.589, or 2025-03-14T09:26:53.589793 when the
    // microsecond part is not zero.
    QString toIsoString() const;
    // Accepts any ISO 8601 date-time text (fraction of any length, a zone designator is converted
    // to local time); nothing when the text is no date-time.
    static std::optional<LocalDateTime> fromIsoString(const QString& text);

    std::strong_ordering operator<=>(const LocalDateTime& other) const;
    bool operator==(const LocalDateTime& other) const;

private:
    struct AsGiven
    {
    };
    LocalDateTime(AsGiven, QDateTime dateTime, int microsecond);

    QDateTime _dateTime;
    int _microsecond = 0;
};

} // namespace tessaril
