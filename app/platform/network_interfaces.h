#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tessaril {

struct InterfaceAddresses
{
    QString name; // the system's interface name, such as eth0
    QStringList ipv4; // dotted-quad addresses in the order the system lists them
};

// The machine's network interfaces with their IPv4 addresses, loopback and link-local
// addresses left out, in the order the operating system lists them.
class NetworkInterfaces
{
public:
    virtual ~NetworkInterfaces() = default;
    // Throws std::runtime_error when the system cannot list its interfaces.
    virtual QList<InterfaceAddresses> ipv4Interfaces() const = 0;
};

class SystemNetworkInterfaces final : public NetworkInterfaces
{
public:
    QList<InterfaceAddresses> ipv4Interfaces() const override;
};

} // namespace tessaril
