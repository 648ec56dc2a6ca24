#pragma once

#include <QListView>

namespace tessaril {

// The device screen's list of received files. The arrow keys move through it; Return opens the
// file as a double-click on its row does; the right button, the menu key and Shift+F10 ask for a
// row's menu. A row can be dragged out into another program.
class FileList : public QListView
{
    Q_OBJECT

public:
    using QListView::QListView;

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
