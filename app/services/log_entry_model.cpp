/*
 * Mirrors the log as a flat list model. It copies the existing entries once, then follows the
 * log's signals, with the same bound on its rows. Each entry also has a serial, the first row's
 * serial plus its row, which stays the same while rows leave at the top.
 */
#include "services/log_entry_model.h"

namespace tessaril {

LogEntryModel::LogEntryModel(LogService& log, QObject* parent)
    : QAbstractListModel(parent)
{
    const QList<LogEntry> entries = log.entries();
    _entries.assign(entries.begin(), entries.end());
    connect(&log, &LogService::entryAdded, this, &LogEntryModel::_append);
    connect(&log, &LogService::cleared, this, &LogEntryModel::_clear);
}

int LogEntryModel::rowCount(const QModelIndex& parent) const
{
    // A list has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(_entries.size());
}

QVariant LogEntryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const LogEntry& row = entry(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.format();
    case timeRole:
        return row.time.dateTime();
    case levelRole:
        return int(row.level);
    case categoryRole:
        return row.category;
    case messageRole:
        return row.message;
    case serialRole:
        return _firstSerial + quint64(index.row());
    default:
        return {};
    }
}

void LogEntryModel::_append(const LogEntry& entry)
{
    // The same bound as the log's own, trimmed from the top the same way.
    const int overflow = rowCount() + 1 - LogService::maxEntries;
    if (overflow > 0) {
        emit oldestAboutToLeave();
        beginRemoveRows({}, 0, overflow - 1);
        _entries.erase(_entries.begin(), _entries.begin() + overflow);
        // Keeps serials stable: with a first serial of 40, row 2 is 42, and after one removal it
        // is row 1 of 41, still 42.
        _firstSerial += quint64(overflow);
        endRemoveRows();
        emit oldestLeft();
    }
    beginInsertRows({}, rowCount(), rowCount());
    _entries.push_back(entry);
    endInsertRows();
}

void LogEntryModel::_clear()
{
    beginResetModel();
    // Moves past the cleared entries, so their serials are not used again; it must come before
    // clear(), which zeroes the size.
    _firstSerial += _entries.size();
    _entries.clear();
    endResetModel();
}

} // namespace tessaril
