#pragma once

#include "platform/mdns_broadcaster.h"
#include "services/lifetime.h"
#include "services/log_service.h"
#include "services/settings.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

namespace tessaril {

// Announces the receiving server on the local network, so that phones find its current address
// and port: one "_tessaril._tcp" instance named after this desktop's device identifier, with the
// identifier and the display name in its TXT record.
//
// What is announced is fixed when advertising starts; a later change of the display name or the
// port reaches the network with the next start.
class DiscoveryService : public QObject
{
    Q_OBJECT

public:
    static inline const QString serviceType = QStringLiteral("_tessaril._tcp");
    static constexpr int maxTxtEntryBytes = 255;

    DiscoveryService(const Settings& settings, MdnsBroadcaster& broadcaster, LogService& log,
                     QObject* parent = nullptr);

    // Replaces any current announcement by a new one on `port`, or on the configured port when
    // none is given (the server did not start). Logs and rethrows when it cannot be announced;
    // the announcement is still kept as current, so stopAdvertising() withdraws it.
    QCoro::Task<void> startAdvertising(std::optional<int> port = std::nullopt);
    // Withdraws the current announcement, if there is one.
    QCoro::Task<void> stopAdvertising();
    // Starts stopAdvertising() without waiting for it; safe to call right before destruction.
    void dispose();

    const std::optional<MdnsAnnouncement>& currentAnnouncement() const { return _current; }

private:
    MdnsAnnouncement _announcementFor(int port) const;

    const Settings& _settings;
    MdnsBroadcaster& _broadcaster;
    LogService& _log;
    std::optional<MdnsAnnouncement> _current;
    Lifetime _lifetime;
};

} // namespace tessaril
