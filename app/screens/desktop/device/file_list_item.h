#pragma once

#include "models/local_date_time.h"
#include "screens/desktop/look/icons.h"

#include <QStyledItemDelegate>

namespace tessaril {

// One received file in the device screen's list: a tile with the icon and colour of the file's
// kind, the name with the time under it, the size and a "Received" badge. A file that is no
// longer where it was saved has a grey "Missing" badge instead, its name and tile greyed. Rows
// are painted by this delegate rather than built from widgets, so a list of hundreds of files
// stays light.
class FileListItem : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // What the list's model gives for each row besides the file name (Qt::DisplayRole).
    enum Role {
        TimeTextRole = Qt::UserRole + 1,
        SizeTextRole,
        ExtensionRole,
        SavedPathRole,
        // True when the file was not found at its saved path when its row was first shown, or
        // when the desktop was last asked for it.
        MissingRole,
        // The history record's identifier.
        RecordIdRole,
        // True for a text a phone sent, saved as a .txt file.
        IsTextRole,
    };

    static QString missingText() { return tr("Missing"); }

    explicit FileListItem(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The part after the last ".", in lower case; empty when there is no "." at all.
    static QString _extension(const QString& filename);
    // "Today · 09:07", "Yesterday · 23:59" (the calendar date of the moment 24 hours before
    // `now`) or "3/5 · 09:07".
    static QString _timeText(const LocalDateTime& at, const LocalDateTime& now);
    static Icon _iconForExtension(const QString& extension);
    static QColor _colorForExtension(const QString& extension);
};

} // namespace tessaril
