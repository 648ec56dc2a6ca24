#pragma once

#include "models/local_date_time.h"

namespace tessaril {

// The current local time. Tests give a fixed clock so that "today" and "online" are repeatable.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual LocalDateTime now() const = 0;
};

class SystemClock final : public Clock
{
public:
    LocalDateTime now() const override;
};

} // namespace tessaril
