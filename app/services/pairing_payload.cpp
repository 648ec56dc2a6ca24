#include "services/pairing_payload.h"

#include "models/json_text.h"

#include <algorithm>

namespace tessaril {

namespace {

// Whether `address` splits at "." into exactly four parts, the first being `first` exactly and
// the second, read as a decimal integer, lying within [low, high]. A second part that is no
// integer counts as outside.
bool secondPartWithin(const QString& address, QStringView first, int low, int high)
{
    const QList<QStringView> parts = QStringView(address).split(QLatin1Char('.'));
    if (parts.size() != 4 || parts.at(0) != first)
        return false;
    bool isInteger = false;
    const int second = parts.at(1).toInt(&isInteger, 10);
    return isInteger && second >= low && second <= high;
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace

bool PairingPayload::isPrivateLan(const QString& address)
{
    return address.startsWith(QStringLiteral("192.168."))
        || address.startsWith(QStringLiteral("10.")) || secondPartWithin(address, u"172", 16, 31);
}

bool PairingPayload::isCgnat(const QString& address)
{
    return secondPartWithin(address, u"100", 64, 127);
}

PairingPayload::PairingPayload(const Settings& settings, const TokenKeeper& tokens,
                               NetworkInterfaces& network)
    : _settings(settings)
    , _tokens(tokens)
    , _network(network)
{
}

QString PairingPayload::generate(std::optional<int> port) const
{
    QStringList addresses;
    for (const InterfaceAddresses& interface : _network.ipv4Interfaces())
        addresses.append(interface.ipv4);

    // The listing already leaves loopback and link-local out; the text check holds even when a
    // listing does not, since a phone can never reach this desktop there. Carrier-grade NAT
    // addresses (often a VPN's) are unreachable from the phone's local network too.
    addresses.removeIf([](const QString& address) {
        return address.startsWith(QStringLiteral("127."))
            || address.startsWith(QStringLiteral("169.254.")) || isCgnat(address);
    });
    // A phone tries the addresses in order, so the local-network ones go first; within each
    // group the system's order stays.
    std::stable_partition(addresses.begin(), addresses.end(), &PairingPayload::isPrivateLan);

    nlohmann::ordered_json ips = nlohmann::ordered_json::array();
    for (const QString& address : std::as_const(addresses))
        ips.push_back(utf8(address));

    nlohmann::ordered_json payload;
    payload["deviceName"] = utf8(_settings.deviceName());
    payload["deviceId"] = utf8(_settings.deviceId());
    payload["token"] = utf8(_tokens.token());
    payload["port"] = port.value_or(_settings.port());
    payload["ips"] = std::move(ips);
    return QString::fromUtf8(compactJson(payload));
}

} // namespace tessaril
