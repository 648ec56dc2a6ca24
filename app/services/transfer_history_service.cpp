#include "services/transfer_history_service.h"

#include "models/json_text.h"
#include "platform/state_file.h"
#include "services/log_service.h"

#include <QFile>
#include <algorithm>
#include <vector>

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

namespace {

// What could be read of a history file: the records, how many elements were no records, and
// whether the file was whole.
struct ReadHistory
{
    QList<TransferRecord> records;
    int skipped = 0;
    std::optional<QString> damage;
};

// Takes every element of the array that reads as a record, also from a file that breaks off
// or holds elements of another shape: the parser hands over each element as it completes.
ReadHistory readHistory(const QByteArray& text)
{
    using Json = nlohmann::ordered_json;
    ReadHistory read;
    bool array = false;
    std::vector<Json> elements;
    const auto collect = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (depth == 0 && event == Json::parse_event_t::array_start)
            array = true;
        const bool elementEnds = event == Json::parse_event_t::object_end
            || event == Json::parse_event_t::array_end || event == Json::parse_event_t::value;
        if (array && depth == 1 && elementEnds)
            elements.push_back(parsed);
        return true;
    };
    const Json whole = Json::parse(text.cbegin(), text.cend(), collect, false);
    if (!array)
        read.damage = QStringLiteral("not a JSON array");
    else if (whole.is_discarded())
        read.damage = QStringLiteral("not valid JSON");
    for (const Json& element : elements) {
        try {
            read.records.append(TransferRecord::fromJson(element));
        } catch (const std::exception&) {
            ++read.skipped;
        }
    }
    if (read.skipped > 0 && !read.damage)
        read.damage = QStringLiteral("entries that are no transfer records");
    return read;
}

} // namespace

void TransferHistoryService::init()
{
    QString path;
    try {
        path = _folder.path() + QStringLiteral("/transfers.json");
    } catch (const std::exception& failure) {
        LogService::instance().warn(QStringLiteral("app"),
                                    QStringLiteral("Could not read the transfer history (")
                                        + QString::fromUtf8(failure.what())
                                        + QStringLiteral("); starting with an empty history"));
        return;
    }
    QFile file(path);
    if (!file.exists()) {
        _file = path;
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        // Replacing a file that could not be read would lose it: new records stay in memory.
        LogService::instance().warn(
            QStringLiteral("app"),
            QStringLiteral("Could not read the transfer history %1 (%2); it is left as it is, "
                           "and this session's transfers are kept in memory only")
                .arg(path, file.errorString()));
        return;
    }
    ReadHistory read = readHistory(file.readAll());
    // The list is this function's alone, so sorting it in place copies nothing.
    std::stable_sort(read.records.begin(), read.records.end(), // clazy:exclude=detaching-member
                     [](const auto& a, const auto& b) { return a.receivedAt > b.receivedAt; });
    _records = std::move(read.records);
    if (!read.damage) {
        _file = path;
        return;
    }
    // The next store replaces the file: what it held is kept aside first.
    QString kept;
    try {
        kept = keepDamagedCopy(path);
        _file = path;
    } catch (const std::exception& failure) {
        kept = QStringLiteral("nowhere (%1), so the file is left as it is and this session's "
                              "transfers are kept in memory only")
                   .arg(QString::fromUtf8(failure.what()));
    }
    LogService::instance().warn(
        QStringLiteral("app"),
        QStringLiteral("The transfer history %1 is damaged (%2): %3 records kept, %4 entries left "
                       "out; the whole file is kept as %5")
            .arg(path, *read.damage)
            .arg(_records.size())
            .arg(read.skipped)
            .arg(kept));
}

void TransferHistoryService::addRecord(const TransferRecord& record)
{
    _records.prepend(record);
    QList<TransferRecord> dropped;
    if (_records.size() > maxRecords) {
        dropped = _records.mid(maxRecords);
        _records.resize(maxRecords);
    }
    _scheduleStore();
    emit recordAdded(record);
    for (const TransferRecord& old : std::as_const(dropped))
        emit recordRemoved(old);
}

bool TransferHistoryService::remove(const QString& id)
{
    QList<TransferRecord> removed;
    // Identifiers are unique; should a hand-edited file repeat one, none of its records stays.
    _records.removeIf([&](const TransferRecord& record) {
        if (record.id != id)
            return false;
        removed << record;
        return true;
    });
    if (removed.isEmpty())
        return false;
    _scheduleStore();
    for (const TransferRecord& record : std::as_const(removed))
        emit recordRemoved(record);
    return true;
}

void TransferHistoryService::_scheduleStore()
{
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
