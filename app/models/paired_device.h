#pragma once

#include "models/local_date_time.h"

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace tessaril {

// One paired phone, as the registry stores it.
struct PairedDevice
{
    QString id; // the phone's own identifier, as it sent it when pairing
    QString deviceName; // the name the phone sent, or the one the user gave it
    int port = 0;
    std::optional<QString> lastKnownIP;
    std::optional<LocalDateTime> lastSeen;
    // For a phone's browser, which sends with a credential of its own instead of the shared
    // token: the lower-case hex SHA-256 of that credential (never the credential itself).
    // Nothing for a phone's app. Stored as "credentialSha256" only when present, so that the
    // entries of phones read and write as they always did.
    std::optional<QString> credentialSha256 = std::nullopt;

    bool isBrowser() const { return credentialSha256.has_value(); }

    // Throws std::runtime_error naming the member when the object has the wrong shape.
    static PairedDevice fromJson(const nlohmann::ordered_json& object);
    nlohmann::ordered_json toJson() const;

    bool operator==(const PairedDevice&) const = default;
};

// The stored list: a compact JSON array, one object per device in registry order.
QList<PairedDevice> pairedDevicesFromJson(const QString& text);
QString pairedDevicesToJson(const QList<PairedDevice>& devices);

} // namespace tessaril
