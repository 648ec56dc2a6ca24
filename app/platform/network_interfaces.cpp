/*
 * Takes a fresh snapshot from Qt on each call and caches nothing, so a changed address shows only
 * when the caller asks again.
 */
#include "platform/network_interfaces.h"

#include <QNetworkInterface>

namespace tessaril {

QList<InterfaceAddresses> SystemNetworkInterfaces::ipv4Interfaces() const
{
    QList<InterfaceAddresses> result;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        InterfaceAddresses entry {interface.name(), {}};
        const auto addresses = interface.addressEntries();
        for (const QNetworkAddressEntry& address : addresses) {
            const QHostAddress ip = address.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback()
                || ip.isLinkLocal())
                continue;
            entry.ipv4.append(ip.toString());
        }
        if (!entry.ipv4.isEmpty())
            result.append(entry);
    }
    return result;
}

} // namespace tessaril
