#include "screens/desktop/sidebar/desktop_sidebar.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/look/focus_ring.h"
#include "screens/desktop/sidebar/device_list.h"
#include "screens/desktop/sidebar/device_list_model.h"
#include "screens/desktop/sidebar/nav_item.h"
#include "screens/desktop/widgets/accessibility.h"
#include "screens/desktop/widgets/keyboard_navigation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tessaril {

DesktopSidebar::DesktopSidebar(const Clock& clock, QWidget* parent)
    : QWidget(parent)
    , _deviceArea(new QStackedWidget(this))
    , _emptyText(new QLabel(tr("No devices paired yet"), this))
    , _model(new DeviceListModel(clock, this))
    , _deviceList(new DeviceList(_model, this))
{
    focus_ring::install();
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(fixedWidth);
    setAutoFillBackground(true);
    theme::setBackground(this, theme::sidebar);

    const std::pair<DesktopNav, NavItem*> navItems[] = {
        {DesktopNav::devices, new NavItem(Icon::phone, tr("Devices"), this)},
        {DesktopNav::pairNew, new NavItem(Icon::qrCode, tr("Pair New Device"), this)},
        {DesktopNav::settings, new NavItem(Icon::gear, tr("Settings"), this)},
        {DesktopNav::logs, new NavItem(Icon::list, tr("Log"), this)},
    };
    // The destinations are the tabs of the screen beside the sidebar.
    auto* destinations = new QWidget(this);
    accessibility::markTabList(destinations);
    auto* destinationLayout = new QVBoxLayout(destinations);
    destinationLayout->setContentsMargins(0, 0, 0, 0);
    destinationLayout->setSpacing(2);
    auto* heading = new QLabel(tr("PAIRED DEVICES"), this);
    theme::style(heading, theme::TextStyle::caption, theme::faintText);
    _emptyText->setObjectName(QStringLiteral("no_devices_text"));
    theme::style(_emptyText, theme::TextStyle::small, theme::mutedText);
    _emptyText->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    _emptyText->setContentsMargins(12, 6, 12, 0);
    _deviceArea->addWidget(_emptyText);
    _deviceArea->addWidget(_deviceList);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 14, 12, 12);
    layout->setSpacing(2);
    for (const auto& [destination, item] : navItems) {
        destinationLayout->addWidget(item);
        _navItems.append({destination, item});
    }
    layout->addWidget(destinations);
    layout->addSpacing(12);
    layout->addWidget(theme::divider(Qt::Horizontal, this));
    layout->addSpacing(14);
    auto* headingRow = new QHBoxLayout;
    headingRow->setContentsMargins(12, 0, 0, 0);
    headingRow->addWidget(heading);
    layout->addLayout(headingRow);
    layout->addSpacing(6);
    layout->addWidget(_deviceArea, 1);

    // The destinations, then the list, whichever was made first.
    QList<QWidget*> order;
    for (const auto& [destination, item] : navItems)
        order << item;
    order << _deviceList;
    keyboard::chainTabOrder(order);

    for (const auto& [destination, item] : navItems) {
        keyboard::pressOnReturn(item);
        connect(item, &NavItem::clicked, this,
                [this, destination = destination] { emit navigate(destination); });
    }
    connect(_deviceList, &DeviceList::deviceChosen, this,
            [this](int row) { emit selectDevice(_model->deviceAt(row)); });
    connect(_deviceList, &DeviceList::renameChosen, this, [this](const QString& id) {
        if (const std::optional<PairedDevice> device = _deviceOf(id))
            emit renameDevice(*device);
    });
    connect(_deviceList, &DeviceList::deleteChosen, this, [this](const QString& id) {
        if (const std::optional<PairedDevice> device = _deviceOf(id))
            emit deleteDevice(*device);
    });
    connect(&_statusRefresh, &QTimer::timeout, _model, &DeviceListModel::refreshStatuses);
    _statusRefresh.start(std::chrono::minutes(1));
    _settleRows(false);
}

void DesktopSidebar::setStatusRefreshInterval(std::chrono::milliseconds interval)
{
    _statusRefresh.start(interval);
}

void DesktopSidebar::setDevices(const QList<PairedDevice>& devices)
{
    const bool listHadFocus = _listHasFocus();
    _model->setDevices(devices);
    _markSelected();
    _settleRows(listHadFocus);
}

void DesktopSidebar::addDevice(const PairedDevice& device)
{
    const bool listHadFocus = _listHasFocus();
    _model->append(device);
    if (_selectedDeviceId == device.id)
        _markSelected();
    _settleRows(listHadFocus);
}

void DesktopSidebar::changeDevice(const PairedDevice& device)
{
    _model->change(device);
}

void DesktopSidebar::removeDevice(const QString& id)
{
    if (!_model->rowOf(id))
        return;
    const bool listHadFocus = _listHasFocus();
    _model->remove(id);
    _settleRows(listHadFocus);
}

void DesktopSidebar::setSelection(DesktopNav selectedNav,
                                  const std::optional<QString>& selectedDeviceId)
{
    _selectedNav = selectedNav;
    _selectedDeviceId = selectedDeviceId;
    for (const auto& [destination, item] : std::as_const(_navItems))
        item->setChecked(destination == selectedNav);
    _markSelected();
    _settleRows(_listHasFocus());
}

void DesktopSidebar::setReceiving(const QHash<QString, int>& filesByDevice)
{
    _model->setReceiving(filesByDevice);
}

void DesktopSidebar::focusMarkedDestination()
{
    for (const auto& [destination, item] : std::as_const(_navItems)) {
        if (item->isChecked())
            item->setFocus(Qt::OtherFocusReason);
    }
}

void DesktopSidebar::_markSelected()
{
    _deviceList->mark(_selectedNav == DesktopNav::devices && _selectedDeviceId
                          ? _model->rowOf(*_selectedDeviceId)
                          : std::nullopt);
}

void DesktopSidebar::_settleRows(bool listHadFocus)
{
    const int rows = _model->rowCount();
    _deviceArea->setCurrentIndex(rows == 0 ? 0 : 1);
    QItemSelectionModel* selection = _deviceList->selectionModel();
    // Tab enters the list at the selected phone, unless the keyboard is inside the list already;
    // the list always has a row for Tab to enter at.
    std::optional<int> current;
    if (!listHadFocus && _selectedNav == DesktopNav::devices && _selectedDeviceId)
        current = _model->rowOf(*_selectedDeviceId);
    if (!current && !selection->currentIndex().isValid() && rows > 0)
        current = 0;
    if (current && selection->currentIndex().row() != *current)
        selection->setCurrentIndex(_model->index(*current), QItemSelectionModel::NoUpdate);
    // The row that had the keyboard may be gone with its phone: the keyboard stays in the list,
    // or goes to the marked destination when the list is empty.
    if (listHadFocus && !_listHasFocus()) {
        if (rows > 0)
            _deviceList->setFocus(Qt::OtherFocusReason);
        else
            focusMarkedDestination();
    }
}

bool DesktopSidebar::_listHasFocus() const
{
    return window()->focusWidget() == _deviceList;
}

std::optional<PairedDevice> DesktopSidebar::_deviceOf(const QString& id) const
{
    const std::optional<int> row = _model->rowOf(id);
    return row ? std::optional(_model->deviceAt(*row)) : std::nullopt;
}

} // namespace tessaril
