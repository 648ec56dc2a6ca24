#pragma once

#include "services/log_service.h"

#include <QFont>
#include <QHash>
#include <QStyledItemDelegate>

class QAbstractItemView;
class QTextLayout;

namespace tessaril {

// Draws one log entry of a LogEntryModel as a row of four monospaced columns (time, level,
// category, message) and says how tall it is. The first three columns have fixed widths so that
// they line up; the message takes the rest and wraps. Heights are remembered per entry for the
// current width, so laying out a thousand rows again for one new entry costs no text layout.
class LogRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    LogRowDelegate(QAbstractItemView* view, const QFont& font);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The row's height at the table's current width; remembered per entry.
    int heightFor(const QModelIndex& index) const;
    int lineHeight() const { return _rowHeight(1); }
    int rowWidth() const { return _rowWidth(); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    static constexpr int sidePadding = 12;
    static constexpr int verticalPadding = 3;
    static constexpr qreal timeColumns = 8;
    static constexpr qreal levelColumns = 5;
    static constexpr qreal categoryColumns = 6;
    static constexpr qreal columnGap = 2;

    int _rowWidth() const;
    qreal _messageLeft() const;
    int _rowHeight(int lines) const;
    // Lays the message out in `layout` for a row `rowWidth` wide; returns its number of lines.
    int _layoutMessage(QTextLayout& layout, QString message, int rowWidth) const;

    QAbstractItemView* _view;
    QFont _font;
    QFont _bold;
    mutable QHash<quint64, int> _heights;
    mutable int _heightsWidth = -1;
    mutable int _scrollBarRoom = -1;
};

} // namespace tessaril
