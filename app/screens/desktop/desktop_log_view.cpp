#include "screens/desktop/desktop_log_view.h"

#include "screens/desktop/elided_label.h"
#include "screens/desktop/focus_ring.h"
#include "screens/desktop/icons.h"
#include "screens/desktop/keyboard_navigation.h"
#include "screens/desktop/status_dot.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace tessaril {

namespace {

const QColor textColour(0x1A, 0x1A, 0x2E);
const QColor greyText(0x6B, 0x72, 0x80);
const QColor lightGreyText(0xA3, 0xA9, 0xB3);
const QColor disabledText(0xC4, 0xC8, 0xCF);
const QColor border(0xE5, 0xE7, 0xEB);
const QColor buttonBorder(0xD1, 0xD5, 0xDB);
const QColor hoverFill(0xF3, 0xF4, 0xF6);
const QColor pressedFill(0xE5, 0xE7, 0xEB);
const QColor stripFill(0xF3, 0xF4, 0xF8);
const QColor selectionFill(0xE4, 0xEA, 0xFB);
const QColor running(0x2F, 0x9E, 0x44);
const QColor notRunning(0xC0, 0x39, 0x2B);

const QString copyText = QStringLiteral("Copy");
const QString copiedText = QStringLiteral("Copied");
constexpr int copiedForMs = 2000;

QFont monospaceFont(const QFont& base)
{
#ifdef Q_OS_MACOS
    QFont font(QStringLiteral("Menlo"));
#else
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
#endif
    font.setPointSizeF(base.pointSizeF() * 0.95);
    return font;
}

QFont scaled(QFont font, qreal factor, QFont::Weight weight)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

void setTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// Lays its items out left to right and wraps them onto further lines when the width runs out.
class FlowLayout final : public QLayout
{
public:
    FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
        : QLayout(parent)
        , _hSpacing(horizontalSpacing)
        , _vSpacing(verticalSpacing)
    {
    }
    ~FlowLayout() override
    {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem* item) override { _items.append(item); }
    int count() const override { return static_cast<int>(_items.size()); }
    QLayoutItem* itemAt(int index) const override { return _items.value(index); }
    QLayoutItem* takeAt(int index) override
    {
        return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return _place(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        _place(rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override
    {
        QSize size;
        for (const QLayoutItem* item : _items)
            size = size.expandedTo(item->minimumSize());
        const QMargins margins = contentsMargins();
        return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    }

private:
    int _place(const QRect& rect, bool apply) const
    {
        const QRect area = rect.marginsRemoved(contentsMargins());
        int x = area.x();
        int y = area.y();
        int lineHeight = 0;
        for (QLayoutItem* item : _items) {
            if (item->isEmpty())
                continue;
            const QSize hint = item->sizeHint();
            if (x > area.x() && x + hint.width() > area.right() + 1) {
                x = area.x();
                y += lineHeight + _vSpacing;
                lineHeight = 0;
            }
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + _hSpacing;
            lineHeight = std::max(lineHeight, hint.height());
        }
        return y + lineHeight - rect.y() + contentsMargins().bottom();
    }

    QList<QLayoutItem*> _items;
    int _hSpacing;
    int _vSpacing;
};

} // namespace

namespace log_view {

// The table of the log. While the oldest rows leave a full log, the row that becomes current in
// place of a removed one must not pull the table to the top: the table holds its position then.
// Tab and Shift+Tab leave the table rather than walk its cells; the arrow keys move through the
// rows. With the keyboard on it, the table shows the focus ring inside its box.
class LogTable final : public QTableView
{
public:
    explicit LogTable(QWidget* parent)
        : QTableView(parent)
    {
        setTabKeyNavigation(false);
    }

    void setHoldPosition(bool hold) { _hold = hold; }

    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override
    {
        if (!_hold)
            QTableView::scrollTo(index, hint);
    }

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        // The keyboard starts on the lowest row in view, where a following table shows the
        // newest entry, rather than on the first row, which would scroll the table to the top.
        if (!currentIndex().isValid() && model() && model()->rowCount() > 0) {
            QModelIndex start = indexAt(QPoint(1, viewport()->height() - 2));
            if (!start.isValid())
                start = model()->index(model()->rowCount() - 1, 0);
            selectionModel()->setCurrentIndex(start, QItemSelectionModel::NoUpdate);
        }
        QTableView::focusInEvent(event);
    }

    void paintEvent(QPaintEvent* event) override
    {
        QTableView::paintEvent(event);
        if (focus_ring::shows(this)) {
            QPainter painter(viewport());
            focus_ring::paint(painter, QRectF(viewport()->rect()), 6);
        }
    }

private:
    bool _hold = false;
};

// A compact bordered button with its icon and caption side by side. Disabled, it draws both in
// light grey and ignores presses.
class _ToolbarButton final : public QAbstractButton
{
public:
    _ToolbarButton(Icon icon, const QString& caption, QWidget* parent)
        : QAbstractButton(parent)
        , _icon(icon)
    {
        setText(caption);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
        keyboard::pressOnReturn(this);
    }

    void setGlyph(Icon icon)
    {
        if (icon == _icon)
            return;
        _icon = icon;
        update();
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {padding * 2 + iconSize + gap + metrics.horizontalAdvance(text()),
                std::max(28, metrics.height() + 10)};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool enabled = isEnabled();
        QColor fill = Qt::white;
        if (enabled && isDown())
            fill = pressedFill;
        else if (enabled && underMouse())
            fill = hoverFill;
        painter.setPen(QPen(enabled ? buttonBorder : border, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        if (focus_ring::shows(this))
            focus_ring::paint(painter, QRectF(rect()), 6);

        const QColor ink = enabled ? textColour : disabledText;
        const QFontMetrics metrics(font());
        const int contentWidth = iconSize + gap + metrics.horizontalAdvance(text());
        const int left = (width() - contentWidth) / 2;
        paintIcon(painter, _icon, QRectF(left, (height() - iconSize) / 2.0, iconSize, iconSize),
                  ink);
        painter.setPen(ink);
        painter.drawText(QRect(left + iconSize + gap, 0, width(), height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    static constexpr int padding = 10;
    static constexpr int iconSize = 14;
    static constexpr int gap = 6;
    Icon _icon;
};

// One label and its value, such as "IP  192.168.1.20".
class _StatusItem final : public QWidget
{
public:
    _StatusItem(const QString& objectName, bool monospace, QWidget* parent)
        : QWidget(parent)
        , _label(new QLabel(this))
        , _value(new QLabel(this))
    {
        setObjectName(objectName);
        _label->setObjectName(QStringLiteral("label"));
        _value->setObjectName(QStringLiteral("value"));
        _label->setFont(scaled(font(), 0.9, QFont::DemiBold));
        setTextColour(_label, greyText);
        if (monospace)
            _value->setFont(monospaceFont(font()));
        setTextColour(_value, textColour);
        _value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(_label, 0, Qt::AlignBaseline);
        layout->addWidget(_value, 0, Qt::AlignBaseline);
    }

    void set(const QString& label, const QString& value)
    {
        _label->setText(label + QStringLiteral("  "));
        _value->setText(value);
    }

private:
    QLabel* _label;
    QLabel* _value;
};

// The server's state, this desktop's name and its addresses in one row that wraps when narrow.
class _StatusStrip final : public QWidget
{
public:
    explicit _StatusStrip(QWidget* parent)
        : QWidget(parent)
        , _dot(new StatusDot(QColor(), this))
        , _status(new QLabel(this))
        , _name(new _StatusItem(QStringLiteral("status_name"), false, this))
        , _addresses(new _StatusItem(QStringLiteral("status_ips"), true, this))
    {
        setObjectName(QStringLiteral("status_strip"));
        _status->setObjectName(QStringLiteral("server_status"));
        _status->setFont(scaled(font(), 1.0, QFont::DemiBold));
        auto* server = new QWidget(this);
        auto* serverLayout = new QHBoxLayout(server);
        serverLayout->setContentsMargins(0, 0, 0, 0);
        serverLayout->setSpacing(7);
        _dot->setParent(server);
        _status->setParent(server);
        serverLayout->addWidget(_dot, 0, Qt::AlignVCenter);
        serverLayout->addWidget(_status, 0, Qt::AlignVCenter);

        auto* layout = new FlowLayout(this, 28, 6);
        layout->setContentsMargins(14, 9, 14, 9);
        layout->addWidget(server);
        layout->addWidget(_name);
        layout->addWidget(_addresses);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    void set(bool isRunning, int port, const QStringList& addresses, const QString& name)
    {
        const QColor colour = isRunning ? running : notRunning;
        _dot->setColour(colour);
        setTextColour(_status, colour);
        _status->setText(isRunning ? QStringLiteral("Server on port ") + QString::number(port)
                                   : QStringLiteral("Server not running"));
        _name->set(QStringLiteral("Name"), name);
        _addresses->set(addresses.size() == 1 ? QStringLiteral("IP") : QStringLiteral("IPs"),
                        addresses.isEmpty() ? QStringLiteral("none")
                                            : addresses.join(QStringLiteral("   ")));
        updateGeometry();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(stripFill);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // A fixed-height row whose height follows from its width as the items wrap.
        const int height = layout()->heightForWidth(width());
        if (height != minimumHeight())
            setFixedHeight(height);
    }

private:
    StatusDot* _dot;
    QLabel* _status;
    _StatusItem* _name;
    _StatusItem* _addresses;
};

// Draws one log entry as a row of four monospaced columns (time, level, category, message)
// and says how tall it is. The first three columns have fixed widths so that they line up;
// the message takes the rest and wraps. Heights are remembered per entry for the current
// width, so laying out a thousand rows again for one new entry costs no text layout.
class _LogRow final : public QStyledItemDelegate
{
public:
    _LogRow(QAbstractItemView* view, const QFont& font)
        : QStyledItemDelegate(view)
        , _view(view)
        , _font(font)
        , _bold(font)
    {
        _bold.setBold(true);
    }

    // At least two digits, a leading zero below ten.
    static QString _two(int number)
    {
        return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
    }

    static QString timeText(const LogEntry& entry)
    {
        const QTime time = entry.time.dateTime().time();
        return _two(time.hour()) + QLatin1Char(':') + _two(time.minute()) + QLatin1Char(':')
            + _two(time.second());
    }

    static QColor levelColour(LogLevel level)
    {
        switch (level) {
        case LogLevel::info:
            return {0x9C, 0xA3, 0xAF};
        case LogLevel::warn:
            return {0xB7, 0x79, 0x1F};
        case LogLevel::error:
            return {0xC0, 0x39, 0x2B};
        }
        return textColour;
    }

    static QColor messageColour(LogLevel level)
    {
        switch (level) {
        case LogLevel::info:
            return {0x1A, 0x1A, 0x2E};
        case LogLevel::warn:
            return {0x8A, 0x5A, 0x0B};
        case LogLevel::error:
            return {0xC0, 0x39, 0x2B};
        }
        return textColour;
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        return {_rowWidth(), heightFor(index)};
    }

    // The row's height at the table's current width; remembered per entry.
    int heightFor(const QModelIndex& index) const
    {
        const int width = _rowWidth();
        if (width != _heightsWidth) {
            _heights.clear();
            _heightsWidth = width;
        }
        const quint64 serial = index.data(LogEntryModel::serialRole).toULongLong();
        auto known = _heights.constFind(serial);
        if (known == _heights.constEnd()) {
            // Entries that have left the model leave their heights behind; forget them now and
            // then rather than tracking every removal.
            if (_heights.size() > 4 * LogService::maxEntries)
                _heights.clear();
            const QString message = index.data(LogEntryModel::messageRole).toString();
            QTextLayout layout;
            known = _heights.insert(serial, _rowHeight(_layoutMessage(layout, message, width)));
        }
        return *known;
    }

    int lineHeight() const { return _rowHeight(1); }

    int rowWidth() const { return _rowWidth(); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        painter->save();
        const QRect row = option.rect;
        if (option.state & QStyle::State_Selected)
            painter->fillRect(row, selectionFill);

        const auto level = LogLevel(index.data(LogEntryModel::levelRole).toInt());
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
        painter->setPen(lightGreyText);
        painter->drawText(cell(timeColumns), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(LogEntryModel::timeRole).toString());
        painter->setFont(_bold);
        painter->setPen(levelColour(level));
        painter->drawText(cell(levelColumns), Qt::AlignLeft | Qt::AlignVCenter,
                          logLevelText(level));
        painter->setFont(_font);
        painter->setPen(greyText);
        const QRectF category = cell(categoryColumns);
        painter->drawText(category, Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(index.data(LogEntryModel::categoryRole).toString(),
                                             Qt::ElideRight, category.width()));

        QTextLayout layout;
        _layoutMessage(layout, index.data(LogEntryModel::messageRole).toString(), row.width());
        painter->setPen(messageColour(level));
        layout.draw(painter, QPointF(x, top));
        painter->restore();
    }

private:
    static constexpr int sidePadding = 12;
    static constexpr int verticalPadding = 3;
    static constexpr qreal timeColumns = 8;
    static constexpr qreal levelColumns = 5;
    static constexpr qreal categoryColumns = 6;
    static constexpr qreal columnGap = 2;

    int _rowWidth() const
    {
        // The scroll bar's room is always kept, so that its coming and going never changes
        // where messages wrap (and so never lays every row out again).
        if (_scrollBarRoom < 0)
            _scrollBarRoom = _view->verticalScrollBar()->sizeHint().width();
        return std::max(1, _view->contentsRect().width() - _scrollBarRoom);
    }

    qreal _messageLeft() const
    {
        const qreal character = QFontMetricsF(_font).horizontalAdvance(QLatin1Char('0'));
        return sidePadding
            + (timeColumns + levelColumns + categoryColumns + 3 * columnGap) * character;
    }

    int _rowHeight(int lines) const
    {
        return std::max(1, lines) * qCeil(QFontMetricsF(_font).lineSpacing()) + 2 * verticalPadding;
    }

    // Lays the message out in `layout` for a row `rowWidth` wide; returns its number of lines.
    int _layoutMessage(QTextLayout& layout, QString message, int rowWidth) const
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

    QAbstractItemView* _view;
    QFont _font;
    QFont _bold;
    mutable QHash<quint64, int> _heights;
    mutable int _heightsWidth = -1;
    mutable int _scrollBarRoom = -1;
};

} // namespace log_view

using log_view::_LogRow;
using log_view::_StatusItem;
using log_view::_StatusStrip;
using log_view::_ToolbarButton;

LogEntryModel::LogEntryModel(LogService& log, QObject* parent)
    : QAbstractListModel(parent)
{
    const QList<LogEntry> entries = log.entries();
    _entries.assign(entries.begin(), entries.end());
    connect(&log, &LogService::entryAdded, this, &LogEntryModel::_append);
    connect(&log, &LogService::cleared, this, &LogEntryModel::_clear);
}

int LogEntryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_entries.size());
}

QVariant LogEntryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const LogEntry& row = entry(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.format();
    case timeRole:
        return _LogRow::timeText(row);
    case levelRole:
        return int(row.level);
    case categoryRole:
        return row.category;
    case messageRole:
        return row.message;
    case serialRole:
        return _firstSerial + quint64(index.row());
    default:
        return {};
    }
}

void LogEntryModel::_append(const LogEntry& entry)
{
    // The same bound as the log's own, trimmed from the top the same way.
    const int overflow = rowCount() + 1 - LogService::maxEntries;
    if (overflow > 0) {
        emit oldestAboutToLeave();
        beginRemoveRows({}, 0, overflow - 1);
        _entries.erase(_entries.begin(), _entries.begin() + overflow);
        _firstSerial += quint64(overflow);
        endRemoveRows();
        emit oldestLeft();
    }
    beginInsertRows({}, rowCount(), rowCount());
    _entries.push_back(entry);
    endInsertRows();
}

void LogEntryModel::_clear()
{
    beginResetModel();
    _firstSerial += _entries.size();
    _entries.clear();
    endResetModel();
}

DesktopLogView::DesktopLogView(LogService& log, PairingService& pairingService, bool serverRunning,
                               std::optional<int> boundPort, NetworkInterfaces& network,
                               DesktopLauncher& launcher, QWidget* parent)
    : QWidget(parent)
    , _log(log)
    , _launcher(launcher)
    , _network(network)
    , _serverRunning(serverRunning)
    , _port(boundPort.value_or(pairingService.port()))
    , _name(pairingService.deviceName())
    , _model(new LogEntryModel(log, this))
    , _copyButton(new _ToolbarButton(Icon::copy, copyText, this))
    , _showFileButton(new _ToolbarButton(Icon::folderOpen, QStringLiteral("Show File"), this))
    , _clearButton(new _ToolbarButton(Icon::bin, QStringLiteral("Clear"), this))
    , _statusStrip(new _StatusStrip(this))
    , _box(new QWidget(this))
    , _boxPages(new QStackedLayout)
    , _emptyLabel(new QLabel(QStringLiteral("Nothing logged yet"), _box))
    , _table(new log_view::LogTable(_box))
    , _rowDelegate(new _LogRow(_table, monospaceFont(font())))
    , _jumpButton(new _ToolbarButton(Icon::arrowDown, QStringLiteral("Jump to latest"), _box))
    , _footer(new ElidedLabel(this))
    , _copyRowsAction(new QAction(QStringLiteral("Copy"), _table))
{
    focus_ring::install();
    setObjectName(QStringLiteral("log_view"));
    _copyButton->setObjectName(QStringLiteral("copy_button"));
    _showFileButton->setObjectName(QStringLiteral("show_file_button"));
    _clearButton->setObjectName(QStringLiteral("clear_button"));
    _box->setObjectName(QStringLiteral("log_box"));
    _emptyLabel->setObjectName(QStringLiteral("empty_label"));
    _table->setObjectName(QStringLiteral("log_table"));
    _jumpButton->setObjectName(QStringLiteral("jump_to_latest_button"));
    _footer->setObjectName(QStringLiteral("log_footer"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 20);
    layout->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Log"), this);
    title->setFont(scaled(title->font(), 1.6, QFont::Bold));
    header->addWidget(title);
    header->addStretch(1);
    // The copy button keeps the width of its longer caption, so nothing shifts when it changes.
    _copyButton->setText(copiedText);
    _copyButton->setMinimumWidth(_copyButton->sizeHint().width());
    _copyButton->setText(copyText);
    header->addWidget(_copyButton);
    header->addWidget(_showFileButton);
    header->addWidget(_clearButton);
    layout->addLayout(header);

    layout->addWidget(_statusStrip);

    _box->setAttribute(Qt::WA_StyledBackground);
    _box->setStyleSheet(QStringLiteral(
        "QWidget#log_box { background: white; border: 1px solid #E5E7EB; border-radius: 8px; }"));
    _box->setLayout(_boxPages);
    _boxPages->setContentsMargins(1, 4, 1, 4);
    _emptyLabel->setAlignment(Qt::AlignCenter);
    setTextColour(_emptyLabel, lightGreyText);
    _boxPages->addWidget(_emptyLabel);
    _table->setModel(_model);
    _table->setItemDelegate(_rowDelegate);
    _table->setFrameShape(QFrame::NoFrame);
    _table->viewport()->setAutoFillBackground(false);
    _table->setAutoFillBackground(false);
    _table->horizontalHeader()->hide();
    _table->horizontalHeader()->setStretchLastSection(true);
    // Each row's height lives in the hidden vertical header: a new entry adds one section, and
    // only an entry that wraps needs a height of its own.
    QHeaderView* rows = _table->verticalHeader();
    rows->hide();
    rows->setMinimumSectionSize(_rowDelegate->lineHeight());
    rows->setDefaultSectionSize(_rowDelegate->lineHeight());
    _table->setShowGrid(false);
    _table->setWordWrap(false);
    _table->setCornerButtonEnabled(false);
    _table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _table->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 4px 2px 4px 0; }"
        "QScrollBar::handle:vertical { background: #D1D5DB; border-radius: 4px;"
        " min-height: 32px; }"
        "QScrollBar::handle:vertical:hover { background: #9CA3AF; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    _table->setContextMenuPolicy(Qt::ActionsContextMenu);
    _copyRowsAction->setShortcut(QKeySequence::Copy);
    _copyRowsAction->setShortcutContext(Qt::WidgetShortcut);
    _table->addAction(_copyRowsAction);
    auto* selectAll = new QAction(QStringLiteral("Select All"), _table);
    selectAll->setShortcut(QKeySequence::SelectAll);
    selectAll->setShortcutContext(Qt::WidgetShortcut);
    _table->addAction(selectAll);
    _boxPages->addWidget(_table);
    _jumpButton->raise();
    _box->installEventFilter(this);
    _table->installEventFilter(this);
    layout->addWidget(_box, 1);

    _footer->setFont(scaled(_footer->font(), 0.9, QFont::Normal));
    setTextColour(_footer, greyText);
    // A long path keeps its start and its file name in view; the tooltip has it whole.
    _footer->setElideMode(Qt::ElideMiddle);
    layout->addWidget(_footer);

    _loadIPs();
    _statusStrip->set(_serverRunning, _port, _ips, _name);
    _redraw();
    _copyRowsAction->setEnabled(false);

    connect(_copyButton, &QAbstractButton::clicked, this, &DesktopLogView::_copyAll);
    connect(_showFileButton, &QAbstractButton::clicked, this, &DesktopLogView::_revealFile);
    connect(_clearButton, &QAbstractButton::clicked, this, [this] { _log.clear(); });
    connect(_jumpButton, &QAbstractButton::clicked, this, [this] {
        _autoScroll = true;
        _redraw();
        _jumpToEnd();
    });
    connect(&_log, &LogService::changed, this, &DesktopLogView::_onLogChanged);
    connect(_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { _sizeRows(first, last); });
    connect(_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            &DesktopLogView::_onRowsAboutToBeRemoved);
    connect(_model, &QAbstractItemModel::rowsRemoved, this, &DesktopLogView::_onRowsRemoved);
    connect(_model, &LogEntryModel::oldestAboutToLeave, this,
            [this] { _table->setHoldPosition(true); });
    connect(_model, &LogEntryModel::oldestLeft, this, [this] { _table->setHoldPosition(false); });
    QScrollBar* bar = _table->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &DesktopLogView::_onScroll);
    // A taller table (more rows, or a narrower window) stays at its end while following; a
    // shorter one (after a clear) may bring the end back to a table that was detached.
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (_autoScroll)
            _scheduleSettle();
        else
            _onScroll();
    });
    connect(_copyRowsAction, &QAction::triggered, this, &DesktopLogView::_copySelection);
    connect(selectAll, &QAction::triggered, _table, &QTableView::selectAll);
    connect(_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { _copyRowsAction->setEnabled(_table->selectionModel()->hasSelection()); });
    connect(_model, &QAbstractItemModel::modelReset, this,
            [this] { _copyRowsAction->setEnabled(false); });
}

DesktopLogView::~DesktopLogView() = default;

bool DesktopLogView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _box && event->type() == QEvent::Resize)
        _placeJumpButton();
    // Messages wrap differently at another width: every row gets its height anew.
    if (watched == _table && event->type() == QEvent::Resize
        && _rowDelegate->rowWidth() != _rowsSizedForWidth) {
        _rowsSizedForWidth = _rowDelegate->rowWidth();
        _sizeRows(0, _model->rowCount() - 1);
    }
    return QWidget::eventFilter(watched, event);
}

