#pragma once

#include "services/sort_folder.h"

#include <QWidget>

class QComboBox;

namespace tessaril {

class Settings;

// "Sort into folders" on the settings screen: its caption over a choice of "Don't sort", "By
// phone" and "By phone and month", in the screen's field style. Shows what is stored when it is
// made; stored by save(), with the screen's other fields.
class SortFolderChoice : public QWidget
{
    Q_OBJECT

public:
    SortFolderChoice(Settings& settings, QWidget* parent = nullptr);

    SortIntoFolders value() const;
    // True when the choice was stored; a failure is logged.
    bool save();

private:
    Settings& _settings;
    QComboBox* _choice;
};

} // namespace tessaril
