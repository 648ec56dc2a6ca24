#include "screens/desktop/sidebar/device_list_model.h"

#include "screens/desktop/widgets/time_texts.h"

#include <QColor>
#include <algorithm>

namespace tessaril {

DeviceListModel::DeviceListModel(const Clock& clock, QObject* parent)
    : QAbstractListModel(parent)
    , _clock(clock)
    , _now(clock.now())
{
}

QColor DeviceListModel::accentColorAt(qsizetype position)
{
    static const QColor colours[] = {QColor(0x3B, 0x59, 0x98), QColor(0x2D, 0x8A, 0x56),
                                     QColor(0x37, 0x41, 0x51), QColor(0x6D, 0x28, 0xD9)};
    return colours[position % 4];
}

QString DeviceListModel::statusText(const PairedDevice& device, int receiving,
                                    const LocalDateTime& now)
{
    if (receiving > 0)
        return tr("Receiving %n files…", nullptr, receiving);
    if (isOnlineNow(device.lastSeen, now))
        return tr("Online now");
    if (!device.lastSeen)
        return tr("Never connected");
    const QDateTime& seen = device.lastSeen->dateTime();
    return monthDayText(seen) + QStringLiteral(" · ") + clockText(seen);
}

void DeviceListModel::setDevices(const QList<PairedDevice>& devices)
{
    _now = _clock.now();
    const int before = static_cast<int>(_devices.size());
    const int after = static_cast<int>(devices.size());
    if (after < before) {
        beginRemoveRows({}, after, before - 1);
        _devices.resize(after);
        endRemoveRows();
    }
    const int kept = static_cast<int>(_devices.size());
    for (int row = 0; row < kept; ++row)
        _devices[row] = devices.at(row);
    if (after > kept) {
        beginInsertRows({}, kept, after - 1);
        _devices.append(devices.mid(kept));
        endInsertRows();
    }
    _indexFrom(0);
    if (kept > 0)
        _rowsChanged(0, kept - 1);
}

void DeviceListModel::append(const PairedDevice& device)
{
    _now = _clock.now();
    const int row = static_cast<int>(_devices.size());
    beginInsertRows({}, row, row);
    _devices.append(device);
    if (!_rows.contains(device.id))
        _rows.insert(device.id, row);
    endInsertRows();
}

void DeviceListModel::change(const PairedDevice& device)
{
    const std::optional<int> row = rowOf(device.id);
    if (!row)
        return;
    _now = _clock.now();
    _devices[*row] = device;
    _rowsChanged(*row, *row);
}

void DeviceListModel::remove(const QString& id)
{
    const std::optional<int> row = rowOf(id);
    if (!row)
        return;
    beginRemoveRows({}, *row, *row);
    _devices.removeAt(*row);
    _indexFrom(*row);
    endRemoveRows();
    // The colours follow the positions, which moved up by one below the row that went.
    if (*row < _devices.size())
        _rowsChanged(*row, static_cast<int>(_devices.size()) - 1);
}

void DeviceListModel::setReceiving(const QHash<QString, int>& filesByDevice)
{
    const QHash<QString, int> before = std::exchange(_receiving, filesByDevice);
    QList<QString> changed;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (_receiving.value(it.key()) != it.value())
            changed << it.key();
    }
    for (auto it = _receiving.cbegin(); it != _receiving.cend(); ++it) {
        if (!before.contains(it.key()) && it.value() != 0)
            changed << it.key();
    }
    for (const QString& id : std::as_const(changed)) {
        if (const std::optional<int> row = rowOf(id))
            _rowsChanged(*row, *row);
    }
}

void DeviceListModel::refreshStatuses()
{
    _now = _clock.now();
    if (!_devices.isEmpty())
        _rowsChanged(0, static_cast<int>(_devices.size()) - 1);
}

std::optional<int> DeviceListModel::rowOf(const QString& id) const
{
    const auto found = _rows.constFind(id);
    return found == _rows.cend() ? std::nullopt : std::optional(*found);
}

int DeviceListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_devices.size());
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _devices.size())
        return {};
    const PairedDevice& device = _devices.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return device.deviceName;
    case Qt::AccessibleDescriptionRole:
    case StatusTextRole:
        return statusText(device, _receiving.value(device.id), _now);
    case DeviceIdRole:
        return device.id;
    case OnlineRole:
        return isOnlineNow(device.lastSeen, _now);
    case ReceivingRole:
        return _receiving.value(device.id);
    case BrowserRole:
        return device.isBrowser();
    case AccentColourRole:
        return accentColorAt(index.row());
    default:
        return {};
    }
}

void DeviceListModel::_indexFrom(int row)
{
    // The first row of an identifier listed twice (a list edited by hand) is the one found.
    _rows.removeIf([row](const QHash<QString, int>::iterator it) { return it.value() >= row; });
    for (int i = row; i < _devices.size(); ++i) {
        if (!_rows.contains(_devices.at(i).id))
            _rows.insert(_devices.at(i).id, i);
    }
}

void DeviceListModel::_rowsChanged(int first, int last)
{
    emit dataChanged(index(first), index(last));
}

} // namespace tessaril
