#include "screens/desktop/device/file_list.h"

#include <QContextMenuEvent>
#include <QKeyEvent>

namespace tessaril {

FileList::FileList(QWidget* parent)
    : QListView(parent)
{
    accessibility::markRows(this);
}

void FileList::activateRow(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    setFocus(Qt::OtherFocusReason);
    setCurrentIndex(index);
    emit fileChosen(index);
}

void FileList::openRowMenu(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    setFocus(Qt::OtherFocusReason);
    setCurrentIndex(index);
    _requestMenuForCurrent();
}

void FileList::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool menu = event->key() == Qt::Key_Menu
        || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (enter && currentIndex().isValid()) {
        emit fileChosen(currentIndex());
        return;
    }
    if (menu && currentIndex().isValid()) {
        _requestMenuForCurrent();
        return;
    }
    QListView::keyPressEvent(event);
}

void FileList::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() == QContextMenuEvent::Keyboard) {
        if (currentIndex().isValid())
            _requestMenuForCurrent();
        return;
    }
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid())
        return;
    setCurrentIndex(index);
    emit menuRequested(index, event->globalPos(), false);
}

void FileList::_requestMenuForCurrent()
{
    const QModelIndex index = currentIndex();
    scrollTo(index);
    const QRect row = visualRect(index);
    emit menuRequested(index, viewport()->mapToGlobal(QPoint(row.left() + 64, row.bottom() - 2)),
                       true);
}

} // namespace tessaril
