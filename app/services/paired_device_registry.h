#pragma once

#include "models/paired_device.h"
#include "services/settings.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

namespace tessaril {

// The phones paired with this desktop, in the order they first paired, kept in the settings as
// one JSON text. Every read parses the stored list afresh unless it is the text last read or
// written; a list that cannot be decoded makes each operation throw std::runtime_error, and
// nothing is written then.
//
// It announces its own changes, with enough for a screen to update one row: a phone added at the
// end, one changed in its place, one removed; anything else (a list replaced whole) as a reset.
// The refreshes that come with every request (last seen, address) are announced together, at
// most once every refreshInterval, when they are also handed to the store.
//
// A pairing costs the same at any length of the list: the phone is found by its id, only its
// own entry is encoded again and only it is announced, and the settings file is written off the
// event loop, once for all the pairings that arrive meanwhile.
class PairedDeviceRegistry : public QObject
{
    Q_OBJECT

public:
    // The most devices the list holds. Pairing a new one beyond it is refused; the ones listed
    // may pair again. Enough for any household or office, few enough that the list, which is
    // rewritten whole on every change, stays small.
    static constexpr qsizetype capacity = 500;

    // How long refreshes are gathered before they are announced and handed to the store.
    std::chrono::milliseconds refreshInterval {100};

    explicit PairedDeviceRegistry(Settings& settings, QObject* parent = nullptr);
    // Hands the store the refreshes still gathered.
    ~PairedDeviceRegistry() override;

    QList<PairedDevice> devices() const;
    std::optional<PairedDevice> find(const QString& id) const;
    void save(const QList<PairedDevice>& devices);
    // Adds the phone at the end, or refreshes the one with its id in place (its stored name
    // stays: a name the user gave survives pairing again). True when it was known.
    bool merge(const PairedDevice& device);

    enum class PairingOutcome { added, refreshed, refused };
    struct Pairing
    {
        PairingOutcome outcome;
        // The phone as now listed; nothing when refused.
        std::optional<PairedDevice> listed;
    };
    // merge() for a phone that pairs: refused, changing nothing, when the phone is not listed and
    // the list holds `capacity` devices already. One read-change-write; the list is handed to the
    // settings at once and reaches the disk with the next write, which saved() awaits.
    Pairing pair(const PairedDevice& device);
    // Ends once the list as it is now is on the disk; throws when it could not be written.
    QCoro::Task<void> saved() { return _settings.written(); }
    void remove(const QString& id);
    void rename(const QString& id, const QString& name);
    // The devices not seen since `cutoff`, a device never seen among them.
    qsizetype countNotSeenSince(const LocalDateTime& cutoff) const;
    // Removes them in one write; returns how many went.
    qsizetype removeNotSeenSince(const LocalDateTime& cutoff);
    // One read-change-write of the list; `change` returns whether it changed anything. For the
    // refreshes that come with every request: the new list is read back at once; it is encoded
    // and handed to the store once for all the refreshes of an interval, and reaches the disk
    // within a second after.
    void update(const std::function<bool(QList<PairedDevice>&)>& change);

signals:
    void deviceAdded(const tessaril::PairedDevice& device);
    void deviceChanged(const tessaril::PairedDevice& device);
    void deviceRemoved(const QString& id);
    // Read the list again whole.
    void devicesReset();

private:
    void _keepDecoded(const QString& text, const QList<PairedDevice>& devices) const;
    void _storeRefreshes();
    // Where each id stands in _decoded, and each device's stored text, made afresh when stale.
    void _index() const;
    // Keeps the index of _decoded for `now`, which replaces it.
    void _reindex(const QList<PairedDevice>& now);
    // Tells listeners how `now` differs from what they heard last.
    void _announce(const QList<PairedDevice>& devices);
    // Tells listeners of the pairing of the device at `position` of _decoded alone.
    void _announcePairing(qsizetype position, bool added);

    Settings& _settings;
    // The list as last decoded or written and the stored text it goes with: every request reads
    // the list, most of them more than once.
    mutable std::optional<QString> _decodedText;
    mutable QList<PairedDevice> _decoded;
    // Set while _decoded holds refreshes that the store has not been given yet; a change of the
    // stored text by anything else wins over them.
    mutable bool _refreshesPending = false;
    QTimer _refreshWrite;
    // For pairing: where each id stands first in _decoded (the entry a pairing refreshes),
    // whether one stands twice, and the stored text of each device. Stale (and made again at
    // the next pairing) once the list changed otherwise.
    mutable QHash<QString, qsizetype> _positions;
    mutable bool _hasDuplicates = false;
    mutable QStringList _encoded;
    mutable bool _indexed = false;
    // What listeners heard last, with where each id stands first in it; nothing before the first
    // announcement.
    std::optional<QList<PairedDevice>> _announced;
    QHash<QString, qsizetype> _announcedPositions;
    bool _announcedDuplicates = false;
};

} // namespace tessaril
