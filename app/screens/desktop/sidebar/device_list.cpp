#include "screens/desktop/sidebar/device_list.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/look/focus_ring.h"
#include "screens/desktop/look/icons.h"
#include "screens/desktop/sidebar/device_list_model.h"
#include "screens/desktop/widgets/menu.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>

namespace tessaril {

namespace {

// A row is drawn this tall, with this much room below it before the next.
constexpr int rowHeight = 56;
constexpr int rowGap = 2;
// The menu reaches this far to the left of the row's right edge, at least.
constexpr int menuWidth = 120;

// The parts of a row, from the rectangle the view gives it: the avatar and the texts from the
// left, the "⋯" button and the dot from the right, the texts taking what is left between them.
QRect boxOf(const QRect& row)
{
    return {row.left(), row.top(), row.width(), rowHeight};
}

QRect avatarOf(const QRect& row)
{
    return {row.left() + 10, row.top() + (rowHeight - 34) / 2, 34, 34};
}

QRect buttonOf(const QRect& row)
{
    return {row.left() + row.width() - 6 - 28, row.top() + (rowHeight - 28) / 2, 28, 28};
}

QRect dotOf(const QRect& row)
{
    return {buttonOf(row).left() - 10 - 8, row.top() + (rowHeight - 8) / 2, 8, 8};
}

// The name's line and the status line under it, as a column centred in the row.
std::pair<QRect, QRect> textsOf(const QRect& row)
{
    const int left = avatarOf(row).right() + 1 + 10;
    const int width = std::max(0, dotOf(row).left() - 10 - left);
    const int nameHeight = QFontMetrics(theme::font(theme::TextStyle::bodyStrong)).height();
    const int statusHeight = QFontMetrics(theme::font(theme::TextStyle::small)).height();
    // A pixel left over goes above, as the layout of the row's widgets put it.
    const int top = row.top() + (rowHeight - (nameHeight + 1 + statusHeight) + 1) / 2;
    return {QRect(left, top, width, nameHeight),
            QRect(left, top + nameHeight + 1, width, statusHeight)};
}

// Paints one row of a DeviceList: the tint of the marked or hovered row, the focus ring of the
// row the keyboard is on, then its parts.
class DeviceRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit DeviceRowDelegate(DeviceList* list)
        : QStyledItemDelegate(list)
        , _list(list)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return {option.rect.width(), rowHeight + rowGap};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect;
        const QRectF box(boxOf(row));
        if (option.state.testFlag(QStyle::State_Selected) || _list->isHovered(index)) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(theme::accentTint());
            painter->drawRoundedRect(box, 10, 10);
        }
        if (index == _list->currentIndex() && focus_ring::shows(_list))
            focus_ring::paint(*painter, box, 10);

        const QRectF avatar(avatarOf(row));
        painter->setPen(Qt::NoPen);
        painter->setBrush(index.data(DeviceListModel::AccentColourRole).value<QColor>());
        painter->drawRoundedRect(avatar, 9, 9);
        paintIcon(*painter,
                  index.data(DeviceListModel::BrowserRole).toBool() ? Icon::globe : Icon::phone,
                  avatar.adjusted(8, 8, -8, -8), Qt::white);

        const bool online = index.data(DeviceListModel::OnlineRole).toBool();
        const bool receiving = index.data(DeviceListModel::ReceivingRole).toInt() > 0;
        const auto [nameLine, statusLine] = textsOf(row);
        painter->setFont(theme::font(theme::TextStyle::bodyStrong));
        painter->setPen(theme::text());
        painter->drawText(nameLine, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          _list->shownName(index));
        const QFont small = theme::font(theme::TextStyle::small);
        painter->setFont(small);
        painter->setPen(receiving ? theme::accentText()
                                  : (online ? theme::success() : theme::mutedText()));
        painter->drawText(
            statusLine, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            QFontMetrics(small).elidedText(index.data(DeviceListModel::StatusTextRole).toString(),
                                           Qt::ElideRight, statusLine.width()));

        painter->setPen(Qt::NoPen);
        painter->setBrush(online ? theme::successDot() : theme::offlineDot());
        painter->drawEllipse(QRectF(dotOf(row)));

        if (_list->menuButtonShown(index)) {
            const QRectF button(buttonOf(row));
            const bool pressed = _list->isMenuButtonPressed(index);
            if (pressed || _list->isMenuButtonHovered(index)) {
                painter->setBrush(pressed ? theme::border() : theme::hoverTint());
                painter->drawRoundedRect(button, 8, 8);
            }
            paintIcon(*painter, Icon::moreDots, button.adjusted(5, 5, -5, -5), theme::mutedText());
        }
        painter->restore();
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        const QRect button = buttonOf(option.rect);
        if (event->type() == QEvent::ToolTip && _list->menuButtonShown(index)
            && button.contains(event->pos())) {
            QToolTip::showText(event->globalPos(), DeviceList::tr("More"), view->viewport(),
                               button);
            return true;
        }
        QToolTip::hideText();
        return false;
    }

