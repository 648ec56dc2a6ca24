#pragma once

#include "screens/desktop/widgets/accessibility.h"

#include <QListView>

namespace tessaril {

// The device screen's list of received files. The arrow keys move through it; Return opens the
// file as a double-click on its row does; the right button, the menu key and Shift+F10 ask for a
// row's menu. A row can be dragged out into another program. Screen readers find a list whose
// items are named by the file and described by its size; an item's "Press" opens the file and
// its "ShowMenu" asks for its menu, each with the keyboard put on its row.
class FileList : public QListView, public accessibility::RowActions
{
    Q_OBJECT

public:
    explicit FileList(QWidget* parent = nullptr);

    void activateRow(const QModelIndex& index) override;
    void openRowMenu(const QModelIndex& index) override;

signals:
    void fileChosen(const QModelIndex& index);
    // `at` is where the menu goes, in global coordinates.
    void menuRequested(const QModelIndex& index, const QPoint& at, bool byKeyboard);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // The platform may also turn the menu key into a context-menu request; the view then finds
    // the menu open and leaves it.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // Just under the row's name, which stays in sight.
    void _requestMenuForCurrent();
};

} // namespace tessaril
