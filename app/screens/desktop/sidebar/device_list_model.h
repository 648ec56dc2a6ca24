#pragma once

#include "models/paired_device.h"
#include "platform/clock.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <optional>

namespace tessaril {

// The paired phones of the sidebar, in registry order, with what their rows show: the name, the
// status line ("Online now", the last-seen time, "Never connected", or the uploads under way)
// and whether the phone is online, worked out against the clock as it stood at the last change
// or refresh. It is told of the registry's changes a phone at a time, and tells the view only of
// the rows concerned, so a list of hundreds of phones costs nothing for a phone that pairs or
// sends.
class DeviceListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // What each row gives besides the name (Qt::DisplayRole), which a screen reader says of the
    // row with its status (Qt::AccessibleDescriptionRole, the same as StatusTextRole).
    enum Role {
        DeviceIdRole = Qt::UserRole + 1,
        StatusTextRole,
        OnlineRole,
        // Uploads from the phone under way.
        ReceivingRole,
        // A phone's browser, shown with a globe in place of the phone.
        BrowserRole,
        // The avatar's colour, which follows the row's position.
        AccentColourRole,
    };

    explicit DeviceListModel(const Clock& clock, QObject* parent = nullptr);

    // The whole list. Rows that stay are told of their phones anew rather than made again, so
    // the view keeps its current row and selection.
    void setDevices(const QList<PairedDevice>& devices);
    // One phone more, at the end.
    void append(const PairedDevice& device);
    // The row of `device` (found by its identifier) shows it as it is now.
    void change(const PairedDevice& device);
    void remove(const QString& id);
    // How many uploads each phone, by identifier, is sending now.
    void setReceiving(const QHash<QString, int>& filesByDevice);
    // The clock has moved on: every row's status as it is now.
    void refreshStatuses();

    std::optional<int> rowOf(const QString& id) const;
    const PairedDevice& deviceAt(int row) const { return _devices.at(row); }
    const QList<PairedDevice>& devices() const { return _devices; }

    // The avatar colour of the row at `position`.
    static QColor accentColorAt(qsizetype position);
    // The status line of `device` at `now` with `receiving` uploads under way.
    static QString statusText(const PairedDevice& device, int receiving, const LocalDateTime& now);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void _indexFrom(int row);
    void _rowsChanged(int first, int last);

    const Clock& _clock;
    // Read once per change, not once per row drawn: the system clock's local time costs a time
    // zone lookup.
    LocalDateTime _now;
    QList<PairedDevice> _devices;
    QHash<QString, int> _rows;
    QHash<QString, int> _receiving;
};

} // namespace tessaril
