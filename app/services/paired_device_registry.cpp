#include "services/paired_device_registry.h"

#include <QSet>
#include <algorithm>

namespace tessaril {

namespace {

QStringList idsOf(const QList<PairedDevice>& devices)
{
    QStringList ids;
    ids.reserve(devices.size());
    for (const PairedDevice& device : devices)
        ids << device.id;
    return ids;
}

bool notSeenSince(const PairedDevice& device, const LocalDateTime& cutoff)
{
    return !device.lastSeen || *device.lastSeen < cutoff;
}

bool hasDuplicates(const QStringList& ids)
{
    return QSet<QString>(ids.cbegin(), ids.cend()).size() != ids.size();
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
    if (!stored) {
        _refreshesPending = false;
        return {};
    }
    if (_decodedText != stored) {
        _refreshesPending = false;
        _decoded = pairedDevicesFromJson(*stored);
        _decodedText = *stored;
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
    const QString text = pairedDevicesToJson(_decoded);
    _settings.setValueSoon(settingKeys::pairedDevices, text);
    _decodedText = text;
}

void PairedDeviceRegistry::_keepDecoded(const QString& text,
                                        const QList<PairedDevice>& devices) const
{
    // What was just written needs no decoding on the next read, unless the store changed it;
    // the text comparison in devices() tells.
    _decodedText = text;
    _decoded = devices;
}

bool PairedDeviceRegistry::merge(const PairedDevice& device)
{
    QList<PairedDevice> devices = this->devices();
    bool known = false;
    for (PairedDevice& stored : devices) {
        if (stored.id != device.id)
            continue;
        // The stored name stays: a name the user gave the phone survives pairing again.
        stored.port = device.port;
        if (device.lastKnownIP)
            stored.lastKnownIP = device.lastKnownIP;
        if (device.lastSeen)
            stored.lastSeen = device.lastSeen;
        known = true;
        break;
    }
    if (!known)
        devices.append(device);
    save(devices);
    return known;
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

void PairedDeviceRegistry::_announce(const QList<PairedDevice>& now)
{
    const std::optional<QList<PairedDevice>> before = std::exchange(_announced, now);
    if (before == now)
        return;
    const QStringList beforeIds = before ? idsOf(*before) : QStringList();
    const QStringList nowIds = idsOf(now);
    // Rows can follow one by one only when the phones that stay keep their order and new ones
    // come at the end.
    QStringList kept = beforeIds;
    kept.removeIf([&](const QString& id) { return !nowIds.contains(id); });
    const bool stepwise = before && !hasDuplicates(beforeIds) && !hasDuplicates(nowIds)
        && nowIds.mid(0, kept.size()) == kept;
    if (!stepwise) {
        emit devicesReset();
        return;
    }
    for (const QString& id : beforeIds) {
        if (!kept.contains(id))
            emit deviceRemoved(id);
    }
    for (qsizetype i = 0; i < now.size(); ++i) {
        if (i >= kept.size())
            emit deviceAdded(now.at(i));
        else if (before->at(beforeIds.indexOf(now.at(i).id)) != now.at(i))
            emit deviceChanged(now.at(i));
    }
}

} // namespace tessaril
