#pragma once

#include "models/local_date_time.h"
#include "models/transfer_record.h"

#include <QAbstractListModel>
#include <QList>

namespace tessaril {

// The phone's received files, newest first, with the texts the rows show worked out against
// one "now" per redraw. Whether each file is still where it was saved is looked at once per
// redraw too, never while painting. A row dragged out carries its file's URL; a missing file
// cannot be dragged.
class FileListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    void setRecords(QList<TransferRecord> records, const LocalDateTime& now);

    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    // The file stays where it is: the program it is dropped on gets a copy.
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<TransferRecord> _records;
    QList<bool> _missing;
    LocalDateTime _now;
};

} // namespace tessaril
