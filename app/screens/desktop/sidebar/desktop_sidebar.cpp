#include "screens/desktop/sidebar/desktop_sidebar.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/look/focus_ring.h"
#include "screens/desktop/sidebar/device_list_item.h"
#include "screens/desktop/sidebar/nav_item.h"
#include "screens/desktop/widgets/keyboard_navigation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace tessaril {

DesktopSidebar::DesktopSidebar(const Clock& clock, QWidget* parent)
    : QWidget(parent)
    , _clock(clock)
    , _deviceArea(new QStackedWidget(this))
    , _emptyText(new QLabel(QStringLiteral("No devices paired yet"), this))
    , _deviceScroll(new QScrollArea(this))
    , _deviceList(new QWidget)
    , _deviceRows(new QVBoxLayout(_deviceList))
{
    focus_ring::install();
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(fixedWidth);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, theme::sidebar);
    setPalette(background);

    const std::pair<DesktopNav, NavItem*> navItems[] = {
        {DesktopNav::devices, new NavItem(Icon::phone, QStringLiteral("Devices"), this)},
        {DesktopNav::pairNew, new NavItem(Icon::qrCode, QStringLiteral("Pair New Device"), this)},
        {DesktopNav::settings, new NavItem(Icon::gear, QStringLiteral("Settings"), this)},
        {DesktopNav::logs, new NavItem(Icon::list, QStringLiteral("Log"), this)},
    };
    auto* heading = new QLabel(QStringLiteral("PAIRED DEVICES"), this);
    theme::style(heading, theme::TextStyle::caption, theme::faintText);
    _emptyText->setObjectName(QStringLiteral("no_devices_text"));
    theme::style(_emptyText, theme::TextStyle::small, theme::mutedText);
    _emptyText->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    _emptyText->setContentsMargins(12, 6, 12, 0);

    _deviceRows->setContentsMargins(0, 0, 0, 0);
    _deviceRows->setSpacing(2);
    _deviceRows->addStretch();
    _deviceScroll->setObjectName(QStringLiteral("device_list"));
    _deviceScroll->setFrameShape(QFrame::NoFrame);
    _deviceScroll->setWidgetResizable(true);
    _deviceScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows are the Tab stop, not the area around them.
    _deviceScroll->setFocusPolicy(Qt::NoFocus);
    _deviceScroll->setWidget(_deviceList);
    _deviceScroll->viewport()->setAutoFillBackground(false);
    _deviceScroll->setStyleSheet(theme::scrollBarStyleSheet());
    _deviceList->setAutoFillBackground(false);
    _deviceArea->addWidget(_emptyText);
    _deviceArea->addWidget(_deviceScroll);
    keyboard::keepFocusInView(_deviceScroll);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 14, 12, 12);
    layout->setSpacing(2);
    for (const auto& [destination, item] : navItems) {
        layout->addWidget(item);
        _navItems.append({destination, item});
    }
    layout->addSpacing(12);
    layout->addWidget(theme::divider(Qt::Horizontal, this));
    layout->addSpacing(14);
    auto* headingRow = new QHBoxLayout;
    headingRow->setContentsMargins(12, 0, 0, 0);
    headingRow->addWidget(heading);
    layout->addLayout(headingRow);
    layout->addSpacing(6);
    layout->addWidget(_deviceArea, 1);

    for (const auto& [destination, item] : navItems) {
        keyboard::pressOnReturn(item);
        connect(item, &NavItem::clicked, this,
                [this, destination = destination] { emit navigate(destination); });
    }
    connect(&_statusRefresh, &QTimer::timeout, this, [this] {
        for (DeviceListItem* item : std::as_const(_deviceItems))
            item->refreshStatus();
    });
    _statusRefresh.start(std::chrono::minutes(1));
}

void DesktopSidebar::setStatusRefreshInterval(std::chrono::milliseconds interval)
{
    _statusRefresh.start(interval);
}

QColor DesktopSidebar::accentColorAt(qsizetype position)
{
    static const QColor colours[] = {QColor(0x3B, 0x59, 0x98), QColor(0x2D, 0x8A, 0x56),
                                     QColor(0x37, 0x41, 0x51), QColor(0x6D, 0x28, 0xD9)};
    return colours[position % 4];
}

void DesktopSidebar::setDevices(const QList<PairedDevice>& devices)
{
    const bool listHadFocus = _listHasFocus();
    // No row is on the call stack here: a row's choices reach the layout as dialogs that answer
    // later, and its menu is gone by then.
    while (_deviceItems.size() > devices.size())
        delete _deviceItems.takeLast();
    const bool added = _deviceItems.size() < devices.size();
    while (_deviceItems.size() < devices.size())
        _appendRow();
    if (added)
        _chainRows();
    for (qsizetype i = 0; i < devices.size(); ++i)
        _present(i, devices.at(i));
    _settleRows(listHadFocus);
}

void DesktopSidebar::addDevice(const PairedDevice& device)
{
    const bool listHadFocus = _listHasFocus();
    _appendRow();
    _chainRows();
    _present(_deviceItems.size() - 1, device);
    _settleRows(listHadFocus);
}

void DesktopSidebar::changeDevice(const PairedDevice& device)
{
    if (const std::optional<qsizetype> row = _rowOf(device.id))
        _present(*row, device);
}

