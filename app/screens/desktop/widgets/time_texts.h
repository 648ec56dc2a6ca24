#pragma once

#include "models/local_date_time.h"

#include <QString>
#include <optional>

namespace tessaril {

// Whether a phone last seen at `lastSeen` counts as online at `now`: the time since then, in
// whole minutes truncated toward zero, is below two. A moment in the future counts as online;
// a phone never seen does not.
bool isOnlineNow(const std::optional<LocalDateTime>& lastSeen, const LocalDateTime& now);

// The screens' date and time parts: "3/5" (month/day without leading zeros, no year) and
// "09:07" (hours 0 to 23 and minutes, two digits each).
QString monthDayText(const QDateTime& moment);
QString clockText(const QDateTime& moment);
// The log's "09:07:05": the clock text with the seconds, two digits.
QString clockSecondsText(const QDateTime& moment);

} // namespace tessaril
