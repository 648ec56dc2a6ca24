#include "services/incoming_transfers.h"

#include <algorithm>
#include <cmath>

namespace tessaril {

std::optional<double> IncomingTransfer::bytesPerSecond(const LocalDateTime& now) const
{
    const qint64 elapsed = now.toMicrosecondsSinceEpoch() - startedAt.toMicrosecondsSinceEpoch();
    // Also covers a clock that was set back since the start.
    if (elapsed <= 0)
        return std::nullopt;
    return double(received) * 1e6 / double(elapsed);
}

std::optional<qint64> IncomingTransfer::secondsLeft(const LocalDateTime& now) const
{
    const std::optional<double> speed = bytesPerSecond(now);
    // The speed is zero until the first byte is counted, and dividing by it would give no usable
    // time.
    if (!declaredLength || !speed || *speed <= 0)
        return std::nullopt;
    const qint64 remaining = std::max<qint64>(0, *declaredLength - received);
    // Rounded up: 7,000,000 bytes left at 1,500,000 per second is 4.67, shown as 5. A body longer
    // than declared counts as 0 left.
    return qint64(std::ceil(double(remaining) / *speed));
}

IncomingTransfers::Upload::Upload(IncomingTransfers* owner, quint64 id)
    : _owner(owner)
    , _id(id)
{
}

// The source loses its owner, so its destructor does not fail the row that has moved here.
IncomingTransfers::Upload::Upload(Upload&& other) noexcept
    : _owner(std::exchange(other._owner, nullptr))
    , _id(other._id)
{
}

IncomingTransfers::Upload& IncomingTransfers::Upload::operator=(Upload&& other) noexcept
{
    if (this != &other) {
        fail(connectionLostReason());
        _owner = std::exchange(other._owner, nullptr);
        _id = other._id;
    }
    return *this;
}

IncomingTransfers::Upload::~Upload()
{
    fail(connectionLostReason());
}

void IncomingTransfers::Upload::setReceived(qint64 bytes)
{
    if (IncomingTransfers* owner = _owner.data())
        owner->_setReceived(_id, bytes);
}

bool IncomingTransfers::Upload::cancelled() const
{
    const IncomingTransfers* owner = _owner.data();
    // After finish() or fail() the owner is gone and the answer is false, so a handler has to ask
    // before it lets go.
    if (!owner)
        return false;
    const auto found = owner->_entries.find(_id);
    return found != owner->_entries.end() && found->second.cancelled;
}

void IncomingTransfers::Upload::finish()
{
    // Clearing the owner first makes the release happen once: a later fail(), including the
    // destructor's, finds no owner and does nothing.
    if (IncomingTransfers* owner = std::exchange(_owner, nullptr).data())
        owner->_release(_id, std::nullopt);
}

void IncomingTransfers::Upload::fail(const QString& reason)
{
    if (IncomingTransfers* owner = std::exchange(_owner, nullptr).data())
        owner->_release(_id, reason);
}

IncomingTransfers::IncomingTransfers(const Clock& clock, QObject* parent)
    : QObject(parent)
    , _clock(clock)
{
    _changeTimer.setSingleShot(true);
    // Never early: two changes are at least the interval apart.
    _changeTimer.setTimerType(Qt::PreciseTimer);
    connect(&_changeTimer, &QTimer::timeout, this, &IncomingTransfers::_announce);
}

IncomingTransfers::Upload IncomingTransfers::begin(const QString& deviceId,
                                                   const QString& deviceName,
                                                   const QString& fileName,
                                                   std::optional<qint64> declaredLength,
                                                   std::function<void()> abort)
{
    const quint64 id = _nextId++;
    IncomingTransfer transfer;
    transfer.id = id;
    transfer.deviceId = deviceId;
    transfer.deviceName = deviceName;
    transfer.fileName = fileName;
    transfer.declaredLength = declaredLength;
    transfer.startedAt = _clock.now();
    _entries.emplace(id, Entry {std::move(transfer), std::move(abort)});
    _scheduleChange();
    return Upload(this, id);
}

void IncomingTransfers::cancel(quint64 id)
{
    Entry* entry = _receiving(id);
    if (!entry)
        return;
    // Marked first: the handler learns of the cancel when its next read fails.
    std::function<void()> abort = std::exchange(entry->abort, nullptr);
    entry->cancelled = true;
    _markEnded(*entry, IncomingTransfer::State::cancelled, cancelledReason());
    if (abort)
        abort();
}

QList<IncomingTransfer> IncomingTransfers::transfers() const
{
    QList<IncomingTransfer> result;
    result.reserve(qsizetype(_entries.size()));
    // Identifiers only grow, so walking the map backwards gives the newest first.
    for (auto it = _entries.crbegin(); it != _entries.crend(); ++it)
        result.append(it->second.transfer);
    return result;
}

QList<IncomingTransfer> IncomingTransfers::transfersFrom(const QString& deviceId) const
{
    QList<IncomingTransfer> result;
    for (auto it = _entries.crbegin(); it != _entries.crend(); ++it) {
        if (it->second.transfer.deviceId == deviceId)
            result.append(it->second.transfer);
    }
    return result;
}

IncomingTransfers::Entry* IncomingTransfers::_receiving(quint64 id)
{
    const auto found = _entries.find(id);
    if (found == _entries.end() || found->second.transfer.ended())
        return nullptr;
    return &found->second;
}

void IncomingTransfers::_setReceived(quint64 id, qint64 bytes)
{
    if (Entry* entry = _receiving(id)) {
        // A total, not an increment. Pieces that arrive after a cancel are ignored, so the failed
        // row keeps its last count.
        entry->transfer.received = bytes;
        _scheduleChange();
    }
}

void IncomingTransfers::_release(quint64 id, const std::optional<QString>& reason)
{
    const auto found = _entries.find(id);
    if (found == _entries.end())
        return;
    Entry& entry = found->second;
    entry.held = false;
    // A cancelled upload stays cancelled, however far its handler got.
    if (entry.transfer.ended()) {
        _dropOldFailures();
        return;
    }
    if (reason) {
        _markEnded(entry, IncomingTransfer::State::failed, *reason);
    } else {
        _entries.erase(found);
        _scheduleChange();
    }
}

void IncomingTransfers::_markEnded(Entry& entry, IncomingTransfer::State state,
                                   const QString& reason)
{
    entry.transfer.state = state;
    entry.transfer.failureReason = reason;
    entry.abort = nullptr;
    _dropOldFailures();
    _scheduleChange();
}

void IncomingTransfers::_dropOldFailures()
{
    const auto droppable = [](const Entry& entry) {
        return entry.transfer.ended() && !entry.held;
    };
    qsizetype failures = std::count_if(_entries.cbegin(), _entries.cend(),
                                       [&](const auto& entry) { return droppable(entry.second); });
    for (auto it = _entries.begin(); it != _entries.end() && failures > keptFailures;) {
        if (droppable(it->second)) {
            it = _entries.erase(it);
            --failures;
            _scheduleChange();
        } else {
            ++it;
        }
    }
}

void IncomingTransfers::_scheduleChange()
{
    // A pending timer is left alone; restarting it for each piece would put the change off for as
    // long as data keeps arriving.
    if (_changeTimer.isActive())
        return;
    // The first change after a quiet interval goes out on the next turn of the event loop, the
    // rest when the interval since the last one has passed.
    const qint64 interval = changeInterval.count();
    const qint64 since = _sinceChange.isValid() ? _sinceChange.elapsed() : interval;
    // 30 ms after the last change the timer waits 70 ms; after 250 ms the difference is negative
    // and it waits 0.
    _changeTimer.start(int(std::max<qint64>(0, interval - since)));
}

void IncomingTransfers::_announce()
{
    // Restarted before the signal, so that a change made by a listener waits a full interval.
    _sinceChange.start();
    emit changed();
}

} // namespace tessaril
