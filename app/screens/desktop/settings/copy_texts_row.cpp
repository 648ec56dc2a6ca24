#include "screens/desktop/settings/copy_texts_row.h"

#include "screens/desktop/settings/setting_rows.h"
#include "screens/desktop/settings/toggle_switch.h"
#include "services/log_service.h"
#include "services/settings.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tessaril {

CopyTextsRow::CopyTextsRow(Settings& settings, QWidget* parent)
    : QWidget(parent)
    , _settings(settings)
    , _switch(new ToggleSwitch(this))
    , _error(setting_rows::errorLabel(QStringLiteral("copy_texts_error"), this))
{
    const QString title = tr("Copy received texts to the clipboard");
    _switch->setObjectName(QStringLiteral("copy_texts_switch"));
    _switch->setAccessibleName(title);
    _switch->setChecked(_settings.copyReceivedTexts());
    setFocusProxy(_switch);

    QHBoxLayout* row = setting_rows::settingRow(
        title,
        {setting_rows::smallGreyLabel(
             tr("A text sent from a phone is ready to paste without clicking Copy"), this),
         _error},
        _switch, this);
    row->setContentsMargins(0, 0, 0, 0);
    setLayout(row);

    connect(_switch, &ToggleSwitch::clicked, this, &CopyTextsRow::_toggle);
}

void CopyTextsRow::_toggle()
{
    const bool copy = !_switch->isChecked();
    try {
        _settings.setCopyReceivedTexts(copy);
    } catch (const std::exception& failure) {
        const QString reason = QString::fromUtf8(failure.what());
        LogService::instance().warn(QStringLiteral("app"),
                                    QStringLiteral("Could not save copying received texts: ")
                                        + reason);
        _error->setText(tr("Could not save: %1").arg(reason));
        _error->show();
        return;
    }
    _error->hide();
    _switch->setChecked(copy);
}

} // namespace tessaril
