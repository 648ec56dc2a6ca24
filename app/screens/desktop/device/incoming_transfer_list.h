#pragma once

#include "platform/clock.h"
#include "services/incoming_transfers.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace tessaril {

namespace detail {
class IncomingTransferRow;
} // namespace detail

// The uploads from one phone that are arriving or have failed, as rows above the received files
// of its device screen. An arriving upload shows its name, a progress bar (a moving one for a
// body of unknown length), how much arrived, the speed, the time left and a Cancel button; a
// failed one shows its reason instead. The section follows IncomingTransfers by itself, so it
// is redrawn only as often as that announces changes, and hides while there is nothing to show.
class IncomingTransferList : public QWidget
{
    Q_OBJECT

public:
    // `clock` tells the speed and time left; `transfers` outlives the section.
    IncomingTransferList(IncomingTransfers& transfers, const Clock& clock, QString deviceId,
                         QWidget* parent = nullptr);

    // The rows' Cancel buttons come right after `widget` in the Tab order, as the section comes
    // after it on the screen, rather than after the screen's last stop.
    void followInTabOrder(QWidget* widget);

    // How many rows are seen at once before the section scrolls; a third peeks in below them.
    static constexpr int visibleRows = 2;

    // "45.0 MB of 1.0 GB · 12.3 MB/s · 7 s left", "3.2 MB · 1.1 MB/s" for a body of unknown
    // length; the speed and time left once they can be told.
    static QString progressText(const IncomingTransfer& transfer, const LocalDateTime& now);
    // "12 s left", "3 min left", "1 h 5 min left".
    static QString timeLeftText(qint64 seconds);

private:
    void _refresh();

    IncomingTransfers& _transfers;
    const Clock& _clock;
    QString _deviceId;
    QScrollArea* _scroll;
    QWidget* _list;
    QVBoxLayout* _rows;
    QList<detail::IncomingTransferRow*> _items;
    QPointer<QWidget> _tabPredecessor;
};

} // namespace tessaril
