#pragma once

#include "platform/clock.h"
#include "platform/method_channel.h"
#include "screens/desktop/widgets/passing_caption.h"
#include "services/lifetime.h"
#include "services/paired_device_registry.h"
#include "services/settings.h"

#include <QCoroTask>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QAbstractButton;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tessaril {

class CopyTextsRow;
class RemoveOldPhonesButton;
class SortFolderChoice;

// The settings screen: display name, download folder (typed, or chosen in the system's folder
// picker), port, upload limit and sorting into folders, saved together by one button (or Return
// anywhere on the screen); the launch-at-login switch, which asks the host at once and moves only
// when the host has done it; and the switch that copies received texts, stored at once. A value
// the server could not use (a port outside 1-65535, a negative size, a folder that is missing or
// read-only) is not stored: its field says why in red until it is edited, the others are stored,
// and the button says "Saved" only when everything was. Folders are shown and may be typed with
// the home folder as "~"; they are stored in full. While the stored port is one the firewall
// profiles leave closed, a note below the port field says how to open it. The fields are filled
// when the screen is created and not refreshed. Below them, the number of phones not seen for 30
// days, which follows the registry, with the button that asks for them to be removed; and "Reset
// Pairing", which makes a new access token after the user confirms it.
class DesktopSettingsScreen : public QWidget
{
    Q_OBJECT

public:
    // `resetPairing` makes a new access token and removes every paired phone; it throws,
    // having changed nothing, when that cannot be done.
    // `registry` and `clock` tell how many phones have not been seen for 30 days.
    DesktopSettingsScreen(Settings& settings, std::function<QCoro::Task<void>()> resetPairing,
                          MethodChannels& channels, const PairedDeviceRegistry& registry,
                          const Clock& clock, QWidget* parent = nullptr);

    // Surrounding white space ignored, an optional sign, decimal digits only.
    static std::optional<qint64> parseWholeNumber(const QString& text);

    // How long "Saved" stays on the save button.
    std::chrono::milliseconds passingCaption {passingCaptionMs};

signals:
    // A new token was made and every paired phone removed.
    void pairingReset();
    // A save stored a port other than the one stored before.
    void portChanged(int port);
    // "Remove Phones Not Seen for 30 Days" was pressed; the layout asks and removes.
    void removeOldPhonesRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A field with its red line below it that says why what was typed was not stored, and, for
    // some, a grey note below that about what was stored.
    struct Field
    {
        QLineEdit* edit;
        QLabel* error;
        QLabel* note = nullptr;
    };

    // A label above the field, `hint` as its placeholder, `help` as grey text below it, then the
    // field's error line and note; `beside` (a button) goes to the right of the field.
    QWidget* _buildField(const QString& label, const Field& field, const QString& help = {},
                         const QString& hint = {}, bool isNumber = false,
                         QWidget* beside = nullptr);
    void _chooseFolder();
    // Stores one field's value with `store`, unless `reason` says why it may not be stored;
    // shows the reason, or the store's refusal, below the field. True when it was stored.
    bool _saveField(const Field& field, const QString& what, const QString& reason,
                    const std::function<void()>& store);
    // An empty `reason` clears what the field showed as wrong.
    static void _showError(const Field& field, const QString& reason);
    // What a screen reader says of the field: its error and its note, as they are shown.
    static void _describe(const Field& field);
    // Shown while the stored port is outside the firewall profiles' ports.
    void _showPortNote();
    Field _portField() const { return {_portController, _portError, _portNote}; }
    Field _downloadPathField() const { return {_downloadPathController, _downloadPathError}; }
    QCoro::Task<void> _loadLaunchAtStartup();
    QCoro::Task<void> _toggleLaunchAtStartup(bool enabled);
    void _saveSettings();
    QCoro::Task<void> _resetPairing();
    void _redraw();

    Settings& _settings;
    std::function<QCoro::Task<void>()> _resetPairingHandle;
    MethodChannels& _channels;
    QLineEdit* _deviceNameController;
    QLineEdit* _downloadPathController;
    QLineEdit* _portController;
    QLineEdit* _maxSizeController;
    QLabel* _deviceNameError;
    QLabel* _downloadPathError;
    QLabel* _portError;
    QLabel* _maxSizeError;
    QLabel* _portNote;
    QPushButton* _chooseFolderButton;
    // "Sort into folders", below the numbers; saved with the fields.
    SortFolderChoice* _sortChoice;
    QAbstractButton* _launchSwitch;
    CopyTextsRow* _copyTextsRow;
    QPushButton* _saveButton;
    RemoveOldPhonesButton* _removeOldPhonesButton;
    QLabel* _oldPhonesCount;
    QPushButton* _resetButton;
    QLabel* _resetError;
    bool _launchAtStartup = false;
    bool _justSaved = false;
    // What the screen's flows (the host's answers, the reset) await through.
    Lifetime _lifetime;
};

} // namespace tessaril
