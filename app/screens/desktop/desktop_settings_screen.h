#pragma once

#include "platform/method_channel.h"
#include "services/pairing_service.h"

#include <QCoroTask>
#include <QWidget>

class QAbstractButton;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tessaril {

// The settings screen: display name, download folder, port and upload limit, saved together by
// one button (or Return anywhere on the screen), and the launch-at-login switch, which asks the
// host at once and moves only when the host has done it. The fields are filled when the screen
// is created and not refreshed. Below them, "Reset Pairing" makes a new access token after the
// user confirms it.
class DesktopSettingsScreen : public QWidget
{
    Q_OBJECT

public:
    DesktopSettingsScreen(PairingService& pairingService, MethodChannels& channels,
                          QWidget* parent = nullptr);

    // Surrounding white space ignored, an optional sign, decimal digits only.
    static std::optional<qint64> parseWholeNumber(const QString& text);

signals:
    // A new token was made and every paired phone removed.
    void pairingReset();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A label above the field, `hint` as its placeholder and `help` as grey text below it.
    QWidget* _buildField(const QString& label, QLineEdit* field, const QString& help = {},
                         const QString& hint = {}, bool isNumber = false);
    QCoro::Task<void> _loadLaunchAtStartup();
    QCoro::Task<void> _toggleLaunchAtStartup(bool enabled);
    void _saveSettings();
    QCoro::Task<void> _resetPairing();
    void _redraw();

    PairingService& _pairingService;
    MethodChannels& _channels;
    QLineEdit* _deviceNameController;
    QLineEdit* _downloadPathController;
    QLineEdit* _portController;
    QLineEdit* _maxSizeController;
    QAbstractButton* _launchSwitch;
    QPushButton* _saveButton;
    QPushButton* _resetButton;
    QLabel* _resetError;
    bool _launchAtStartup = false;
    bool _justSaved = false;
};

} // namespace tessaril
