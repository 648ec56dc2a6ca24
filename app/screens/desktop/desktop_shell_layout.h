#pragma once

#include "models/paired_device.h"
#include "platform/clock.h"
#include "platform/desktop_launcher.h"
#include "platform/host_info.h"
#include "platform/method_channel.h"
#include "platform/network_interfaces.h"
#include "screens/desktop/sidebar/desktop_sidebar.h"
#include "services/browser_invitations.h"
#include "services/incoming_transfers.h"
#include "services/log_service.h"
#include "services/paired_device_registry.h"
#include "services/pairing_payload.h"
#include "services/receiving_pause.h"
#include "services/settings.h"
#include "services/token_keeper.h"
#include "services/transfer_history_service.h"

#include <QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tessaril {

class ReceivingPausedStrip;

// What the main layout takes from the shell, afresh on every redraw. The services and platform
// pieces are borrowed for the life of the layout and never null; each screen is handed the
// parts it uses.
struct LayoutInputs
{
    Settings* settings = nullptr;
    PairedDeviceRegistry* registry = nullptr;
    // Why the access token cannot be read, for the banner.
    const TokenKeeper* tokens = nullptr;
    const PairingPayload* payload = nullptr;
    // The one-time codes of the pairing screen's browser card.
    BrowserInvitations* browserInvitations = nullptr;
    TransferHistoryService* historyService = nullptr;
    const Clock* clock = nullptr;
    DesktopLauncher* launcher = nullptr;
    const HostInfo* hostInfo = nullptr;
    NetworkInterfaces* network = nullptr;
    MethodChannels* channels = nullptr;
    LogService* log = nullptr;
    IncomingTransfers* incomingTransfers = nullptr;
    // Whether receiving is paused, for the strip that says until when and resumes it.
    ReceivingPause* receivingPause = nullptr;
    // Whether the server held a listening socket at the end of start-up.
    bool serverRunning = false;
    // The port the server bound; nothing when it did not start.
    std::optional<int> boundPort;
    // Present when the server failed to start. Its presence shows the error banner, whose words
    // follow the cause (the settings, the access token), else the ports.
    std::optional<QString> serverError;
    // Where a settings file that could not be parsed was kept, until the user dismisses the
    // notice saying so.
    std::optional<QString> damagedSettingsKeptAs;
    std::function<void()> dismissDamagedSettingsNotice;
    // The user's choice when this desktop's access token is gone from the keyring.
    std::function<void()> makeNewToken;
    // Asks the keyring to unlock (the desktop shows its prompt).
    std::function<void()> unlockKeyring;
    // The settings screen's "Reset Pairing": a new access token and every paired phone removed.
    // Throws, having changed nothing, when that cannot be done.
    std::function<QCoro::Task<void>()> resetPairing;
    // Moves the server, and its advertising, to the port the settings now hold.
    std::function<void()> restartServer;

    // Where the screens may say the server listens: nothing unless it really does.
    std::optional<int> listeningPort() const { return serverRunning ? boundPort : std::nullopt; }
};

// What the window shows once start-up has finished: the header, the error banner while the
// server could not start, the strip while receiving is paused, the sidebar and the selected
// screen. It holds the navigation state, follows the paired-device registry (the sidebar's rows
// change one phone at a time as the registry announces them), and runs the rename and remove
// flows, and the removal of the phones not seen for 30 days. One layout lives as long as the
// shell; after a pairing it starts over.
class DesktopShellLayout : public QWidget
{
    Q_OBJECT

public:
    explicit DesktopShellLayout(LayoutInputs inputs, QWidget* parent = nullptr);

    // Redraws with fresh inputs from the shell.
    void setInputs(LayoutInputs inputs);
    // Back to where a layout starts: the pairing screen as a new one shows it (the app's steps,
    // a code built anew), with nothing selected. The sidebar keeps its rows, which follow the
    // registry, and a dialog that is open stays open.
    void startOver();

private:
    enum class Content { device, logs, settings, placeholder, pairNew };

    // Reads the whole list again; false when it cannot be read, and nothing changes then.
    bool _loadDevices();
    void _loadVersion();
    void _onDeviceAdded(const PairedDevice& device);
    void _onDeviceChanged(const PairedDevice& device);
    void _onDeviceGone(const QString& id);
    // The uploads in progress into the sidebar.
    void _showIncoming();
    void _navigate(DesktopNav destination);
    void _selectDevice(const PairedDevice& device);
    void _renameDevice(const PairedDevice& device);
    void _deleteDevice(const PairedDevice& device);
    // Asks whether to remove the phones not seen for 30 days, naming how many, and removes them.
    void _removeOldPhones();
    void _openSettings();
    void _redrawBanners();
    void _onRepair();
    void _onPairingReset();
    // "Devices" without a phone to show is the pairing screen.
    void _settleNav();
    std::optional<QString> _selectedId() const;
    void _redraw();
    void _buildContent();
    void _orderTabStops();
    QWidget* _newContent(Content content);
    QWidget* _selectDevicePlaceholder();

    LayoutInputs _inputs;
    DesktopNav _nav = DesktopNav::pairNew;
    std::optional<PairedDevice> _selectedDevice;
    QList<PairedDevice> _devices;
    QString _version;

    QLabel* _versionLabel;
    QWidget* _notice;
    QLabel* _noticeText;
    QPushButton* _dismissButton;
    QWidget* _banner;
    QLabel* _bannerText;
    QPushButton* _openSettingsButton;
    QPushButton* _unlockButton;
    QPushButton* _newTokenButton;
    ReceivingPausedStrip* _pausedStrip;
    DesktopSidebar* _sidebar;
    QVBoxLayout* _contentArea;
    QWidget* _content = nullptr;
    std::optional<Content> _contentKind;
    // The log screen shows the server's state as it was when the screen was made.
    bool _contentServerRunning = false;
    std::optional<int> _contentBoundPort;
};

} // namespace tessaril
