#include "screens/desktop/widgets/receipt_announcer.h"

#include "screens/desktop/widgets/accessibility.h"

#include <QTimer>

namespace tessaril {

ReceiptAnnouncer::ReceiptAnnouncer(TransferHistoryService& history, IncomingTransfers& transfers,
                                   QWidget* parent)
    : QWidget(parent)
    , _transfers(transfers)
{
    setObjectName(QStringLiteral("receipt_announcer"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A pixel that paints nothing, at the corner: in its parent, and out of every other's way.
    setFixedSize(1, 1);
    accessibility::markNotification(this);
    // Shown only once there is something to say.
    hide();
    for (const IncomingTransfer& transfer : _transfers.transfers()) {
        if (transfer.state == IncomingTransfer::State::failed)
            _toldFailures.insert(transfer.id);
    }
    connect(&history, &TransferHistoryService::recordAdded, this,
            [this](const TransferRecord& record) {
                _say(tr("Received %1 from %2").arg(record.filename, record.deviceName));
            });
    connect(&_transfers, &IncomingTransfers::changed, this, &ReceiptAnnouncer::_onTransfersChanged);
}

void ReceiptAnnouncer::_onTransfersChanged()
{
    // A cancel is the user's own doing: only failures are told.
    QSet<quint64> failed;
    for (const IncomingTransfer& transfer : _transfers.transfers()) {
        if (transfer.state != IncomingTransfer::State::failed)
            continue;
        failed.insert(transfer.id);
        if (!_toldFailures.contains(transfer.id)) {
            _say(tr("%1 from %2 was not received: %3")
                     .arg(transfer.fileName, transfer.deviceName, transfer.failureReason));
        }
    }
    _toldFailures = failed;
}

void ReceiptAnnouncer::_say(const QString& message)
{
    if (_pending.isEmpty())
        QTimer::singleShot(0, this, &ReceiptAnnouncer::_showPending);
    _pending << message;
}

void ReceiptAnnouncer::_showPending()
{
    setAccessibleName(_pending.join(QLatin1Char('\n')));
    _pending.clear();
    // Screen readers speak a notification when it comes into sight.
    hide();
    show();
}

} // namespace tessaril