private:
    DeviceList* _list;
};

} // namespace

DeviceList::DeviceList(DeviceListModel* model, QWidget* parent)
    : QListView(parent)
    , _model(model)
{
    setObjectName(QStringLiteral("device_list"));
    setAccessibleName(tr("Paired devices"));
    setModel(model);
    setItemDelegate(new DeviceRowDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The list is reached with Tab, as the rows were; a click opens a phone without taking the
    // keyboard from where it was.
    setFocusPolicy(Qt::TabFocus);
    // The keyboard's moves scroll to their row; the sidebar's marking of a phone does not.
    setAutoScroll(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    theme::setStyleSheet(this, theme::scrollBarStyleSheet());

    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected) { _onSelectionChanged(selected); });
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { _closeMenuOfGoneRows(first, last); });
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { _closeMenuOfGoneRows(0, _model->rowCount() - 1); });
    accessibility::markRows(this);
}

QRect DeviceList::menuButtonRect(const QModelIndex& index) const
{
    return buttonOf(_rowRect(index));
}

QRect DeviceList::nameRect(const QModelIndex& index) const
{
    return textsOf(_rowRect(index)).first;
}

QRect DeviceList::statusRect(const QModelIndex& index) const
{
    return textsOf(_rowRect(index)).second;
}

QRect DeviceList::avatarRect(const QModelIndex& index) const
{
    return avatarOf(_rowRect(index));
}

QRect DeviceList::dotRect(const QModelIndex& index) const
{
    return dotOf(_rowRect(index));
}

bool DeviceList::menuButtonShown(const QModelIndex& index) const
{
    return isHovered(index) || (_menu && _menuRow == index) || selectionModel()->isSelected(index);
}

QString DeviceList::shownName(const QModelIndex& index) const
{
    const QFontMetrics metrics(theme::font(theme::TextStyle::bodyStrong));
    return metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                              nameRect(index).width());
}

bool DeviceList::isHovered(const QModelIndex& index) const
{
    return index.isValid() && _hovered == index;
}

bool DeviceList::isMenuButtonHovered(const QModelIndex& index) const
{
    return _overButton && isHovered(index);
}

bool DeviceList::isMenuButtonPressed(const QModelIndex& index) const
{
    return _pressedButton && _overButton && _pressed == index && isHovered(index);
}

void DeviceList::openMenu(const QModelIndex& index, bool byKeyboard)
{
    // A second request while the menu is open (the menu key seen twice) changes nothing.
    if (_menu || !index.isValid())
        return;
    // The list's own: it closes when its row goes.
    auto* menu = new Menu(this);
    menu->setObjectName(QStringLiteral("device_menu"));
    menu->setMinimumWidth(menuWidth);
    QAction* rename = menu->addAction(tr("Rename"));
    QAction* remove = menu->addDestructiveAction(tr("Delete"));
    const QString id = index.data(DeviceListModel::DeviceIdRole).toString();
    connect(menu, &QMenu::aboutToHide, this, [this] {
        const QModelIndex row = _menuRow;
        _menuRow = QPersistentModelIndex();
        update(row);
    });
    // Reported once the menu has closed and given the keyboard back, so that a dialog the
    // choice opens takes the keyboard from there.
    connect(
        rename, &QAction::triggered, this, [this, id] { emit renameChosen(id); },
        Qt::QueuedConnection);
    connect(
        remove, &QAction::triggered, this, [this, id] { emit deleteChosen(id); },
        Qt::QueuedConnection);

    _menu = menu;
    _menuRow = index;
    // The row the keyboard is on may have been scrolled away.
    scrollTo(index);
    update(index);
    // At the row's top-right corner, reaching to the left.
    const QRect row = boxOf(_rowRect(index));
    menu->popup(
        viewport()->mapToGlobal(QPoint(row.right() + 1 - menu->sizeHint().width(), row.top())));
    // From the keyboard, the first choice is marked at once, as in the files' menu.
    if (byKeyboard)
        menu->setActiveAction(rename);
}

void DeviceList::activateRow(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    setFocus(Qt::OtherFocusReason);
    _moveTo(index);
    emit deviceChosen(index.row());
}

void DeviceList::openRowMenu(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // As from the keyboard: on its row, the first choice marked.
    setFocus(Qt::OtherFocusReason);
    _moveTo(index);
    openMenu(index, true);
}

QString DeviceList::menuButtonName(const QModelIndex& index) const
{
    return tr("More options for %1").arg(index.data(Qt::DisplayRole).toString());
}

