#include "screens/desktop/device/file_list_model.h"

#include "screens/desktop/device/file_list_item.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace tessaril {

void FileListModel::setRecords(QList<TransferRecord> records, const LocalDateTime& now)
{
    beginResetModel();
    _records = std::move(records);
    _now = now;
    _missing.clear();
    _missing.reserve(_records.size());
    for (const TransferRecord& record : std::as_const(_records))
        _missing.append(record.savedPath.isEmpty() || !QFileInfo::exists(record.savedPath));
    endResetModel();
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= _records.size())
        return Qt::NoItemFlags;
    const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return _missing.at(index.row()) ? flags : flags | Qt::ItemIsDragEnabled;
}

QStringList FileListModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData* FileListModel::mimeData(const QModelIndexList& indexes) const
{
    QList<QUrl> urls;
    for (const QModelIndex& index : indexes) {
        if (index.isValid() && index.row() < _records.size() && !_missing.at(index.row()))
            urls << QUrl::fromLocalFile(_records.at(index.row()).savedPath);
    }
    if (urls.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_records.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _records.size())
        return {};
    const TransferRecord& record = _records.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return record.filename;
    case Qt::ToolTipRole:
        return record.savedPath;
    case FileListItem::TimeTextRole:
        return FileListItem::_timeText(record.receivedAt, _now);
    case FileListItem::SizeTextRole:
        return formatFileSize(record.fileSizeBytes);
    case FileListItem::ExtensionRole:
        return FileListItem::_extension(record.filename);
    case FileListItem::SavedPathRole:
        return record.savedPath;
    case FileListItem::MissingRole:
        return _missing.at(index.row());
    case FileListItem::RecordIdRole:
        return record.id;
    case Qt::AccessibleDescriptionRole:
        return _missing.at(index.row()) ? FileListItem::missingText
                                        : formatFileSize(record.fileSizeBytes);
    default:
        return {};
    }
}

} // namespace tessaril
