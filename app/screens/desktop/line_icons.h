#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace tessaril {

// The screens' small outline icons, drawn with QPainter so that they look the same on every
// desktop whatever icon theme it has (or none).
enum class LineIcon { copy, check, folderOpen, bin, arrowDown };

// Draws `icon` into `box` (square, any size) with strokes of `colour`.
void paintLineIcon(QPainter& painter, LineIcon icon, const QRectF& box, const QColor& colour);

// The icon as a QIcon of `size` logical pixels, sharp on high-density screens.
QIcon lineIcon(LineIcon icon, const QColor& colour, int size = 16);

} // namespace tessaril
