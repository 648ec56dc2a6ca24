#include "services/transfer_history_service.h"

#include "models/json_text.h"
#include "platform/state_file.h"
#include "services/log_service.h"

#include <QFile>
#include <algorithm>

namespace tessaril {

namespace {

// Long enough to gather a burst of small uploads into one store, short enough that a crash
// loses at most a second of history.
constexpr int storeDelayMs = 1000;

} // namespace

TransferHistoryService::TransferHistoryService(const AppDataFolder& folder, QObject* parent)
    : QObject(parent)
    , _folder(folder)
{
    _storeTimer.setSingleShot(true);
    _storeTimer.setInterval(storeDelayMs);
    connect(&_storeTimer, &QTimer::timeout, this, &TransferHistoryService::_store);
}

TransferHistoryService::~TransferHistoryService()
{
    _store();
}

void TransferHistoryService::init()
{
    try {
        _file = _folder.path() + QStringLiteral("/transfers.json");
        QFile file(*_file);
        if (!file.exists())
            return;
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const auto array = parseJson(file.readAll());
        if (!array.is_array())
            throw std::runtime_error(std::string("not a JSON array but ") + array.type_name());
        QList<TransferRecord> loaded;
        loaded.reserve(static_cast<qsizetype>(array.size()));
        for (const auto& element : array)
            loaded.append(TransferRecord::fromJson(element));
        std::stable_sort(loaded.begin(), loaded.end(),
                         [](const auto& a, const auto& b) { return a.receivedAt > b.receivedAt; });
        _records = std::move(loaded);
    } catch (const std::exception& failure) {
        // A damaged file gives an empty history; the next store replaces it, so the user is told.
        _records.clear();
        LogService::instance().warn(QStringLiteral("app"),
                                    QStringLiteral("Could not read the transfer history (")
                                        + QString::fromUtf8(failure.what())
                                        + QStringLiteral("); starting with an empty history"));
    }
}

void TransferHistoryService::addRecord(const TransferRecord& record)
{
    _records.prepend(record);
    if (_records.size() > maxRecords)
        _records.resize(maxRecords);
    _dirty = true;
    if (_file && !_storeTimer.isActive())
        _storeTimer.start();
}

void TransferHistoryService::flush()
{
    _storeTimer.stop();
    if (!_dirty || !_file)
        return;
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const TransferRecord& record : std::as_const(_records))
        array.push_back(record.toJson());
    writeStateFile(*_file, compactJson(array));
    _dirty = false;
}

void TransferHistoryService::_store()
{
    try {
        flush();
    } catch (const std::exception&) {
        // The previous file stays whole; the next record schedules another store.
    }
}

QList<TransferRecord> TransferHistoryService::getForDevice(const QString& deviceId) const
{
    QList<TransferRecord> result;
    for (const TransferRecord& record : _records) {
        if (record.deviceId == deviceId)
            result.append(record);
    }
    return result;
}

} // namespace tessaril
