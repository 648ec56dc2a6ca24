#include "screens/desktop/device/folder_link.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace tessaril {

QSize FolderLink::minimumSizeHint() const
{
    const QSize whole = sizeHint();
    return {whole.width() - fontMetrics().horizontalAdvance(text())
                + fontMetrics().horizontalAdvance(QStringLiteral("……")),
            whole.height()};
}

void FolderLink::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect label = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    option.text = fontMetrics().elidedText(text(), Qt::ElideMiddle, label.width());
    painter.drawControl(QStyle::CE_PushButton, option);
}

} // namespace tessaril
