#include "screens/desktop/log/log_row_delegate.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/widgets/time_texts.h"
#include "services/log_entry_model.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>

namespace tessaril {

namespace {

// The colours of an entry's level word and of its message.
struct LevelColours
{
    QColor word;
    QColor message;
};

LevelColours coloursOf(LogLevel level)
{
    switch (level) {
    case LogLevel::info:
        return {theme::faintText(), theme::text()};
    case LogLevel::warn:
        return {theme::warning(), theme::warningText()};
    case LogLevel::error:
        return {theme::failure(), theme::failure()};
    }
    return {theme::text(), theme::text()};
}

} // namespace

LogRowDelegate::LogRowDelegate(QAbstractItemView* view, const QFont& font)
    : QStyledItemDelegate(view)
    , _view(view)
    , _font(font)
    , _bold(font)
{
    _bold.setBold(true);
}

QSize LogRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    return {_rowWidth(), heightFor(index)};
}

int LogRowDelegate::heightFor(const QModelIndex& index) const
{
    const int width = _rowWidth();
    if (width != _heightsWidth) {
        _heights.clear();
        _heightsWidth = width;
    }
    const quint64 serial = index.data(LogEntryModel::serialRole).toULongLong();
    const auto known = _heights.constFind(serial);
    if (known != _heights.constEnd())
        return *known;
    // Entries that have left the model leave their heights behind; forget them now and then
    // rather than tracking every removal.
    if (_heights.size() > 4LL * LogService::maxEntries)
        _heights.clear();
    const QString message = index.data(LogEntryModel::messageRole).toString();
    QTextLayout layout;
    const int height = _rowHeight(_layoutMessage(layout, message, width));
    _heights.insert(serial, height);
    return height;
}

void LogRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const
{
    painter->save();
    const QRect row = option.rect;
    if (option.state & QStyle::State_Selected)
        painter->fillRect(row, theme::rowSelection());

    const auto level = LogLevel(index.data(LogEntryModel::levelRole).toInt());
    const LevelColours colours = coloursOf(level);
    const QFontMetricsF metrics(_font);
    const qreal character = metrics.horizontalAdvance(QLatin1Char('0'));
    const int lineHeight = qCeil(metrics.lineSpacing());
    qreal x = row.left() + sidePadding;
    const qreal top = row.top() + verticalPadding;
    const auto cell = [&](qreal columns) {
        const QRectF rect(x, top, columns * character, lineHeight);
        x += (columns + columnGap) * character;
        return rect;
    };

    painter->setFont(_font);
    painter->setPen(theme::lightText());
    painter->drawText(cell(timeColumns), Qt::AlignLeft | Qt::AlignVCenter,
                      clockSecondsText(index.data(LogEntryModel::timeRole).toDateTime()));
    painter->setFont(_bold);
    painter->setPen(colours.word);
    painter->drawText(cell(levelColumns), Qt::AlignLeft | Qt::AlignVCenter, logLevelText(level));
    painter->setFont(_font);
    painter->setPen(theme::mutedText());
    const QRectF category = cell(categoryColumns);
    painter->drawText(category, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(index.data(LogEntryModel::categoryRole).toString(),
                                         Qt::ElideRight, category.width()));

    QTextLayout layout;
    _layoutMessage(layout, index.data(LogEntryModel::messageRole).toString(), row.width());
    painter->setPen(colours.message);
    layout.draw(painter, QPointF(x, top));
    painter->restore();
}

int LogRowDelegate::_rowWidth() const
{
    // The scroll bar's room is always kept, so that its coming and going never changes where
    // messages wrap (and so never lays every row out again).
    if (_scrollBarRoom < 0)
        _scrollBarRoom = _view->verticalScrollBar()->sizeHint().width();
    return std::max(1, _view->contentsRect().width() - _scrollBarRoom);
}

qreal LogRowDelegate::_messageLeft() const
{
    const qreal character = QFontMetricsF(_font).horizontalAdvance(QLatin1Char('0'));
    return sidePadding + (timeColumns + levelColumns + categoryColumns + 3 * columnGap) * character;
}

int LogRowDelegate::_rowHeight(int lines) const
{
    return std::max(1, lines) * qCeil(QFontMetricsF(_font).lineSpacing()) + 2 * verticalPadding;
}

int LogRowDelegate::_layoutMessage(QTextLayout& layout, QString message, int rowWidth) const
{
    // A message with line breaks shows them, as the log file does.
    message.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(message);
    layout.setFont(_font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const qreal width = std::max<qreal>(40, rowWidth - _messageLeft() - sidePadding);
    const qreal lineHeight = qCeil(QFontMetricsF(_font).lineSpacing());
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, lines * lineHeight));
        ++lines;
    }
    layout.endLayout();
    return lines;
}

} // namespace tessaril
