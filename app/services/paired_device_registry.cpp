#include "services/paired_device_registry.h"

#include "models/json_text.h"

#include <algorithm>
#include <tuple>

namespace tessaril {

namespace {

// Compared as wall-clock times, as they are stored (see storedAlike): the pairing screen counts
// the old phones on every change of the list. Across a change of the clocks an hour either way
// is no matter for a cutoff of days.
bool notSeenSince(const PairedDevice& device, const LocalDateTime& cutoff)
{
    if (!device.lastSeen)
        return true;
    const auto wallClock = [](const LocalDateTime& time) {
        return std::tuple(time.dateTime().date().toJulianDay(),
                          time.dateTime().time().msecsSinceStartOfDay(), time.microsecond());
    };
    return wallClock(*device.lastSeen) < wallClock(cutoff);
}

// Whether the two are stored alike. Times are compared as the wall-clock times they are written
// as: comparing them as instants looks up the time zone for each, which made comparing a list
// of a few hundred devices cost a millisecond, on every request that refreshes one.
bool storedAlike(const PairedDevice& a, const PairedDevice& b)
{
    const auto sameTime = [](const std::optional<LocalDateTime>& x,
                             const std::optional<LocalDateTime>& y) {
        if (!x || !y)
            return !x && !y;
        return x->microsecond() == y->microsecond() && x->dateTime().time() == y->dateTime().time()
            && x->dateTime().date() == y->dateTime().date();
    };
    return a.id == b.id && a.deviceName == b.deviceName && a.port == b.port
        && a.lastKnownIP == b.lastKnownIP && a.credentialSha256 == b.credentialSha256
        && sameTime(a.lastSeen, b.lastSeen);
}

bool storedAlike(const QList<PairedDevice>& a, const QList<PairedDevice>& b)
{
    return a.size() == b.size()
        && std::equal(a.cbegin(), a.cend(), b.cbegin(),
                      [](const auto& x, const auto& y) { return storedAlike(x, y); });
}

// Where each id stands first in `devices`; true when one stands twice.
bool positionsOf(const QList<PairedDevice>& devices, QHash<QString, qsizetype>& positions)
{
    positions.clear();
    positions.reserve(devices.size());
    bool twice = false;
    for (qsizetype i = 0; i < devices.size(); ++i) {
        if (positions.contains(devices.at(i).id))
            twice = true;
        else
            positions.insert(devices.at(i).id, i);
    }
    return twice;
}

// One device as the stored list holds it.
QString storedEntry(const PairedDevice& device)
{
    return QString::fromUtf8(compactJson(device.toJson()));
}

// The stored list of the entries: what pairedDevicesToJson() makes of their devices.
QString storedList(const QStringList& entries)
{
    qsizetype size = 2 + std::max<qsizetype>(entries.size() - 1, 0);
    for (const QString& entry : entries)
        size += entry.size();
    QString text;
    text.reserve(size);
    text += QLatin1Char('[');
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += entries.at(i);
    }
    text += QLatin1Char(']');
    return text;
}

// A phone that pairs again: its stored name stays, as a name the user gave it survives pairing
// again; the port, and the address and time when given, are the new ones.
void refresh(PairedDevice& stored, const PairedDevice& device)
{
    stored.port = device.port;
    if (device.lastKnownIP)
        stored.lastKnownIP = device.lastKnownIP;
    if (device.lastSeen)
        stored.lastSeen = device.lastSeen;
}

} // namespace

PairedDeviceRegistry::PairedDeviceRegistry(Settings& settings, QObject* parent)
    : QObject(parent)
    , _settings(settings)
{
    _refreshWrite.setSingleShot(true);
    connect(&_refreshWrite, &QTimer::timeout, this, [this] {
        _announce(_decoded);
        _storeRefreshes();
    });
}

PairedDeviceRegistry::~PairedDeviceRegistry()
{
    try {
        _storeRefreshes();
    } catch (const std::exception&) {
        // A store that can no longer be written loses the last refreshes, as it would any write.
    }
}

QList<PairedDevice> PairedDeviceRegistry::devices() const
{
    const std::optional<QString> stored = _settings.find(settingKeys::pairedDevices);
    if (_decodedText != stored) {
        _refreshesPending = false;
        _decoded = stored ? pairedDevicesFromJson(*stored) : QList<PairedDevice>();
        _decodedText = stored;
        _indexed = false;
    }
    return _decoded;
}

