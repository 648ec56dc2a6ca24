#include "screens/desktop/settings/setting_rows.h"

#include "screens/desktop/look/desktop_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tessaril::setting_rows {

QLabel* smallGreyLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    theme::style(label, theme::TextStyle::small, theme::mutedText);
    label->setWordWrap(true);
    return label;
}

QLabel* noteLabel(const QString& name, QWidget* parent)
{
    QLabel* label = smallGreyLabel({}, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->hide();
    return label;
}

QLabel* errorLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    theme::style(label, theme::TextStyle::small, theme::danger);
    label->hide();
    return label;
}

QHBoxLayout* settingRow(const QString& title, const QList<QWidget*>& below, QWidget* control,
                        QWidget* parent)
{
    auto* row = new QHBoxLayout;
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* titleLabel = new QLabel(title, parent);
    theme::style(titleLabel, theme::TextStyle::bodyStrong, theme::text);
    titleLabel->setWordWrap(true);
    titleLabel->setBuddy(control);
    text->addWidget(titleLabel);
    for (QWidget* line : below) {
        line->setParent(parent);
        text->addWidget(line);
    }
    row->addLayout(text, 1);
    control->setParent(parent);
    row->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

} // namespace tessaril::setting_rows