void DesktopSidebar::removeDevice(const QString& id)
{
    const std::optional<qsizetype> row = _rowOf(id);
    if (!row)
        return;
    const bool listHadFocus = _listHasFocus();
    delete _deviceItems.takeAt(*row);
    if (_currentRow > *row)
        --_currentRow;
    // The colours follow the positions, which moved up by one below the row that went.
    for (qsizetype i = *row; i < _deviceItems.size(); ++i)
        _present(i, _deviceItems.at(i)->device());
    _settleRows(listHadFocus);
}

void DesktopSidebar::setSelection(DesktopNav selectedNav,
                                  const std::optional<QString>& selectedDeviceId)
{
    _selectedNav = selectedNav;
    _selectedDeviceId = selectedDeviceId;
    for (const auto& [destination, item] : std::as_const(_navItems))
        item->setChecked(destination == selectedNav);
    for (qsizetype i = 0; i < _deviceItems.size(); ++i)
        _present(i, _deviceItems.at(i)->device());
    _settleRows(_listHasFocus());
}

void DesktopSidebar::_present(qsizetype row, const PairedDevice& device)
{
    DeviceListItem* item = _deviceItems.at(row);
    const bool selected = _selectedNav == DesktopNav::devices && _selectedDeviceId == device.id;
    item->setDevice(device, selected, accentColorAt(row));
    item->setReceiving(_receiving.value(device.id));
}

std::optional<qsizetype> DesktopSidebar::_rowOf(const QString& id) const
{
    for (qsizetype i = 0; i < _deviceItems.size(); ++i) {
        if (_deviceItems.at(i)->device().id == id)
            return i;
    }
    return std::nullopt;
}

void DesktopSidebar::_settleRows(bool listHadFocus)
{
    _deviceArea->setCurrentIndex(_deviceItems.isEmpty() ? 0 : 1);
    // Tab enters the list at the selected phone, unless the keyboard is inside the list already.
    if (!listHadFocus && _selectedNav == DesktopNav::devices && _selectedDeviceId) {
        if (const std::optional<qsizetype> row = _rowOf(*_selectedDeviceId))
            _currentRow = *row;
    }
    _currentRow
        = std::clamp<qsizetype>(_currentRow, 0, std::max<qsizetype>(0, _deviceItems.size() - 1));
    _updateTabStop();
    // The row that had the keyboard may be gone with its phone: the keyboard stays in the list,
    // or goes to the marked destination when the list is empty.
    if (listHadFocus && !_listHasFocus()) {
        if (!_deviceItems.isEmpty())
            _deviceItems.at(_currentRow)->setFocus(Qt::OtherFocusReason);
        else
            focusMarkedDestination();
    }
}

void DesktopSidebar::setReceiving(const QHash<QString, int>& filesByDevice)
{
    _receiving = filesByDevice;
    for (DeviceListItem* item : std::as_const(_deviceItems))
        item->setReceiving(_receiving.value(item->device().id));
}

void DesktopSidebar::focusMarkedDestination()
{
    for (const auto& [destination, item] : std::as_const(_navItems)) {
        if (item->isChecked())
            item->setFocus(Qt::OtherFocusReason);
    }
}

bool DesktopSidebar::_listHasFocus() const
{
    const QWidget* focused = window()->focusWidget();
    return focused && _deviceList->isAncestorOf(focused);
}

void DesktopSidebar::_appendRow()
{
    auto* item = new DeviceListItem(_clock, _deviceList);
    item->setFocusPolicy(Qt::NoFocus);
    _deviceRows->insertWidget(static_cast<int>(_deviceItems.size()), item);
    // At once, also in a list already on screen, where the layout would show it only later.
    item->show();
    _deviceItems.append(item);
    connect(item, &DeviceListItem::tapped, this,
            [this, item] { emit selectDevice(item->device()); });
    connect(item, &DeviceListItem::renameChosen, this,
            [this, item] { emit renameDevice(item->device()); });
    connect(item, &DeviceListItem::deleteChosen, this,
            [this, item] { emit deleteDevice(item->device()); });
    connect(item, &DeviceListItem::stepRequested, this,
            [this, item](int step) { _focusRow(_deviceItems.indexOf(item) + step); });
    connect(item, &DeviceListItem::endRequested, this,
            [this](bool last) { _focusRow(last ? _deviceItems.size() - 1 : 0); });
}

void DesktopSidebar::_chainRows()
{
    // New rows come last in the window's focus chain; they belong after the destinations.
    QList<QWidget*> order;
    for (const auto& navItem : std::as_const(_navItems))
        order << navItem.second;
    for (DeviceListItem* item : std::as_const(_deviceItems))
        order << item;
    keyboard::chainTabOrder(order);
}

void DesktopSidebar::_focusRow(qsizetype row)
{
    if (row < 0 || row >= _deviceItems.size())
        return;
    _currentRow = row;
    _updateTabStop();
    _deviceItems.at(row)->setFocus(Qt::OtherFocusReason);
}

void DesktopSidebar::_updateTabStop()
{
    // One Tab stop for the whole list, the current row: the arrow keys move within it.
    for (qsizetype i = 0; i < _deviceItems.size(); ++i)
        _deviceItems.at(i)->setFocusPolicy(i == _currentRow ? Qt::TabFocus : Qt::NoFocus);
}

} // namespace tessaril
