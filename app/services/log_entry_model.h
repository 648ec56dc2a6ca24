#pragma once

#include "services/log_service.h"

#include <QAbstractListModel>
#include <deque>

namespace tessaril {

// The in-memory log as a list model, kept in step with a LogService one entry at a time: an
// added entry is one inserted row, the trimming of the oldest ones removes rows at the top, and
// only a clear resets the model. A view never rebuilds a thousand rows for one new line.
class LogEntryModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        // The entry's local time as a QDateTime; the screens decide how to write it.
        timeRole = Qt::UserRole + 1,
        // LogLevel as an int.
        levelRole,
        categoryRole,
        messageRole,
        // A number that stays with the entry while it is in the model.
        serialRole,
    };

    explicit LogEntryModel(LogService& log, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    // Qt::DisplayRole is the entry's log-file line.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const LogEntry& entry(int row) const { return _entries.at(static_cast<std::size_t>(row)); }

signals:
    // Around the removal of the oldest rows when the log is full.
    void oldestAboutToLeave();
    void oldestLeft();

private:
    void _append(const LogEntry& entry);
    void _clear();

    std::deque<LogEntry> _entries;
    quint64 _firstSerial = 0;
};

} // namespace tessaril
