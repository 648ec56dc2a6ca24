#include "screens/desktop/desktop_shell_layout.h"

#include "screens/desktop/device/device_detail_view.h"
#include "screens/desktop/device/incoming_transfer_list.h"
#include "screens/desktop/device_dialogs.h"
#include "screens/desktop/log/desktop_log_view.h"
#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/look/focus_ring.h"
#include "screens/desktop/look/icons.h"
#include "screens/desktop/pairing/pair_new_device_view.h"
#include "screens/desktop/receiving_paused_strip.h"
#include "screens/desktop/settings/desktop_settings_screen.h"
#include "screens/desktop/widgets/keyboard_navigation.h"
#include "screens/desktop/widgets/receipt_announcer.h"
#include "screens/desktop/widgets/remove_old_phones_button.h"
#include "screens/desktop/widgets/toast.h"
#include "services/log_service.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace tessaril {

using namespace std::chrono_literals;

namespace {

// Long enough to read a sentence.
constexpr auto launchFailureShown = 4s;

void logFailure(const QString& what, const std::exception& failure)
{
    LogService::instance().warn(QStringLiteral("app"),
                                what + QStringLiteral(": ") + QString::fromUtf8(failure.what()));
}

QPushButton* bannerButton(const QString& text, const QString& name, theme::BannerKind kind,
                          QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(theme::font(theme::TextStyle::bodyStrong));
    theme::setStyleSheet(button, theme::bannerButtonStyleSheet(kind));
    keyboard::pressOnReturn(button);
    return button;
}

QLabel* iconLabel(Icon icon, int size, theme::Colour colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    setIconPixmap(label, icon, size, colour);
    label->setFixedSize(size, size);
    return label;
}

} // namespace

