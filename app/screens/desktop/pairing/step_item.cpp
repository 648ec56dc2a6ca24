#include "screens/desktop/pairing/step_item.h"

#include "screens/desktop/look/desktop_theme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tessaril {

namespace {

QString html(const QList<StepItem::Run>& runs)
{
    QString result;
    for (const StepItem::Run& run : runs) {
        const QString escaped = run.text.toHtmlEscaped();
        result += run.bold ? QStringLiteral("<b>") + escaped + QStringLiteral("</b>") : escaped;
    }
    return result;
}

} // namespace

QList<StepItem::Run> StepItem::runsOf(const QString& marked)
{
    static const QString open = QStringLiteral("<b>");
    static const QString close = QStringLiteral("</b>");
    QList<Run> runs;
    qsizetype from = 0;
    while (from < marked.size()) {
        const qsizetype start = marked.indexOf(open, from);
        const qsizetype end = start < 0 ? -1 : marked.indexOf(close, start + open.size());
        if (end < 0) {
            runs.append({marked.mid(from)});
            break;
        }
        if (start > from)
            runs.append({marked.mid(from, start - from)});
        runs.append({marked.mid(start + open.size(), end - start - open.size()), true});
        from = end + close.size();
    }
    return runs;
}

StepItem::StepItem(int number, const QList<Run>& runs, QWidget* parent)
    : QWidget(parent)
{
    auto* badge = new QLabel(QString::number(number), this);
    badge->setFixedSize(28, 28);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFont(theme::font(theme::TextStyle::bodyStrong));
    theme::setStyleSheet(badge, theme::circleStyleSheet(28, theme::accentTint, theme::accentText));
    auto* text = new QLabel(html(runs), this);
    text->setObjectName(QStringLiteral("step_text"));
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    theme::style(text, theme::TextStyle::body, theme::text);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(badge, 0, Qt::AlignTop);
    layout->addWidget(text, 1);
}

} // namespace tessaril
