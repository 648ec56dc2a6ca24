#pragma once

#include "models/transfer_record.h"
#include "platform/app_data_folder.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <optional>

namespace tessaril {

// The history of received files: newest first, at most 500 records, kept in "transfers.json" in
// the application data folder so that it survives restarts.
//
// It announces its own changes, a record at a time, so that screens update the rows concerned.
//
// Stores are coalesced: records that arrive together are written in one store shortly after,
// each store writing the complete current list through a temporary file and a rename, so the
// file is always one whole JSON array and stores never overlap.
class TransferHistoryService : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxRecords = 500;

    explicit TransferHistoryService(const AppDataFolder& folder, QObject* parent = nullptr);
    ~TransferHistoryService() override;

    // Loads the file. Never fails: a damaged file is copied aside ("transfers.json.damaged-…")
    // and every record that can be read is kept; an unreadable one is left alone, and the
    // session's records then stay in memory.
    void init();
    // Puts the record first, drops the oldest beyond 500 and schedules a store.
    void addRecord(const TransferRecord& record);
    // Takes the record with identifier `id` out of the history and schedules a store; the file
    // it names stays where it is. False when the history has no such record.
    bool remove(const QString& id);
    // Writes a pending store now (the quit sequence calls it). Throws std::runtime_error when
    // the file cannot be written; the records stay in memory and the next store tries again.
    void flush();

    const QList<TransferRecord>& records() const { return _records; }
    QList<TransferRecord> getForDevice(const QString& deviceId) const;

signals:
    // A record came first in the history.
    void recordAdded(const tessaril::TransferRecord& record);
    // A record left it: removed by the user, or the oldest beyond the newest 500.
    void recordRemoved(const tessaril::TransferRecord& record);

private:
    void _scheduleStore();
    void _store();

    const AppDataFolder& _folder;
    std::optional<QString> _file;
    QList<TransferRecord> _records;
    bool _dirty = false;
    QTimer _storeTimer;
};

} // namespace tessaril
