#pragma once

#include <QWidget>

class QLabel;

namespace tessaril {

class Settings;
class ToggleSwitch;

// "Copy received texts to the clipboard" on the settings screen: a switch that stores its
// position at once, as a switch does, and moves only once it is stored. A store that refuses
// leaves it where it was and says why below it until the next try.
class CopyTextsRow : public QWidget
{
    Q_OBJECT

public:
    explicit CopyTextsRow(Settings& settings, QWidget* parent = nullptr);

private:
    void _toggle();

    Settings& _settings;
    ToggleSwitch* _switch;
    QLabel* _error;
};

} // namespace tessaril
