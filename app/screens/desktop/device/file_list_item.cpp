#include "screens/desktop/device/file_list_item.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/look/focus_ring.h"
#include "screens/desktop/widgets/time_texts.h"

#include <QPainter>

namespace tessaril {

namespace {

// The kinds of files the list tells apart, by extension.
struct FileKind
{
    QStringList extensions;
    Icon icon;
    QColor colour;
};

const QList<FileKind>& fileKinds()
{
    static const QList<FileKind> kinds = {
        {{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
          QStringLiteral("gif"), QStringLiteral("heic"), QStringLiteral("webp")},
         Icon::picture,
         QColor(0x22, 0xC5, 0x5E)},
        {{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("avi"),
          QStringLiteral("mkv")},
         Icon::videoCamera,
         QColor(0x8B, 0x5C, 0xF6)},
        {{QStringLiteral("pdf")}, Icon::pdfPage, QColor(0xF5, 0x9E, 0x0B)},
        {{QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("txt"),
          QStringLiteral("rtf")},
         Icon::textPage,
         QColor(0x3B, 0x82, 0xF6)},
        {{QStringLiteral("zip"), QStringLiteral("rar"), QStringLiteral("7z"), QStringLiteral("tar"),
          QStringLiteral("gz")},
         Icon::zippedFolder,
         QColor(0x63, 0x66, 0xF1)},
        {{QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("aac"),
          QStringLiteral("m4a")},
         Icon::musicNote,
         QColor(0x14, 0xB8, 0xA6)},
    };
    return kinds;
}

const FileKind& kindOf(const QString& extension)
{
    static const FileKind other {{}, Icon::blankFile, QColor(0x9C, 0xA3, 0xAF)};
    for (const FileKind& kind : fileKinds()) {
        if (kind.extensions.contains(extension))
            return kind;
    }
    return other;
}

QString receivedBadge()
{
    return FileListItem::tr("Received");
}

} // namespace

FileListItem::FileListItem(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

QString FileListItem::_extension(const QString& filename)
{
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : filename.mid(dot + 1).toLower();
}

QString FileListItem::_timeText(const LocalDateTime& at, const LocalDateTime& now)
{
    const QDate date = at.dateTime().date();
    const QString time = clockText(at.dateTime());
    if (date == now.dateTime().date())
        return tr("Today · %1").arg(time);
    // Across a change of daylight-saving time this is the date 24 real hours ago, which is
    // not always the calendar day before.
    if (date == now.dateTime().addSecs(-24LL * 60 * 60).date())
        return tr("Yesterday · %1").arg(time);
    return monthDayText(at.dateTime()) + QStringLiteral(" · ") + time;
}

Icon FileListItem::_iconForExtension(const QString& extension)
{
    return kindOf(extension).icon;
}

QColor FileListItem::_colorForExtension(const QString& extension)
{
    return kindOf(extension).colour;
}

QSize FileListItem::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return {option.rect.width(), 64};
}

void FileListItem::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);

    // Three pixels above and below leave a small gap between rows.
    const QRectF card = QRectF(option.rect).adjusted(0.5, 3.5, -0.5, -3.5);
    painter->setPen(QPen(hovered ? theme::strongBorder() : theme::border(), 1));
    painter->setBrush(hovered ? theme::rowHover() : theme::surface());
    painter->drawRoundedRect(card, 10, 10);
    // The row the arrow keys are on, while the list has the keyboard.
    if (option.state.testFlag(QStyle::State_HasFocus) && focus_ring::shows(option.widget))
        focus_ring::paint(*painter, card.adjusted(-0.5, -0.5, 0.5, 0.5), 10);

    const bool missing = index.data(MissingRole).toBool();
    const QString extension = index.data(ExtensionRole).toString();
    const QColor colour = missing ? theme::faintText() : _colorForExtension(extension);
    const QRectF tile(card.left() + 12, card.center().y() - 19, 38, 38);
    QColor tint = colour;
    tint.setAlphaF(0.125f);
    painter->setPen(Qt::NoPen);
    painter->setBrush(tint);
    painter->drawRoundedRect(tile, 9, 9);
    paintIcon(*painter, _iconForExtension(extension), tile.adjusted(9, 9, -9, -9), colour);

    // Right end: the badge, and the size to its left.
    const QFont small = theme::font(theme::TextStyle::small);
    const QFontMetricsF smallMetrics(small);
    const QFont badgeFont = theme::font(theme::TextStyle::caption);
    const QFontMetricsF badgeMetrics(badgeFont);
    const QString badgeText = missing ? missingText() : receivedBadge();
    const qreal badgeWidth = badgeMetrics.horizontalAdvance(badgeText) + 18;
    const QRectF badge(card.right() - 14 - badgeWidth, card.center().y() - 11, badgeWidth, 22);
    painter->setBrush(missing ? theme::hoverTint() : theme::successTint());
    painter->drawRoundedRect(badge, 11, 11);
    painter->setFont(badgeFont);
    painter->setPen(missing ? theme::mutedText() : theme::success());
    painter->drawText(badge, Qt::AlignCenter, badgeText);

    const QString size = index.data(SizeTextRole).toString();
    const qreal sizeWidth = smallMetrics.horizontalAdvance(size);
    // Sizes line up whichever badge their row has.
    const qreal badgeSlot = qMax(badgeWidth, badgeMetrics.horizontalAdvance(receivedBadge()) + 18);
    const QRectF sizeBox(card.right() - 14 - badgeSlot - 16 - sizeWidth, card.top(), sizeWidth,
                         card.height());
    painter->setFont(small);
    painter->setPen(theme::mutedText());
    painter->drawText(sizeBox, Qt::AlignVCenter | Qt::AlignRight, size);

    // Middle: the name, cut with an ellipsis, and the time under it.
    const qreal textLeft = tile.right() + 14;
    const qreal textWidth = qMax<qreal>(0, sizeBox.left() - 16 - textLeft);
    const QFont name = theme::font(theme::TextStyle::bodyStrong);
    const QFontMetricsF nameMetrics(name);
    const qreal lineGap = 3;
    const qreal blockHeight = nameMetrics.height() + lineGap + smallMetrics.height();
    const qreal top = card.center().y() - blockHeight / 2;
    painter->setFont(name);
    painter->setPen(missing ? theme::mutedText() : theme::text());
    painter->drawText(
        QRectF(textLeft, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
        nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
    painter->setFont(small);
    painter->setPen(theme::mutedText());
    painter->drawText(
        QRectF(textLeft, top + nameMetrics.height() + lineGap, textWidth, smallMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        smallMetrics.elidedText(index.data(TimeTextRole).toString(), Qt::ElideRight, textWidth));
    painter->restore();
}

} // namespace tessaril
