#pragma once

#include "services/pairing_service.h"

namespace tessaril {

// The TCP ports that the firewall profiles installed with the program open (packaging/ufw-tessaril
// and packaging/firewalld-tessaril.xml, which a test holds to this range): the default port and
// the nine after it, where the server goes while the default port is taken. A port set outside
// them reaches the phones only once the user opens it.
namespace firewallPorts {

constexpr int first = PairingService::defaultPort;
constexpr int last = first + 9;

constexpr bool covers(int port)
{
    return port >= first && port <= last;
}

} // namespace firewallPorts

} // namespace tessaril
