#include "screens/desktop/device/file_list_model.h"

#include "screens/desktop/device/file_list_item.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

namespace tessaril {

namespace {

bool fileIsMissing(const TransferRecord& record)
{
    return record.savedPath.isEmpty() || !QFileInfo::exists(record.savedPath);
}

// What the day texts depend on: today's date and the date 24 hours ago.
bool sameDays(const LocalDateTime& a, const LocalDateTime& b)
{
    constexpr qint64 day = 24LL * 60 * 60;
    return a.dateTime().date() == b.dateTime().date()
        && a.dateTime().addSecs(-day).date() == b.dateTime().addSecs(-day).date();
}

// The file's date for the file-date order, in milliseconds since the epoch.
qint64 fileDate(const TransferRecord& record)
{
    return record.fileModified.value_or(record.receivedAt.toMicrosecondsSinceEpoch() / 1000);
}

} // namespace

void FileListModel::setRecords(QList<TransferRecord> records, const LocalDateTime& now)
{
    beginResetModel();
    _arrivals = std::move(records);
    _now = now;
    _sort();
    endResetModel();
}

void FileListModel::setOrder(Order order)
{
    if (order == _order)
        return;
    beginResetModel();
    _order = order;
    _sort();
    endResetModel();
}

void FileListModel::_sort()
{
    QList<TransferRecord> rows = _arrivals;
    if (_order == Order::fileDate)
        std::stable_sort(rows.begin(), rows.end(),
                         [](const TransferRecord& a, const TransferRecord& b) {
                             return fileDate(a) > fileDate(b);
                         });
    _records = std::move(rows);
    _missing.assign(size_t(_records.size()), std::nullopt);
}

void FileListModel::prepend(const TransferRecord& record)
{
    _arrivals.prepend(record);
    // The newest arrival goes first among the files of its date, as _sort() puts it.
    qsizetype row = 0;
    if (_order == Order::fileDate) {
        while (row < _records.size() && fileDate(_records.at(row)) > fileDate(record))
            ++row;
    }
    beginInsertRows({}, int(row), int(row));
    _records.insert(row, record);
    _missing.insert(_missing.begin() + row, std::nullopt);
    endInsertRows();
}

void FileListModel::remove(const QString& id)
{
    _arrivals.removeIf([&id](const TransferRecord& record) { return record.id == id; });
    for (qsizetype row = 0; row < _records.size(); ++row) {
        if (_records.at(row).id != id)
            continue;
        beginRemoveRows({}, int(row), int(row));
        _records.removeAt(row);
        _missing.erase(_missing.begin() + row);
        endRemoveRows();
        return;
    }
}

void FileListModel::setNow(const LocalDateTime& now)
{
    const bool daysMoved = !sameDays(now, _now);
    _now = now;
    if (daysMoved && !_records.isEmpty())
        emit dataChanged(index(0), index(int(_records.size()) - 1), {FileListItem::TimeTextRole});
}

void FileListModel::recheck(const QString& path)
{
    for (qsizetype row = 0; row < _records.size(); ++row) {
        if (_records.at(row).savedPath != path)
            continue;
        const bool missing = fileIsMissing(_records.at(row));
        std::optional<bool>& known = _missing.at(size_t(row));
        if (known == missing)
            continue;
        known = missing;
        emit dataChanged(index(int(row)), index(int(row)));
    }
}

bool FileListModel::_isMissing(qsizetype row) const
{
    std::optional<bool>& missing = _missing.at(size_t(row));
    if (!missing)
        missing = fileIsMissing(_records.at(row));
    return *missing;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= _records.size())
        return Qt::NoItemFlags;
    const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return _isMissing(index.row()) ? flags : flags | Qt::ItemIsDragEnabled;
}

QStringList FileListModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData* FileListModel::mimeData(const QModelIndexList& indexes) const
{
    QList<QUrl> urls;
    for (const QModelIndex& index : indexes) {
        if (index.isValid() && index.row() < _records.size() && !_isMissing(index.row()))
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
        return _isMissing(index.row());
    case FileListItem::RecordIdRole:
        return record.id;
    case FileListItem::IsTextRole:
        return record.isText();
    case Qt::AccessibleDescriptionRole:
        return _isMissing(index.row()) ? FileListItem::missingText()
                                       : formatFileSize(record.fileSizeBytes);
    default:
        return {};
    }
}

} // namespace tessaril
