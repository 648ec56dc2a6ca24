#include "screens/desktop/device/incoming_transfer_list.h"

#include "models/transfer_record.h"
#include "screens/desktop/device/file_list_item.h"
#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/look/icons.h"
#include "screens/desktop/widgets/elided_label.h"
#include "screens/desktop/widgets/keyboard_navigation.h"
#include "screens/desktop/widgets/tinted_shape.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace tessaril {

namespace {

const QString separator = QStringLiteral(" · ");
QString failedBadge()
{
    return IncomingTransferList::tr("Failed");
}
QString cancelledBadge()
{
    return IncomingTransferList::tr("Cancelled");
}

// The bar's steps: fine enough that a large file's bar moves at every redraw.
constexpr int barSteps = 1000;

// The colour tile of the file's kind, as the received files show it: the kind's icon in its
// colour on a tint of it at an eighth of its strength.
void showKindOf(TintedShape& tile, const QString& name)
{
    const QString extension = FileListItem::_extension(name);
    const QColor colour = FileListItem::_colorForExtension(extension);
    QColor tint = colour;
    tint.setAlphaF(0.125f);
    tile.setFill(tint);
    tile.setIcon(FileListItem::_iconForExtension(extension), colour, 9);
}

} // namespace

namespace detail {

// A slim progress bar. With no maximum (a body of unknown length) a short stripe moves along
// it, one step each time the row is redrawn, so it moves only while data arrives and the row
// is never drawn more often than the transfers announce changes.
class TransferBar : public QProgressBar
{
    Q_OBJECT

public:
    explicit TransferBar(QWidget* parent)
        : QProgressBar(parent)
    {
        setTextVisible(false);
        setFixedHeight(6);
        _sinceStart.start();
    }

    // Moves the stripe of a bar of unknown length on to where the time says.
    void step()
    {
        if (maximum() == 0)
            update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF groove = QRectF(rect());
        const qreal radius = groove.height() / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::border());
        painter.drawRoundedRect(groove, radius, radius);
        QRectF filled;
        if (maximum() == 0) {
            // One pass along the bar every 1.5 seconds.
            const qreal phase = qreal(_sinceStart.elapsed() % 1500) / 1500;
            const qreal width = groove.width() / 4;
            filled = QRectF(groove.left() - width + phase * (groove.width() + width), groove.top(),
                            width, groove.height())
                         .intersected(groove);
        } else {
            const qreal share = qreal(value() - minimum()) / qreal(maximum() - minimum());
            filled = QRectF(groove.topLeft(), QSizeF(groove.width() * share, groove.height()));
        }
        if (filled.width() <= 0)
            return;
        painter.setBrush(theme::accent());
        painter.drawRoundedRect(filled, radius, radius);
    }

private:
    QElapsedTimer _sinceStart;
};

// One upload: the tile of its kind, its name, the bar and the amount, speed and time left, and
// the Cancel button; once failed, its reason and a red "Failed" badge; once the user cancelled
// it, a grey "Cancelled" badge, since nothing went wrong.
class IncomingTransferRow : public QWidget
{
    Q_OBJECT

public:
    explicit IncomingTransferRow(QWidget* parent)
        : QWidget(parent)
        , _tile(new TintedShape(9, this))
        , _name(new ElidedLabel(this))
        , _bar(new TransferBar(this))
        , _detail(new ElidedLabel(this))
        , _cancel(new QPushButton(IncomingTransferList::tr("Cancel"), this))
        , _badge(new QLabel(this))
    {
        setObjectName(QStringLiteral("incoming_transfer"));
        setFixedHeight(rowHeight);
        _tile->setFixedSize(38, 38);
        _name->setObjectName(QStringLiteral("transfer_name"));
        theme::style(_name, theme::TextStyle::bodyStrong, theme::text);
        _bar->setObjectName(QStringLiteral("transfer_progress"));
        _detail->setObjectName(QStringLiteral("transfer_detail"));
        _detail->setFont(theme::font(theme::TextStyle::small));
        _cancel->setObjectName(QStringLiteral("cancel_transfer_button"));
        _cancel->setFont(theme::font(theme::TextStyle::small));
        _cancel->setCursor(Qt::PointingHandCursor);
        theme::setStyleSheet(_cancel, theme::buttonStyleSheet(theme::ButtonKind::secondary));
        keyboard::pressOnReturn(_cancel);
        _badge->setObjectName(QStringLiteral("transfer_ended_badge"));
        _badge->setFont(theme::font(theme::TextStyle::caption));

        auto* texts = new QVBoxLayout;
        texts->setSpacing(5);
        texts->addStretch();
        texts->addWidget(_name);
        texts->addWidget(_bar);
        texts->addWidget(_detail);
        texts->addStretch();
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 0, 14, 0);
        layout->setSpacing(14);
        layout->addWidget(_tile);
        layout->addLayout(texts, 1);
        layout->addWidget(_cancel, 0, Qt::AlignVCenter);
        layout->addWidget(_badge, 0, Qt::AlignVCenter);