std::optional<PairedDevice> PairedDeviceRegistry::find(const QString& id) const
{
    for (const PairedDevice& device : devices()) {
        if (device.id == id)
            return device;
    }
    return std::nullopt;
}

void PairedDeviceRegistry::save(const QList<PairedDevice>& devices)
{
    _refreshesPending = false;
    _refreshWrite.stop();
    const QString text = pairedDevicesToJson(devices);
    _settings.setValue(settingKeys::pairedDevices, text);
    _keepDecoded(text, devices);
    _announce(devices);
}

void PairedDeviceRegistry::update(const std::function<bool(QList<PairedDevice>&)>& change)
{
    QList<PairedDevice> devices = this->devices();
    if (!change(devices))
        return;
    // Encoding the list costs more than the rest of a ping; refreshes are gathered instead.
    _reindex(devices);
    _decoded = devices;
    _refreshesPending = true;
    if (!_refreshWrite.isActive())
        _refreshWrite.start(refreshInterval);
}

void PairedDeviceRegistry::_storeRefreshes()
{
    _refreshWrite.stop();
    // Anything written in between has been read back already, and it won over the refreshes.
    if (!_refreshesPending || _settings.find(settingKeys::pairedDevices) != _decodedText) {
        _refreshesPending = false;
        return;
    }
    _refreshesPending = false;
    // Encoded as pairing encodes it, so that the pairings after it need not encode the list.
    _index();
    const QString text = storedList(_encoded);
    _settings.setValueSoon(settingKeys::pairedDevices, text);
    _decodedText = text;
}

void PairedDeviceRegistry::_reindex(const QList<PairedDevice>& now)
{
    // A refresh changes a device or two in place; any other change makes the index afresh.
    if (!_indexed)
        return;
    if (now.size() != _decoded.size()) {
        _indexed = false;
        return;
    }
    for (qsizetype i = 0; i < now.size(); ++i) {
        if (now.at(i).id != _decoded.at(i).id) {
            _indexed = false;
            return;
        }
        if (!storedAlike(now.at(i), _decoded.at(i)))
            _encoded.replace(i, storedEntry(now.at(i)));
    }
}

void PairedDeviceRegistry::_index() const
{
    if (_indexed)
        return;
    _hasDuplicates = positionsOf(_decoded, _positions);
    _encoded.clear();
    _encoded.reserve(_decoded.size());
    for (const PairedDevice& device : std::as_const(_decoded))
        _encoded.append(storedEntry(device));
    _indexed = true;
}

void PairedDeviceRegistry::_keepDecoded(const QString& text,
                                        const QList<PairedDevice>& devices) const
{
    // What was just written needs no decoding on the next read, unless the store changed it;
    // the text comparison in devices() tells.
    _decodedText = text;
    _decoded = devices;
    _indexed = false;
}

bool PairedDeviceRegistry::merge(const PairedDevice& device)
{
    QList<PairedDevice> devices = this->devices();
    bool known = false;
    for (PairedDevice& stored : devices) {
        if (stored.id != device.id)
            continue;
        refresh(stored, device);
        known = true;
        break;
    }
    if (!known)
        devices.append(device);
    save(devices);
    return known;
}

PairedDeviceRegistry::Pairing PairedDeviceRegistry::pair(const PairedDevice& device)
{
    // The list as stored; throws, changing nothing, when it cannot be decoded.
    devices();
    _index();
    const auto found = _positions.constFind(device.id);
    const bool known = found != _positions.cend();
    if (!known && _decoded.size() >= capacity)
        return {PairingOutcome::refused, std::nullopt};

    const qsizetype position = known ? *found : _decoded.size();
    std::optional<PairedDevice> before;
    if (known) {
        before = _decoded.at(position);
        PairedDevice refreshed = *before;
        refresh(refreshed, device);
        _encoded.replace(position, storedEntry(refreshed));
        _decoded.replace(position, refreshed);
    } else {
        _decoded.append(device);
        _positions.insert(device.id, position);
        _encoded.append(storedEntry(device));
    }
    const QString text = storedList(_encoded);
    try {
        _settings.setValueSoon(settingKeys::pairedDevices, text);
    } catch (...) {
        // Settings that may not be written keep the list as it was.
        if (before) {
            _decoded.replace(position, *before);
            _encoded.replace(position, storedEntry(*before));
        } else {
            _decoded.removeLast();
            _positions.remove(device.id);
            _encoded.removeLast();
        }
        throw;
    }
    _decodedText = text;
    // The refreshes gathered so far went with it.
    _refreshesPending = false;
    const PairedDevice listed = _decoded.at(position);
    _announcePairing(position, !known);
    return {known ? PairingOutcome::refreshed : PairingOutcome::added, listed};
}

