#include "screens/desktop/device/stat_card.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/widgets/accessibility.h"
#include "screens/desktop/widgets/fitted_label.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tessaril {

StatCard::StatCard(const QString& label, const QString& valueName, QWidget* parent)
    : Card(parent)
    , _label(label)
    , _value(new FittedLabel(this))
{
    accessibility::markSummary(this);
    // Equal widths whatever the texts: the three cards share the row evenly.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* caption = new QLabel(label, this);
    theme::style(caption, theme::TextStyle::caption, theme::mutedText);
    _value->setObjectName(valueName);
    theme::style(_value, theme::TextStyle::display, theme::text);
    _value->setFullFont(theme::font(theme::TextStyle::display));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 14, 10, 16);
    layout->setSpacing(6);
    layout->addWidget(caption);
    layout->addWidget(_value);
}

void StatCard::setValue(const QString& value)
{
    _value->setValue(value);
    setAccessibleName(tr("%1: %2").arg(_label, value));
}

} // namespace tessaril