        connect(_cancel, &QPushButton::clicked, this, [this] { emit cancelRequested(_id); });
    }

    static constexpr int rowHeight = 70;

    void setTransfer(const IncomingTransfer& transfer, const LocalDateTime& now)
    {
        const bool failed = transfer.ended();
        const bool cancelled = transfer.state == IncomingTransfer::State::cancelled;
        _id = transfer.id;
        showKindOf(*_tile, transfer.fileName);
        _name->setText(transfer.fileName);
        _bar->setAccessibleName(transfer.fileName);
        _cancel->setAccessibleName(tr("Cancel %1").arg(transfer.fileName));
        _bar->setVisible(!failed);
        if (!failed) {
            if (transfer.declaredLength) {
                const qint64 total = *transfer.declaredLength;
                const qint64 received = std::min(transfer.received, total);
                _bar->setRange(0, barSteps);
                // An empty file is whole from the start.
                _bar->setValue(total > 0 ? int(received * barSteps / total) : barSteps);
            } else {
                _bar->setRange(0, 0);
                _bar->step();
            }
        }
        _detail->setText(failed ? transfer.failureReason
                                : IncomingTransferList::progressText(transfer, now));
        theme::setTextColour(_detail, failed && !cancelled ? theme::dangerText : theme::mutedText);
        _cancel->setVisible(!failed);
        _badge->setVisible(failed);
        if (failed)
            _showBadge(cancelled);
    }

    QPushButton* cancelButton() const { return _cancel; }

signals:
    void cancelRequested(quint64 id);

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(rect()).adjusted(0.5, 3.5, -0.5, -3.5);
        painter.setPen(QPen(theme::border(), 1));
        painter.setBrush(theme::surface());
        painter.drawRoundedRect(card, 10, 10);
    }

private:
    void _showBadge(bool cancelled)
    {
        const QString text = cancelled ? cancelledBadge() : failedBadge();
        if (_badge->text() == text)
            return;
        _badge->setText(text);
        theme::setStyleSheet(
            _badge,
            theme::badgeStyleSheet(cancelled ? theme::hoverTint : theme::dangerTint,
                                   cancelled ? theme::mutedText : theme::danger));
    }

    quint64 _id = 0;
    TintedShape* _tile;
    ElidedLabel* _name;
    TransferBar* _bar;
    ElidedLabel* _detail;
    QPushButton* _cancel;
    QLabel* _badge;
};

} // namespace detail

using detail::IncomingTransferRow;
using detail::TransferBar;

IncomingTransferList::IncomingTransferList(IncomingTransfers& transfers, const Clock& clock,
                                           QString deviceId, QWidget* parent)
    : QWidget(parent)
    , _transfers(transfers)
    , _clock(clock)
    , _deviceId(std::move(deviceId))
    , _scroll(new QScrollArea(this))
    , _list(new QWidget)
    , _rows(new QVBoxLayout(_list))
{
    setObjectName(QStringLiteral("incoming_transfers"));
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(0);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->setWidget(_list);
    _scroll->viewport()->setAutoFillBackground(false);
    theme::setStyleSheet(_scroll, theme::scrollBarStyleSheet());
    _list->setAutoFillBackground(false);
    keyboard::keepFocusInView(_scroll);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->addWidget(_scroll);

    connect(&_transfers, &IncomingTransfers::changed, this, &IncomingTransferList::_refresh);
    _refresh();
}

QString IncomingTransferList::timeLeftText(qint64 seconds)
{
    if (seconds < 60)
        return tr("%1 s left").arg(seconds);
    const qint64 minutes = (seconds + 59) / 60;
    if (minutes < 60)
        return tr("%1 min left").arg(minutes);
    return tr("%1 h %2 min left").arg(minutes / 60).arg(minutes % 60);
}

QString IncomingTransferList::progressText(const IncomingTransfer& transfer,
                                           const LocalDateTime& now)
{
    QString text = transfer.declaredLength
        ? tr("%1 of %2")
              .arg(formatFileSize(transfer.received), formatFileSize(*transfer.declaredLength))
        : formatFileSize(transfer.received);
    if (transfer.received == 0)
        return text;
    if (const auto speed = transfer.bytesPerSecond(now))
        text += separator + tr("%1/s").arg(formatFileSize(qint64(std::llround(*speed))));
    if (const auto left = transfer.secondsLeft(now))
        text += separator + timeLeftText(*left);
    return text;
}

void IncomingTransferList::followInTabOrder(QWidget* widget)
{
    _tabPredecessor = widget;
    QWidget* before = widget;
    for (IncomingTransferRow* row : std::as_const(_items)) {
        QWidget::setTabOrder(before, row->cancelButton());
        before = row->cancelButton();
    }
}

void IncomingTransferList::_refresh()
{
    const QList<IncomingTransfer> transfers = _transfers.transfersFrom(_deviceId);
    const LocalDateTime now = _clock.now();
    // Rows are kept and given their transfers anew, so the keyboard stays where it was.
    while (_items.size() > transfers.size())
        delete _items.takeLast();
    while (_items.size() < transfers.size()) {
        auto* row = new IncomingTransferRow(_list);
        _rows->addWidget(row);
        QWidget* before
            = _items.isEmpty() ? _tabPredecessor.data() : _items.constLast()->cancelButton();
        if (before)
            QWidget::setTabOrder(before, row->cancelButton());
        _items.append(row);
        connect(row, &IncomingTransferRow::cancelRequested, this,
                [this](quint64 id) { _transfers.cancel(id); });
    }
    for (qsizetype i = 0; i < transfers.size(); ++i)
        _items.at(i)->setTransfer(transfers.at(i), now);

    // Room for a few rows, a part of the next one showing that there are more; in a small window
    // the section gives way down to one row, so that the received files keep some room too.
    const int rows = int(transfers.size());
    const int rowHeight = IncomingTransferRow::rowHeight;
    _scroll->setMaximumHeight(rows > visibleRows ? visibleRows * rowHeight + rowHeight / 2
                                                 : rows * rowHeight);
    _scroll->setMinimumHeight(std::min(rows, 1) * rowHeight);
    setVisible(rows > 0);
}

} // namespace tessaril

#include "incoming_transfer_list.moc"
