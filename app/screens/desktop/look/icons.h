#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace tessaril {

// The screens' icons, drawn as vectors so that they look the same on every desktop (no icon
// theme can be relied on) and stay sharp at any size and pixel ratio.
enum class Icon {
    phone,
    qrCode,
    gear,
    list,
    copy,
    bin,
    picture,
    videoCamera,
    pdfPage,
    textPage,
    zippedFolder,
    musicNote,
    blankFile,
    inbox,
    touch,
    error,
    moreDots,
    check,
    folderOpen,
    arrowDown,
    globe, // a phone's browser
};

// Draws `icon` in `colour`, scaled to fill `box`.
void paintIcon(QPainter& painter, Icon icon, const QRectF& box, const QColor& colour);

// A pixmap of `size` logical pixels for a display of the given pixel ratio.
QPixmap iconPixmap(Icon icon, int size, const QColor& colour, qreal devicePixelRatio = 1.0);

// A QIcon drawn in `colour`, and in `activeColour` (when valid) under the pointer.
QIcon vectorIcon(Icon icon, const QColor& colour, const QColor& activeColour = QColor());

} // namespace tessaril