void DeviceList::mark(std::optional<int> row)
{
    const QScopedValueRollback marking(_marking, true);
    const QModelIndex marked = row ? _model->index(*row, 0) : QModelIndex();
    _marked = marked;
    if (!marked.isValid())
        selectionModel()->clearSelection();
    else if (selectionModel()->selectedIndexes() != QModelIndexList {marked})
        selectionModel()->select(marked, QItemSelectionModel::ClearAndSelect);
}

QItemSelectionModel::SelectionFlags DeviceList::selectionCommand(const QModelIndex&,
                                                                 const QEvent*) const
{
    // The marked phone is the one open on the screen, which the sidebar sets; clicks and keys
    // only open phones and move the keyboard.
    return QItemSelectionModel::NoUpdate;
}

void DeviceList::mousePressEvent(QMouseEvent* event)
{
    // Where the pointer is comes from its moves, which come first.
    const QPoint at = event->position().toPoint();
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(at);
    _pressed = index;
    _pressedButton
        = index.isValid() && menuButtonShown(index) && menuButtonRect(index).contains(at);
    update(index);
}

void DeviceList::mouseMoveEvent(QMouseEvent* event)
{
    _pointAt(event->position().toPoint());
}

void DeviceList::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(at);
    const QPersistentModelIndex pressed = std::exchange(_pressed, QPersistentModelIndex());
    const bool onButton = std::exchange(_pressedButton, false);
    update(pressed);
    if (!index.isValid() || index != pressed)
        return;
    if (!onButton)
        emit deviceChosen(index.row());
    else if (menuButtonRect(index).contains(at))
        openMenu(index, false);
}

void DeviceList::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second click of a double click is one more click.
    mousePressEvent(event);
}

bool DeviceList::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Leave)
        _pointAt(std::nullopt);
    return QListView::viewportEvent(event);
}

void DeviceList::keyPressEvent(QKeyEvent* event)
{
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const QModelIndex current = currentIndex();
    std::optional<CursorAction> move;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (!plain)
            break;
        if (current.isValid() && !event->isAutoRepeat())
            emit deviceChosen(current.row());
        return;
    case Qt::Key_Menu:
        openMenu(current, true);
        return;
    case Qt::Key_F10:
        if (event->modifiers() != Qt::ShiftModifier)
            break;
        openMenu(current, true);
        return;
    case Qt::Key_Up:
        move = MoveUp;
        break;
    case Qt::Key_Down:
        move = MoveDown;
        break;
    case Qt::Key_Home:
        move = MoveHome;
        break;
    case Qt::Key_End:
        move = MoveEnd;
        break;
    case Qt::Key_PageUp:
        move = MovePageUp;
        break;
    case Qt::Key_PageDown:
        move = MovePageDown;
        break;
    default:
        break;
    }
    if (move && plain) {
        _moveTo(moveCursor(*move, Qt::NoModifier));
        return;
    }
    // Everything else goes on to the window, whose shortcuts must keep working here; typing
    // does not search the list.
    event->ignore();
}

void DeviceList::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    if (currentIndex().isValid())
        scrollTo(currentIndex());
}

void DeviceList::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() == QContextMenuEvent::Keyboard)
        openMenu(currentIndex(), true);
    else
        event->ignore();
}

void DeviceList::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    if (_pointer)
        _pointAt(*_pointer);
}

void DeviceList::_pointAt(const std::optional<QPoint>& position)
{
    _pointer = position;
    const QModelIndex index = position ? indexAt(*position) : QModelIndex();
    const bool overButton = index.isValid() && menuButtonRect(index).contains(*position);
    if (index == _hovered && overButton == _overButton)
        return;
    const QModelIndex before = _hovered;
    _hovered = index;
    _overButton = overButton;
    update(before);
    update(index);
    // The hand over the rows, where a click opens a phone; the plain pointer below them.
    if (index.isValid())
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
}

void DeviceList::_onSelectionChanged(const QItemSelection& selected)
{
    if (_marking)
        return;
    // The mark stays with the phone open on the screen until the sidebar moves it; the row
    // chosen opens, as with Return, and the keyboard goes there.
    const QModelIndexList chosen = selected.indexes();
    mark(_marked.isValid() ? std::optional(_marked.row()) : std::nullopt);
    if (!chosen.isEmpty())
        activateRow(chosen.first());
}

QRect DeviceList::_rowRect(const QModelIndex& index) const
{
    // As the view paints it: the rows' size is worked out once, and they are cut to the
    // viewport's width when the scroll bar takes its room.
    QRect row = visualRect(index);
    row.setWidth(std::min(row.width(), viewport()->width()));
    return row;
}

void DeviceList::_moveTo(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    setCurrentIndex(index);
    scrollTo(index);
}

void DeviceList::_closeMenuOfGoneRows(int first, int last)
{
    if (_menu && _menuRow.isValid() && _menuRow.row() >= first && _menuRow.row() <= last)
        _menu->close();
}

} // namespace tessaril

#include "device_list.moc"
