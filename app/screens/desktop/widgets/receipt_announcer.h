#pragma once

#include "services/incoming_transfers.h"
#include "services/transfer_history_service.h"

#include <QSet>
#include <QStringList>
#include <QWidget>

namespace tessaril {

// Tells screen readers, in the window, what a sighted user sees arrive there: "Received {file}
// from {phone}" for every file the history takes, and why an upload from a phone failed. It
// draws nothing and takes no room: it is a notification for assistive technology only, shown
// anew with each message, which is what makes screen readers speak it. Messages of one turn of
// the event loop (a burst of files) are spoken together. It follows the history and the uploads
// by itself, on whatever screen the window shows.
class ReceiptAnnouncer final : public QWidget
{
    Q_OBJECT

public:
    ReceiptAnnouncer(TransferHistoryService& history, IncomingTransfers& transfers,
                     QWidget* parent);

private:
    void _onTransfersChanged();
    void _say(const QString& message);
    void _showPending();

    IncomingTransfers& _transfers;
    // The failed uploads told already (or failed before the window was there), as long as the
    // uploads keep them.
    QSet<quint64> _toldFailures;
    QStringList _pending;
};

} // namespace tessaril