DesktopShellLayout::DesktopShellLayout(LayoutInputs inputs, QWidget* parent)
    : QWidget(parent)
    , _inputs(std::move(inputs))
    , _versionLabel(new QLabel(this))
    , _notice(new QFrame(this))
    , _noticeText(new QLabel(_notice))
    , _dismissButton(bannerButton(tr("Dismiss"), QStringLiteral("dismiss_button"),
                                  theme::BannerKind::notice, _notice))
    , _banner(new QFrame(this))
    , _bannerText(new QLabel(_banner))
    , _openSettingsButton(bannerButton(tr("Open Settings"), QStringLiteral("open_settings_button"),
                                       theme::BannerKind::error, _banner))
    , _unlockButton(bannerButton(tr("Unlock Keyring"), QStringLiteral("unlock_keyring_button"),
                                 theme::BannerKind::error, _banner))
    , _newTokenButton(bannerButton(tr("Make New Token"), QStringLiteral("new_token_button"),
                                   theme::BannerKind::error, _banner))
    , _pausedStrip(new ReceivingPausedStrip(_inputs.receivingPause, this))
    , _sidebar(new DesktopSidebar(*_inputs.clock, this))
    , _contentArea(new QVBoxLayout)
{
    focus_ring::install();
    setObjectName(QStringLiteral("desktop_shell_layout"));

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    header->setFixedHeight(56);
    header->setAutoFillBackground(true);
    theme::setBackground(header, theme::surface);
    auto* logo = new QLabel(header);
    setTintedImage(logo, QStringLiteral(":/assets/logo_guy_black.png"), 26, theme::logo);
    auto* productName = new QLabel(QStringLiteral("Tessaril"), header);
    theme::style(productName, theme::TextStyle::title, theme::text);
    auto* brand = new QHBoxLayout;
    brand->setSpacing(8);
    brand->addWidget(logo);
    brand->addWidget(productName);
    _versionLabel->setObjectName(QStringLiteral("version_label"));
    theme::style(_versionLabel, theme::TextStyle::small, theme::faintText);
    // Three columns, the outer two of equal stretch, keep the brand centred in the window.
    auto* headerLayout = new QGridLayout(header);
    headerLayout->setContentsMargins(20, 0, 20, 0);
    headerLayout->addLayout(brand, 0, 1, Qt::AlignCenter);
    headerLayout->addWidget(_versionLabel, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    headerLayout->setColumnStretch(0, 1);
    headerLayout->setColumnStretch(2, 1);

    _notice->setObjectName(QStringLiteral("settings_notice"));
    theme::setStyleSheet(_notice,
                         theme::bannerStyleSheet(theme::BannerKind::notice, _notice->objectName()));
    _noticeText->setObjectName(QStringLiteral("settings_notice_text"));
    _noticeText->setWordWrap(true);
    // The path of the kept file can be copied from here.
    _noticeText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    theme::style(_noticeText, theme::TextStyle::body, theme::text);
    auto* noticeLayout = new QHBoxLayout(_notice);
    noticeLayout->setContentsMargins(20, 10, 20, 10);
    noticeLayout->setSpacing(12);
    noticeLayout->addWidget(_noticeText, 1);
    noticeLayout->addWidget(_dismissButton);

    _banner->setObjectName(QStringLiteral("error_banner"));
    theme::setStyleSheet(_banner,
                         theme::bannerStyleSheet(theme::BannerKind::error, _banner->objectName()));
    _bannerText->setObjectName(QStringLiteral("error_banner_text"));
    _bannerText->setWordWrap(true);
    theme::style(_bannerText, theme::TextStyle::body, theme::dangerText);
    auto* bannerLayout = new QHBoxLayout(_banner);
    bannerLayout->setContentsMargins(20, 10, 20, 10);
    bannerLayout->setSpacing(12);
    bannerLayout->addWidget(iconLabel(Icon::error, 20, theme::danger, _banner));
    bannerLayout->addWidget(_bannerText, 1);
    bannerLayout->addWidget(_openSettingsButton);
    bannerLayout->addWidget(_unlockButton);
    bannerLayout->addWidget(_newTokenButton);

    _contentArea->setContentsMargins(0, 0, 0, 0);
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    body->addWidget(_sidebar);
    body->addWidget(theme::divider(Qt::Vertical, this));
    body->addLayout(_contentArea, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(theme::divider(Qt::Horizontal, this));
    layout->addWidget(_notice);
    layout->addWidget(_banner);
    layout->addWidget(_pausedStrip);
    layout->addLayout(body, 1);

    new ReceiptAnnouncer(*_inputs.historyService, *_inputs.incomingTransfers, this);
    connect(_openSettingsButton, &QPushButton::clicked, this, &DesktopShellLayout::_openSettings);
    connect(_dismissButton, &QPushButton::clicked, this, [this] {
        if (_inputs.dismissDamagedSettingsNotice)
            _inputs.dismissDamagedSettingsNotice();
    });
    connect(_unlockButton, &QPushButton::clicked, this, [this] {
        if (_inputs.unlockKeyring)
            _inputs.unlockKeyring();
    });
    connect(_newTokenButton, &QPushButton::clicked, this, [this] {
        if (_inputs.makeNewToken)
            _inputs.makeNewToken();
    });
    connect(_sidebar, &DesktopSidebar::navigate, this, &DesktopShellLayout::_navigate);
    connect(_sidebar, &DesktopSidebar::selectDevice, this, &DesktopShellLayout::_selectDevice);
    connect(_sidebar, &DesktopSidebar::renameDevice, this, &DesktopShellLayout::_renameDevice);
    connect(_sidebar, &DesktopSidebar::deleteDevice, this, &DesktopShellLayout::_deleteDevice);
    connect(_inputs.incomingTransfers, &IncomingTransfers::changed, this,
            &DesktopShellLayout::_showIncoming);
    // The registry says what changed; the rows concerned follow, and the rest stays as it is.
    PairedDeviceRegistry* registry = _inputs.registry;
    connect(registry, &PairedDeviceRegistry::deviceAdded, this,
            &DesktopShellLayout::_onDeviceAdded);
    connect(registry, &PairedDeviceRegistry::deviceChanged, this,
            &DesktopShellLayout::_onDeviceChanged);
    connect(registry, &PairedDeviceRegistry::deviceRemoved, this,
            &DesktopShellLayout::_onDeviceGone);
    connect(registry, &PairedDeviceRegistry::devicesReset, this, &DesktopShellLayout::_loadDevices);
    // Whoever asked (a screen, a notification's action), the window says what could not be done.
    connect(_inputs.launcher, &DesktopLauncher::failed, this, [this](const QString& message) {
        Toast::showMessage(this, message, launchFailureShown);
    });

    _loadDevices();
    _loadVersion();
    _showIncoming();
    _redraw();
}

// Everything shown from the inputs follows on the redraw, but the connections to server and
// incomingTransfers were made once, in the constructor. The new inputs must name the same two
// objects, or their signals do not reach this window.
void DesktopShellLayout::setInputs(LayoutInputs inputs)
{
    _inputs = std::move(inputs);
    _redraw();
}

void DesktopShellLayout::startOver()
{
    _nav = DesktopNav::pairNew;
    _selectedDevice.reset();
    // The pairing screen shown already starts over in place, which costs a new code and no
    // widgets; any other screen gives way to a new one.
    if (auto* pairView = qobject_cast<PairNewDeviceView*>(_content))
        pairView->startOver();
    _redraw();
}

bool DesktopShellLayout::_loadDevices()
{
    QList<PairedDevice> devices;
    try {
        devices = _inputs.registry->devices();
    } catch (const std::exception& failure) {
        // The sidebar keeps the list it showed.
        logFailure(QStringLiteral("Could not read the paired devices"), failure);
        return false;
    }
    _devices = std::move(devices);
    if (_selectedDevice) {
        const auto fresh
            = std::find_if(_devices.cbegin(), _devices.cend(), [&](const PairedDevice& device) {
                  return device.id == _selectedDevice->id;
              });
        if (fresh != _devices.cend()) {
            _selectedDevice = *fresh;
        } else {
            _selectedDevice.reset();
            _nav = _devices.isEmpty() ? DesktopNav::pairNew : DesktopNav::devices;
        }
    }
    _settleNav();
    _sidebar->setSelection(_nav, _selectedId());
    _sidebar->setDevices(_devices);
    _redraw();
    return true;
}

void DesktopShellLayout::_loadVersion()
{
    _version = _inputs.hostInfo->applicationVersion();
}

void DesktopShellLayout::_onDeviceAdded(const PairedDevice& device)
{
    _devices.append(device);
    _sidebar->addDevice(device);
    _redraw();
}

void DesktopShellLayout::_onDeviceChanged(const PairedDevice& device)
{
    for (PairedDevice& known : _devices) {
        if (known.id == device.id)
            known = device;
    }
    if (_selectedDevice && _selectedDevice->id == device.id)
        _selectedDevice = device;
    // Its row only; the device screen follows the registry itself.
    _sidebar->changeDevice(device);
}

void DesktopShellLayout::_onDeviceGone(const QString& id)
{
    _devices.removeIf([&](const PairedDevice& device) { return device.id == id; });
    if (_selectedDevice && _selectedDevice->id == id) {
        // The placeholder follows, or the pairing screen when no phone is left.
        _selectedDevice.reset();
        _nav = _devices.isEmpty() ? DesktopNav::pairNew : DesktopNav::devices;
    }
    // Marked before the row goes, so that a keyboard on it lands on the destination now marked.
    _settleNav();
    _sidebar->setSelection(_nav, _selectedId());
    _sidebar->removeDevice(id);
    _redraw();
}

// Counts the transfers still running for each phone. Two files arriving from phone A and one
// finished from B give a table with A at 2 and no entry for B. The whole table is sent each time,
// so a phone that has finished drops out of it, and no full redraw is needed.
void DesktopShellLayout::_showIncoming()
{
    QHash<QString, int> receiving;
    for (const IncomingTransfer& transfer : _inputs.incomingTransfers->transfers()) {
        if (transfer.state == IncomingTransfer::State::receiving)
            ++receiving[transfer.deviceId];
    }
    _sidebar->setReceiving(receiving);
}

// Going to the devices opens the first phone in the list. With no phone paired nothing is
// selected, and _buildContent() shows the pairing screen although _nav says devices.
void DesktopShellLayout::_navigate(DesktopNav destination)
{
    _nav = destination;
    if (destination == DesktopNav::devices && !_devices.isEmpty())
        _selectedDevice = _devices.first();
    else
        _selectedDevice.reset();
    _redraw();
}

void DesktopShellLayout::_selectDevice(const PairedDevice& device)
{
    _nav = DesktopNav::devices;
    _selectedDevice = device;
    _redraw();
}

void DesktopShellLayout::_openSettings()
{
    if (_nav == DesktopNav::settings)
        return;
    _nav = DesktopNav::settings;
    _redraw();
}

void DesktopShellLayout::_renameDevice(const PairedDevice& device)
{
    askForDeviceName(this, device.deviceName, [this, device](const QString& name) {
        // The name is stored exactly as typed; only an empty or unchanged one is ignored.
        if (name.isEmpty() || name == device.deviceName)
            return;
        // The registry announces the new name to the rows that show it.
        try {
            _inputs.registry->rename(device.id, name);
        } catch (const std::exception& failure) {
            logFailure(QStringLiteral("Could not rename the device"), failure);
        }
    });
}

void DesktopShellLayout::_deleteDevice(const PairedDevice& device)
{
    confirmDeviceRemoval(this, device.deviceName, [this, id = device.id] {
        // The registry announces the removal: the row goes, and the screen with it when it was
        // this phone's.
        try {
            _inputs.registry->remove(id);
        } catch (const std::exception& failure) {
            logFailure(QStringLiteral("Could not remove the device"), failure);
        }
    });
}

void DesktopShellLayout::_removeOldPhones()
{
    // The question names the phones not seen by now; a phone that connects while it is open
    // stays.
    const LocalDateTime cutoff = RemoveOldPhonesButton::cutoff(*_inputs.clock);
    qsizetype count = 0;
    try {
        count = _inputs.registry->countNotSeenSince(cutoff);
    } catch (const std::exception& failure) {
        logFailure(QStringLiteral("Could not read the paired devices"), failure);
        return;
    }
    if (count == 0)
        return;
    // The layout's, not the screen's: a pairing meanwhile takes the window to the pairing
    // screen, and the question stays.
    confirmOldPhonesRemoval(this, count, [this, cutoff] {
        // The registry announces each phone that goes: its row goes, and the window leaves a
        // device screen whose phone went, as after removing one.
        try {
            _inputs.registry->removeNotSeenSince(cutoff);
        } catch (const std::exception& failure) {
            logFailure(QStringLiteral("Could not remove the phones not seen for 30 days"), failure);
        }
    });
}

void DesktopShellLayout::_onRepair()
{
    _nav = DesktopNav::pairNew;
    _selectedDevice.reset();
    _redraw();
}

void DesktopShellLayout::_onPairingReset()
{
    // No phone is paired any more (the registry has said so): the pairing screen shows the new
    // code.
    _nav = DesktopNav::pairNew;
    _selectedDevice.reset();
    _redraw();
}

void DesktopShellLayout::_settleNav()
{
    // With no phone to show, "Devices" leads to the pairing screen, and the sidebar marks the
    // destination shown: whichever way the last phone went, or "Devices" was chosen without one.
    if (_nav == DesktopNav::devices && !_selectedDevice && _devices.isEmpty())
        _nav = DesktopNav::pairNew;
}

std::optional<QString> DesktopShellLayout::_selectedId() const
{
    return _selectedDevice ? std::optional(_selectedDevice->id) : std::nullopt;
}

void DesktopShellLayout::_redraw()
{
    _settleNav();
    _versionLabel->setText(_version.isEmpty() ? QString() : tr("v%1").arg(_version));
    _versionLabel->setVisible(!_version.isEmpty());

    _redrawBanners();

    _sidebar->setSelection(_nav, _selectedId());
    _buildContent();
    _orderTabStops();
}

void DesktopShellLayout::_redrawBanners()
{
    _noticeText->setText(
        tr("Your settings file could not be read, so Tessaril started afresh and phones must pair "
           "again. The damaged file was kept as %1")
            .arg(_inputs.damagedSettingsKeptAs.value_or(QString())));
    _notice->setVisible(_inputs.damagedSettingsKeptAs.has_value());

    using TokenKind = TokenKeeper::Unavailable::Kind;
    const auto& settings = _inputs.settings->settingsUnavailable();
    const auto& token = _inputs.tokens->unavailable();
    // Only the ports can be changed in Settings.
    const bool ports = !settings && !token;
    if (settings) {
        _bannerText->setText(tr("Tessaril cannot use its settings file, so it is not receiving "
                                "files: %1. Fix the file, then start Tessaril again.")
                                 .arg(*settings));
    } else if (token && token->kind == TokenKind::locked) {
        _bannerText->setText(tr("Unlock your keyring to receive files"));
    } else if (token && token->kind == TokenKind::missing) {
        _bannerText->setText(tr("This desktop's access token is missing from the keyring, so no "
                                "phone can connect. Make a new one, then pair your phones again."));
    } else if (token) {
        _bannerText->setText(tr("Tessaril cannot read its access token, so it is not receiving "
                                "files: %1. It keeps trying.")
                                 .arg(token->reason));
    } else {
        // The port is stored as typed: the range is counted in 64 bits, so that the largest
        // number still gives a range and no overflow.
        const qint64 first = _inputs.settings->port();
        _bannerText->setText(tr("Server failed to start — no available ports found. Change the "
                                "port in Settings or close other applications using ports %1-%2.")
                                 .arg(first)
                                 .arg(first + 9));
    }
    _openSettingsButton->setVisible(ports);
    _unlockButton->setVisible(token && token->kind == TokenKind::locked);
    _newTokenButton->setVisible(token && token->kind == TokenKind::missing);
    _banner->setVisible(_inputs.serverError.has_value());
}

void DesktopShellLayout::_orderTabStops()
{
    // Top to bottom, then left to right: the banners' buttons, the sidebar, the screen. New
    // screens and rows join the window's focus chain at its end, so the order is set again
    // after every redraw.
    QList<QWidget*> order {_dismissButton, _openSettingsButton, _unlockButton, _newTokenButton,
                           _pausedStrip->resumeButton()};
    order << keyboard::focusChainOf(_sidebar);
    if (_content)
        order << keyboard::focusChainOf(_content);
    keyboard::chainTabOrder(order);
}

void DesktopShellLayout::_buildContent()
{
    Content wanted = Content::pairNew;
    if (_nav == DesktopNav::devices && _selectedDevice)
        wanted = Content::device;
    else if (_nav == DesktopNav::logs)
        wanted = Content::logs;
    else if (_nav == DesktopNav::settings)
        wanted = Content::settings;
    else if (_nav == DesktopNav::devices && !_devices.isEmpty())
        wanted = Content::placeholder;

    // A device screen belongs to one phone: another phone gets a fresh screen (and tab).
    auto* deviceView = qobject_cast<DeviceDetailView*>(_content);
    const bool keep = _contentKind == wanted
        && (wanted != Content::device
            || (deviceView && deviceView->device().id == _selectedDevice->id))
        && (wanted != Content::logs
            || (_contentServerRunning == _inputs.serverRunning
                && _contentBoundPort == _inputs.boundPort));
    if (!keep) {
        // The keyboard was on the outgoing screen (its remove button, say): it goes to the
        // marked destination, rather than nowhere.
        QWidget* focused = window()->focusWidget();
        const bool focusLeaves = _content && focused && _content->isAncestorOf(focused);
        // Deleted later: the registry's announcements come straight from the screen's own
        // flows (a removal confirmed in its dialog), which are still running now.
        if (_content) {
            _contentArea->removeWidget(_content);
            _content->hide();
            _content->deleteLater();
        }
        _content = _newContent(wanted);
        _contentKind = wanted;
        _contentServerRunning = _inputs.serverRunning;
        _contentBoundPort = _inputs.boundPort;
        _contentArea->addWidget(_content);
        _content->show();
        deviceView = qobject_cast<DeviceDetailView*>(_content);
        if (focusLeaves)
            _sidebar->focusMarkedDestination();
    }

    if (deviceView)
        deviceView->setListeningPort(_inputs.listeningPort());
    if (auto* pairView = qobject_cast<PairNewDeviceView*>(_content))
        pairView->setListeningPort(_inputs.listeningPort());
}

QWidget* DesktopShellLayout::_newContent(Content content)
{
    switch (content) {
    case Content::device: {
        auto* view = new DeviceDetailView(*_selectedDevice, *_inputs.settings, *_inputs.registry,
                                          *_inputs.historyService, *_inputs.clock,
                                          *_inputs.launcher, _inputs.listeningPort(), this);
        connect(view, &DeviceDetailView::repairRequested, this, &DesktopShellLayout::_onRepair,
                Qt::QueuedConnection);
        view->setIncomingSection(new IncomingTransferList(*_inputs.incomingTransfers,
                                                          *_inputs.clock, _selectedDevice->id));
        return view;
    }
    case Content::logs: {
        auto* view
            = new DesktopLogView(*_inputs.log, *_inputs.settings, _inputs.serverRunning,
                                 _inputs.boundPort, *_inputs.network, *_inputs.launcher, this);
        view->setObjectName(QStringLiteral("log_screen"));
        return view;
    }
    case Content::settings: {
        auto* screen
            = new DesktopSettingsScreen(*_inputs.settings, _inputs.resetPairing, *_inputs.channels,
                                        *_inputs.registry, *_inputs.clock, this);
        screen->setObjectName(QStringLiteral("settings_screen"));
        connect(screen, &DesktopSettingsScreen::removeOldPhonesRequested, this,
                &DesktopShellLayout::_removeOldPhones);
        connect(screen, &DesktopSettingsScreen::pairingReset, this,
                &DesktopShellLayout::_onPairingReset, Qt::QueuedConnection);
        connect(
            screen, &DesktopSettingsScreen::portChanged, this,
            [this] {
                if (_inputs.restartServer)
                    _inputs.restartServer();
            },
            Qt::QueuedConnection);
        return screen;
    }
    case Content::placeholder:
        return _selectDevicePlaceholder();
    case Content::pairNew: {
        auto* view = new PairNewDeviceView(*_inputs.payload, *_inputs.browserInvitations,
                                           *_inputs.registry, *_inputs.clock,
                                           _inputs.listeningPort(), this);
        connect(view, &PairNewDeviceView::removeOldPhonesRequested, this,
                &DesktopShellLayout::_removeOldPhones);
        return view;
    }
    }
    return nullptr;
}

QWidget* DesktopShellLayout::_selectDevicePlaceholder()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("select_device_placeholder"));
    auto* text = new QLabel(tr("Select a device from the sidebar"), page);
    theme::style(text, theme::TextStyle::body, theme::mutedText);
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(12);
    layout->addStretch();
    layout->addWidget(iconLabel(Icon::touch, 48, theme::faintText, page), 0, Qt::AlignHCenter);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

} // namespace tessaril
