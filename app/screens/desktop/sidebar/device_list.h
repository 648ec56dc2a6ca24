#pragma once

#include "screens/desktop/widgets/accessibility.h"

#include <QItemSelection>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <optional>

namespace tessaril {

class DeviceListModel;
class Menu;

// The sidebar's list of paired phones over a DeviceListModel. Its rows are painted, not built
// from widgets, so hundreds of phones cost only the rows in sight: each shows the avatar (a
// phone, or a globe for a phone's browser, on the colour of its position), the name cut with an
// ellipsis, the status line, the online dot and, while the row is under the pointer, marked or
// has its menu open, a "⋯" button with the Rename / Delete menu.
//
// The marked phone is the view's selection, which only the sidebar sets; the current row is
// where the keyboard is. The list is one Tab stop: the arrow keys, Home, End, Page Up and Page
// Down move through it, Return or Space opens the phone as a click does, and the menu key or
// Shift+F10 opens its menu. Screen readers find a list whose items are named by the phone and
// described by its status; an item's "Press" or "Toggle" opens the phone, with the keyboard on
// its row, and its "ShowMenu", or its button "More options for …", opens the menu.
class DeviceList : public QListView, public accessibility::RowActions
{
    Q_OBJECT

public:
    explicit DeviceList(DeviceListModel* model, QWidget* parent = nullptr);

    // Where the parts of the row of `index` are drawn, in the viewport's coordinates.
    QRect menuButtonRect(const QModelIndex& index) const override;
    QRect nameRect(const QModelIndex& index) const;
    QRect statusRect(const QModelIndex& index) const;
    QRect avatarRect(const QModelIndex& index) const;
    QRect dotRect(const QModelIndex& index) const;
    // Whether the row shows its "⋯" button: under the pointer, marked, or with its menu open.
    bool menuButtonShown(const QModelIndex& index) const;
    // The name as drawn at the row's width: whole, or cut with "…".
    QString shownName(const QModelIndex& index) const;
    // Opens the row's menu at its top-right corner; from the keyboard, on its first item.
    void openMenu(const QModelIndex& index, bool byKeyboard);
    // Marks the phone in `row` (the one open on the screen), or none.
    void mark(std::optional<int> row);

    void activateRow(const QModelIndex& index) override;
    void openRowMenu(const QModelIndex& index) override;
    QString menuButtonName(const QModelIndex& index) const override;

    // For the painting of rows.
    bool isHovered(const QModelIndex& index) const;
    bool isMenuButtonHovered(const QModelIndex& index) const;
    bool isMenuButtonPressed(const QModelIndex& index) const;

signals:
    // A click on the row (not on its button), Return or Space: the phone in `row` is opened.
    void deviceChosen(int row);
    // Reported once the menu has closed, with the identifier of the row's phone.
    void renameChosen(const QString& id);
    void deleteChosen(const QString& id);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    // The platform may also turn the menu key into a context-menu request; an open menu then
    // stays as it is.
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The rows move under a pointer that stays: the one under it now is the hovered one.
    void scrollContentsBy(int dx, int dy) override;

private:
    QRect _rowRect(const QModelIndex& index) const;
    // The row and part under the pointer at `position` (in the viewport).
    void _pointAt(const std::optional<QPoint>& position);
    void _moveTo(const QModelIndex& index);
    void _closeMenuOfGoneRows(int first, int last);
    // A row selected otherwise than by mark(): an assistive technology's "Toggle".
    void _onSelectionChanged(const QItemSelection& selected);

    DeviceListModel* _model;
    // Where the pointer is over the viewport, while it is.
    std::optional<QPoint> _pointer;
    QPersistentModelIndex _hovered;
    bool _overButton = false;
    // The row pressed with the left button, and whether on its button.
    QPersistentModelIndex _pressed;
    bool _pressedButton = false;
    QPointer<Menu> _menu;
    QPersistentModelIndex _menuRow;
    QPersistentModelIndex _marked;
    bool _marking = false;
};

} // namespace tessaril
