#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>

namespace tessaril {

namespace {

// Seconds east of UTC of the local zone at `seconds` since the epoch. The C library keeps the
// zone it last read and is asked to read the system's zone again at most once a second: a zone
// changed while the program runs (a laptop that travels) shows within a second, and a server
// busy with requests does not look at the zone file for each of them.
std::optional<int> localUtcOffset(std::time_t seconds)
{
    using namespace std::chrono;
    // When the zone was last read, in milliseconds of the steady clock; -1 before the first time.
    static std::atomic<std::int64_t> zoneReadAt {-1};
    const std::int64_t now
        = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    std::int64_t last = zoneReadAt.load(std::memory_order_relaxed);
    if ((last < 0 || now - last >= 1000)
        && zoneReadAt.compare_exchange_strong(last, now, std::memory_order_relaxed))
        ::tzset();
    std::tm local {};
    if (::localtime_r(&seconds, &local) == nullptr)
        return std::nullopt;
    return static_cast<int>(local.tm_gmtoff);
}

} // namespace

LocalDateTime SystemClock::now() const
{
    using namespace std::chrono;
    const qint64 microseconds
        = duration_cast<std::chrono::microseconds>(system_clock::now().time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(microseconds / 1'000'000);
    if (const std::optional<int> offset = localUtcOffset(seconds))
        return LocalDateTime::fromMicrosecondsSinceEpoch(microseconds, *offset);
    return LocalDateTime::fromMicrosecondsSinceEpoch(microseconds);
}

} // namespace tessaril