void DesktopLogView::_placeJumpButton()
{
    const QSize size = _jumpButton->sizeHint();
    const int scrollBar = _table->verticalScrollBar()->sizeHint().width();
    _jumpButton->setGeometry(_box->width() - size.width() - 14 - scrollBar,
                             _box->height() - size.height() - 12, size.width(), size.height());
}

void DesktopLogView::_onLogChanged()
{
    _redraw();
    if (_autoScroll)
        _scheduleSettle();
}

void DesktopLogView::_onScroll()
{
    const QScrollBar* bar = _table->verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum() - followMargin;
    if (atEnd == _autoScroll)
        return;
    _autoScroll = atEnd;
    _redraw();
}

void DesktopLogView::_sizeRows(int first, int last)
{
    QHeaderView* rows = _table->verticalHeader();
    for (int row = first; row <= last; ++row) {
        const int height = _rowDelegate->heightFor(_model->index(row));
        if (rows->sectionSize(row) != height)
            rows->resizeSection(row, height);
    }
}

void DesktopLogView::_onRowsAboutToBeRemoved(const QModelIndex&, int first, int last)
{
    // Rows leave at the top once the log is full. While the user reads older rows, the table
    // moves up by as much as left above, so the text does not creep up under the mouse.
    if (_autoScroll)
        return;
    for (int row = first; row <= last; ++row)
        _removedAbove += _table->verticalHeader()->sectionSize(row);
}

