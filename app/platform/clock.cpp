#include "platform/clock.h"

#include <chrono>

namespace tessaril {

LocalDateTime SystemClock::now() const
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return LocalDateTime::fromMicrosecondsSinceEpoch(
        std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

} // namespace tessaril
