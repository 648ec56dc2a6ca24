#pragma once

#include "models/local_date_time.h"
#include "platform/clock.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace tessaril {

// One upload as the window shows it: still arriving, or ended without a saved file (refused,
// failed, or cancelled by the user).
struct IncomingTransfer
{
    enum class State { receiving, failed, cancelled };

    quint64 id = 0;
    QString deviceId; // the sender's identifier, or "unknown"
    QString deviceName; // the sender's name at the start, or "Unknown Device"
    QString fileName; // the name the phone gave
    qint64 received = 0;
    // The Content-Length; nothing for a chunked body.
    std::optional<qint64> declaredLength;
    LocalDateTime startedAt;
    State state = State::receiving;
    // In words for the user ("The connection was lost"); empty while receiving.
    QString failureReason;

    bool ended() const { return state != State::receiving; }

    // The average speed since the start at `now`; nothing before any time has passed.
    std::optional<double> bytesPerSecond(const LocalDateTime& now) const;
    // Whole seconds until the declared length arrives at that speed; nothing for a chunked
    // body, or while nothing has arrived to tell the speed from.
    std::optional<qint64> secondsLeft(const LocalDateTime& now) const;

    bool operator==(const IncomingTransfer&) const = default;
};

// The uploads of paired phones that are being received, and those that were refused, failed or
// were cancelled since the program started (the newest 100; they are never written anywhere). A
// finished upload leaves the list: the history has it from then on.
//
// The upload path only stores numbers here. Listeners hear of changes through changed(), which
// a timer sends at most once per changeInterval, however many pieces arrived meanwhile, so that
// an upload never waits for the window to be drawn.
class IncomingTransfers : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds changeInterval {100};
    static constexpr int keptFailures = 100;
    static QString cancelledReason() { return tr("Cancelled on this computer"); }
    static QString connectionLostReason() { return tr("The connection was lost"); }

    // An upload handler's hold on its row. The row fails with "The connection was lost" when the
    // handle goes without finish() or fail(); the handle outlives its IncomingTransfers safely.
    class Upload
    {
    public:
        Upload() = default;
        Upload(Upload&& other) noexcept;
        Upload& operator=(Upload&& other) noexcept;
        ~Upload();

        // The bytes that arrived so far: stored, nothing more.
        void setReceived(qint64 bytes);
        // Whether the user cancelled it; the handler then leaves nothing behind.
        bool cancelled() const;
        // Saved: the row goes.
        void finish();
        // Ended without a file: the row stays with `reason`. Keeps a reason given earlier.
        void fail(const QString& reason);

    private:
        friend class IncomingTransfers;
        Upload(IncomingTransfers* owner, quint64 id);
        void _end(const std::function<void(IncomingTransfers&)>& how);

        QPointer<IncomingTransfers> _owner;
        quint64 _id = 0;
    };

    explicit IncomingTransfers(const Clock& clock, QObject* parent = nullptr);

    // A new upload, shown from the next change on. `abort` cuts its connection; it is called at
    // most once, and never after the upload ended.
    [[nodiscard]] Upload begin(const QString& deviceId, const QString& deviceName,
                               const QString& fileName, std::optional<qint64> declaredLength,
                               std::function<void()> abort);
    // Cuts an upload still being received: its connection is closed, and it stays as cancelled
    // with cancelledReason. Does nothing for any other identifier.
    void cancel(quint64 id);

    // Newest first.
    QList<IncomingTransfer> transfers() const;
    QList<IncomingTransfer> transfersFrom(const QString& deviceId) const;

signals:
    void changed();

private:
    struct Entry
    {
        IncomingTransfer transfer;
        std::function<void()> abort;
        bool cancelled = false;
        // Its handler still holds it: a cancelled upload is kept until its handler has seen the
        // cancel, whatever the number of failures.
        bool held = true;
    };

    Entry* _receiving(quint64 id);
    void _setReceived(quint64 id, qint64 bytes);
    // The handler lets go: saved, or failed with `reason`.
    void _release(quint64 id, const std::optional<QString>& reason);
    void _markEnded(Entry& entry, IncomingTransfer::State state, const QString& reason);
    void _dropOldFailures();
    void _scheduleChange();
    void _announce();

    const Clock& _clock;
    quint64 _nextId = 1;
    // By identifier, so in the order the uploads began.
    std::map<quint64, Entry> _entries;
    QTimer _changeTimer;
    QElapsedTimer _sinceChange;
};

} // namespace tessaril