void PairedDeviceRegistry::remove(const QString& id)
{
    QList<PairedDevice> devices = this->devices();
    devices.removeIf([&](const PairedDevice& device) { return device.id == id; });
    save(devices);
}

void PairedDeviceRegistry::rename(const QString& id, const QString& name)
{
    QList<PairedDevice> devices = this->devices();
    for (PairedDevice& device : devices) {
        if (device.id == id)
            device.deviceName = name;
    }
    save(devices);
}

qsizetype PairedDeviceRegistry::countNotSeenSince(const LocalDateTime& cutoff) const
{
    const QList<PairedDevice> devices = this->devices();
    return std::count_if(devices.cbegin(), devices.cend(),
                         [&](const PairedDevice& device) { return notSeenSince(device, cutoff); });
}

qsizetype PairedDeviceRegistry::removeNotSeenSince(const LocalDateTime& cutoff)
{
    QList<PairedDevice> devices = this->devices();
    const qsizetype removed = devices.removeIf(
        [&](const PairedDevice& device) { return notSeenSince(device, cutoff); });
    if (removed > 0)
        save(devices);
    return removed;
}

void PairedDeviceRegistry::_announce(const QList<PairedDevice>& devices)
{
    // A copy, shared until changed: listeners may change the list (`devices` is often _decoded)
    // while they are told of it.
    const QList<PairedDevice> now = devices; // NOLINT(performance-unnecessary-copy-initialization)
    const std::optional<QList<PairedDevice>> before = std::exchange(_announced, now);
    const QHash<QString, qsizetype> beforePositions = _announcedPositions;
    const bool beforeDuplicates
        = std::exchange(_announcedDuplicates, positionsOf(now, _announcedPositions));
    if (before && storedAlike(*before, now))
        return;
    // Rows can follow one by one only when the phones that stay keep their order and new ones
    // come at the end.
    bool stepwise = before && !beforeDuplicates && !_announcedDuplicates;
    qsizetype kept = 0;
    if (stepwise) {
        for (const PairedDevice& device : *before) {
            if (!_announcedPositions.contains(device.id))
                continue;
            if (kept >= now.size() || now.at(kept).id != device.id) {
                stepwise = false;
                break;
            }
            ++kept;
        }
    }
    if (!stepwise) {
        emit devicesReset();
        return;
    }
    for (const PairedDevice& device : *before) {
        if (!_announcedPositions.contains(device.id))
            emit deviceRemoved(device.id);
    }
    for (qsizetype i = 0; i < now.size(); ++i) {
        if (i >= kept)
            emit deviceAdded(now.at(i));
        else if (!storedAlike(before->at(beforePositions.value(now.at(i).id)), now.at(i)))
            emit deviceChanged(now.at(i));
    }
}

void PairedDeviceRegistry::_announcePairing(qsizetype position, bool added)
{
    // A copy: what listeners do may change the list.
    const PairedDevice device = _decoded.at(position);
    const auto heard = _announcedPositions.constFind(device.id);
    const bool known = heard != _announcedPositions.cend();
    // Where listeners' rows could not follow this one change, they hear of the list as a whole.
    if (!_announced || _announcedDuplicates || _hasDuplicates || known == added) {
        _announce(_decoded);
        return;
    }
    if (added) {
        _announcedPositions.insert(device.id, _announced->size());
        _announced->append(device);
        emit deviceAdded(device);
    } else if (!storedAlike(_announced->at(*heard), device)) {
        (*_announced)[*heard] = device;
        emit deviceChanged(device);
    }
}

} // namespace tessaril
