#pragma once

#include "platform/network_interfaces.h"
#include "services/settings.h"
#include "services/token_keeper.h"

#include <QString>
#include <optional>

namespace tessaril {

// What the pairing QR code carries: compact JSON with "deviceName", "deviceId", "token", "port"
// and "ips", this desktop's IPv4 addresses with the private ones first.
class PairingPayload
{
public:
    PairingPayload(const Settings& settings, const TokenKeeper& tokens, NetworkInterfaces& network);

    // Built afresh on every call, with `port` when given, else the configured one; throws what
    // the interface listing throws.
    QString generate(std::optional<int> port) const;

    // 192.168.0.0/16, 10.0.0.0/8 and 172.16.0.0/12, judged on the dotted-quad text.
    static bool isPrivateLan(const QString& address);
    // The shared address space 100.64.0.0/10 of carrier-grade NAT, judged on the dotted-quad text.
    static bool isCgnat(const QString& address);

private:
    const Settings& _settings;
    const TokenKeeper& _tokens;
    NetworkInterfaces& _network;
};

} // namespace tessaril
