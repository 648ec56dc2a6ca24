#include "screens/desktop/log/desktop_log_view.h"

#include "screens/desktop/log/log_row_delegate.h"
#include "screens/desktop/log/log_status_strip.h"
#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/look/focus_ring.h"
#include "screens/desktop/widgets/accessibility.h"
#include "screens/desktop/widgets/elided_label.h"
#include "screens/desktop/widgets/passing_caption.h"
#include "screens/desktop/widgets/toolbar_button.h"

#include <QAction>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace tessaril {

namespace {

QString copyText()
{
    return DesktopLogView::tr("Copy");
}
QString copiedText()
{
    return DesktopLogView::tr("Copied");
}

} // namespace

namespace detail {

// The table of the log. While the oldest rows leave a full log, the row that becomes current in
// place of a removed one must not pull the table to the top: the table holds its position then.
// Tab and Shift+Tab leave the table rather than walk its cells; the arrow keys move through the
// rows. With the keyboard on it, the table shows the focus ring inside its box.
class LogTable final : public QTableView
{
    Q_OBJECT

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

} // namespace detail

DesktopLogView::DesktopLogView(LogService& log, const Settings& settings, bool serverRunning,
                               std::optional<int> boundPort, NetworkInterfaces& network,
                               DesktopLauncher& launcher, QWidget* parent)
    : QWidget(parent)
    , _log(log)
    , _launcher(launcher)
    , _network(network)
    , _serverRunning(serverRunning)
    , _port(boundPort.value_or(settings.port()))
    , _name(settings.deviceName())
    , _model(new LogEntryModel(log, this))
    , _copyButton(new ToolbarButton(Icon::copy, copyText(), this))
    , _showFileButton(new ToolbarButton(Icon::folderOpen, tr("Show File"), this))
    , _clearButton(new ToolbarButton(Icon::bin, tr("Clear"), this))
    , _statusStrip(new LogStatusStrip(this))
    , _box(new QWidget(this))
    , _boxPages(new QStackedLayout)
    , _emptyLabel(new QLabel(tr("Nothing logged yet"), _box))
    , _table(new detail::LogTable(_box))
    , _rowDelegate(new LogRowDelegate(_table, theme::monospaceFont(font())))
    , _jumpButton(new ToolbarButton(Icon::arrowDown, tr("Jump to latest"), _box))
    , _footer(new ElidedLabel(this))
    , _copyRowsAction(new QAction(tr("Copy"), _table))
{
    focus_ring::install();
    setObjectName(QStringLiteral("log_view"));
    _copyButton->setObjectName(QStringLiteral("copy_button"));
    _showFileButton->setObjectName(QStringLiteral("show_file_button"));
    _clearButton->setObjectName(QStringLiteral("clear_button"));
    _box->setObjectName(QStringLiteral("log_box"));
    _emptyLabel->setObjectName(QStringLiteral("empty_label"));
    _table->setObjectName(QStringLiteral("log_table"));
    _table->setAccessibleName(tr("Log entries"));
    _jumpButton->setObjectName(QStringLiteral("jump_to_latest_button"));
    _footer->setObjectName(QStringLiteral("log_footer"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 20);
    layout->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* title = new QLabel(tr("Log"), this);
    theme::style(title, theme::TextStyle::heading, theme::text);
    accessibility::markHeading(title);
    header->addWidget(title);
    header->addStretch(1);
    // The copy button keeps the width of its longer caption, so nothing shifts when it changes.
    _copyButton->setText(copiedText());
    const int copiedWidth = _copyButton->sizeHint().width();
    _copyButton->setText(copyText());
    _copyButton->setMinimumWidth(std::max(copiedWidth, _copyButton->sizeHint().width()));
    header->addWidget(_copyButton);
    header->addWidget(_showFileButton);
    header->addWidget(_clearButton);
    layout->addLayout(header);

    layout->addWidget(_statusStrip);

    _box->setAttribute(Qt::WA_StyledBackground);
    theme::setStyleSheet(_box, theme::boxStyleSheet(_box->objectName()));
    _box->setLayout(_boxPages);
    _boxPages->setContentsMargins(1, 4, 1, 4);
    _emptyLabel->setAlignment(Qt::AlignCenter);
    theme::setTextColour(_emptyLabel, theme::lightText);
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
    theme::setStyleSheet(_table, theme::scrollBarStyleSheet());
    _table->setContextMenuPolicy(Qt::ActionsContextMenu);
    _copyRowsAction->setShortcut(QKeySequence::Copy);
    _copyRowsAction->setShortcutContext(Qt::WidgetShortcut);
    _table->addAction(_copyRowsAction);
    auto* selectAll = new QAction(tr("Select All"), _table);
    selectAll->setShortcut(QKeySequence::SelectAll);
    selectAll->setShortcutContext(Qt::WidgetShortcut);
    _table->addAction(selectAll);
    _boxPages->addWidget(_table);
    _jumpButton->raise();
    _box->installEventFilter(this);
    _table->installEventFilter(this);
    layout->addWidget(_box, 1);

    _footer->setFont(theme::scaled(_footer->font(), 0.9, QFont::Normal));
    theme::setTextColour(_footer, theme::mutedText);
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
    whenCaptionPasses(
        this,
        [this] {
            _copied = false;
            _redraw();
        },
        passingCaption);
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
    _copyButton->setText(_copied ? copiedText() : copyText());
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
    const QString footer = _log.isFileOpen() && path ? tr("Also written to %1").arg(*path)
                                                     : tr("Log is kept in memory only.");
    _footer->setText(footer);
    _footer->setToolTip(footer);
}

} // namespace tessaril

#include "desktop_log_view.moc"
