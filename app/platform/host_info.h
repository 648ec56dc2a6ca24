#pragma once

#include <QString>

namespace tessaril {

// What the program knows about the machine and about itself.
class HostInfo
{
public:
    virtual ~HostInfo() = default;
    virtual QString hostName() const = 0;
    virtual QString osVersion() const = 0;
    // The application's version string, as the installed program states it.
    virtual QString applicationVersion() const = 0;
};

class SystemHostInfo final : public HostInfo
{
public:
    QString hostName() const override;
    QString osVersion() const override;
    QString applicationVersion() const override;
};

} // namespace tessaril