void DesktopLogView::_onRowsRemoved()
{
    if (_removedAbove == 0)
        return;
    QScrollBar* bar = _table->verticalScrollBar();
    bar->setValue(bar->value() - std::exchange(_removedAbove, 0));
}

void DesktopLogView::_scheduleSettle()
{
    if (_settlePending)
        return;
    _settlePending = true;
    QTimer::singleShot(0, this, &DesktopLogView::_settle);
}

void DesktopLogView::_settle()
{
    _settlePending = false;
    if (_autoScroll)
        _jumpToEnd();
}

void DesktopLogView::_jumpToEnd()
{
    _table->scrollToBottom();
}

void DesktopLogView::_copyAll()
{
    QGuiApplication::clipboard()->setText(_log.dump());
    _copied = true;
    _redraw();
    // Each press has its own delay and none is cancelled, so after quick presses the caption
    // returns two seconds after the first. The screen is the delay's context: one that ends
    // after the screen is gone does nothing.
    QTimer::singleShot(copiedForMs, this, [this] {
        _copied = false;
        _redraw();
    });
}

void DesktopLogView::_copySelection()
{
    QModelIndexList rows = _table->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    std::sort(rows.begin(), rows.end());
    QStringList lines;
    lines.reserve(rows.size());
    for (const QModelIndex& row : rows)
        lines << row.data().toString();
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

void DesktopLogView::_revealFile()
{
    if (const std::optional<QString> path = _log.filePath())
        _launcher.revealFile(*path);
}

void DesktopLogView::_loadIPs()
{
    QStringList ips;
    try {
        for (const InterfaceAddresses& interface : _network.ipv4Interfaces()) {
            for (const QString& address : interface.ipv4) {
                if (!address.startsWith(QLatin1String("169.254.")))
                    ips << interface.name + QLatin1Char(' ') + address;
            }
        }
    } catch (const std::exception&) {
        // Without a list of interfaces the strip says "none"; nothing else depends on it.
        ips.clear();
    }
    _ips = ips;
}

void DesktopLogView::_redraw()
{
    const bool hasEntries = _model->rowCount() > 0;
    _copyButton->setText(_copied ? copiedText : copyText);
    _copyButton->setGlyph(_copied ? Icon::check : Icon::copy);
    _copyButton->setEnabled(hasEntries);
    _showFileButton->setEnabled(_log.isFileOpen());
    _clearButton->setEnabled(hasEntries);
    _boxPages->setCurrentWidget(hasEntries ? static_cast<QWidget*>(_table) : _emptyLabel);
    _jumpButton->setVisible(hasEntries && !_autoScroll);
    if (!_jumpButton->isHidden()) {
        _placeJumpButton();
        _jumpButton->raise();
    }
    const std::optional<QString> path = _log.filePath();
    const QString footer = _log.isFileOpen() && path
        ? QStringLiteral("Also written to ") + *path
        : QStringLiteral("Log is kept in memory only.");
    _footer->setText(footer);
    _footer->setToolTip(footer);
}

} // namespace tessaril
