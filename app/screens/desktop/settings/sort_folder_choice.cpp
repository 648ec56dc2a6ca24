#include "screens/desktop/settings/sort_folder_choice.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/widgets/choice_box.h"
#include "services/log_service.h"
#include "services/settings.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

namespace tessaril {

SortFolderChoice::SortFolderChoice(Settings& settings, QWidget* parent)
    : QWidget(parent)
    , _settings(settings)
    , _choice(new ChoiceBox(this))
{
    const QString caption = tr("Sort into folders");
    _choice->setObjectName(QStringLiteral("sort_into_folders_choice"));
    _choice->setAccessibleName(caption);
    _choice->addItem(tr("Don't sort"), int(SortIntoFolders::none));
    _choice->addItem(tr("By phone"), int(SortIntoFolders::byPhone));
    _choice->addItem(tr("By phone and month"), int(SortIntoFolders::byPhoneAndMonth));
    _choice->setCurrentIndex(
        _choice->findData(int(sortIntoFoldersFrom(_settings.value(settingKeys::sortIntoFolders)))));
    _choice->setFont(theme::font(theme::TextStyle::body));
    _choice->setCursor(Qt::PointingHandCursor);
    setFocusProxy(_choice);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* label = new QLabel(caption, this);
    theme::style(label, theme::TextStyle::bodyStrong, theme::text);
    label->setBuddy(_choice);
    layout->addWidget(label);
    layout->addWidget(_choice);
}

SortIntoFolders SortFolderChoice::value() const
{
    return SortIntoFolders(_choice->currentData().toInt());
}

bool SortFolderChoice::save()
{
    try {
        _settings.setValue(settingKeys::sortIntoFolders, sortIntoFoldersText(value()));
    } catch (const std::exception& failure) {
        LogService::instance().warn(QStringLiteral("app"),
                                    QStringLiteral("Could not save the sorting into folders: ")
                                        + QString::fromUtf8(failure.what()));
        return false;
    }
    return true;
}

} // namespace tessaril
