#pragma once

#include "screens/desktop/look/desktop_theme.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

class QLabel;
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

// A QIcon drawn in `colour`, and in `activeColour` (when given) under the pointer, in the
// scheme shown when it is drawn.
QIcon vectorIcon(Icon icon, theme::Colour colour,
                 std::optional<theme::Colour> activeColour = std::nullopt);

// Shows `icon` on `label`, `size` logical pixels wide, in `colour` as the scheme changes.
void setIconPixmap(QLabel* label, Icon icon, int size, theme::Colour colour);
// Shows the image `resource` on `label`, `size` logical pixels wide, as a silhouette in
// `colour`: a one-colour picture such as the logo, which the dark scheme draws light.
void setTintedImage(QLabel* label, const QString& resource, int size, theme::Colour colour);

} // namespace tessaril
