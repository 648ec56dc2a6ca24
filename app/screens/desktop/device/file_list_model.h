#pragma once

#include "models/local_date_time.h"
#include "models/transfer_record.h"

#include <QAbstractListModel>
#include <QList>
#include <optional>
#include <vector>

namespace tessaril {

// The phone's received files, newest first (by arrival, or by the files' own dates), with the texts
// the rows show worked out against "now" as the screen last set it. It changes a row at a time, as
// the history announces records added and removed.
//
// Whether a file is still where it was saved is looked at when its row is first asked for (when
// it is first shown), and again only when the desktop was asked for that file (recheck()): a
// list of hundreds of files never looks at them all to draw a few. A row dragged out carries
// its file's URL; a missing file cannot be dragged.
class FileListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    // What "newest first" goes by.
    enum class Order {
        // When the files arrived, as the history keeps them.
        arrival,
        // The files' own modification dates as the phones gave them; a file without one goes by
        // its arrival. Files of one date keep their order of arrival.
        fileDate,
    };
    Order order() const { return _order; }
    void setOrder(Order order);

    // The whole list, when the screen is made.
    void setRecords(QList<TransferRecord> records, const LocalDateTime& now);
    // A record that came first in the history: one row inserted, at the top by arrival.
    void prepend(const TransferRecord& record);
    // The row of the record `id`, when there is one, removed.
    void remove(const QString& id);
    // The day texts ("Today", "Yesterday") follow `now`; rows are told only when the day moved.
    void setNow(const LocalDateTime& now);
    // Looks again whether the file saved at `path` is there, and redraws its rows if that changed.
    void recheck(const QString& path);

    const QList<TransferRecord>& records() const { return _records; }

    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    // The file stays where it is: the program it is dropped on gets a copy.
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    bool _isMissing(qsizetype row) const;
    void _sort();

    // In the history's order, newest arrival first.
    QList<TransferRecord> _arrivals;
    // As the rows show them.
    QList<TransferRecord> _records;
    Order _order = Order::arrival;
    // Per row: unknown until the row is first asked for.
    mutable std::vector<std::optional<bool>> _missing;
    LocalDateTime _now;
};

} // namespace tessaril
