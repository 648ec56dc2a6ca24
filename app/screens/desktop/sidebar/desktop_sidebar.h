#pragma once

#include "models/paired_device.h"
#include "platform/clock.h"

#include <QHash>
#include <QList>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <optional>

class QLabel;
class QStackedWidget;

namespace tessaril {

class DeviceList;
class DeviceListModel;
class NavItem;

// The destinations of the sidebar, in the order it lists them.
enum class DesktopNav {
    devices,
    pairNew,
    settings,
    logs,
};

// The left column of the window: the four destinations, then the paired phones. It shows what
// the main layout tells it, a phone at a time (a phone added, changed or removed touches its row
// alone), and reports what the user picks; it changes nothing itself. The phones are rows of a
// list view (DeviceList), painted only while in sight, so the sidebar stays light with hundreds
// of them. Their statuses are worked out again every minute, so that "Online now" ends by itself.
//
// Each destination is a Tab stop; the list of phones is one more, at the selected phone (or
// the one the keyboard was last on), and the arrow keys move through it.
class DesktopSidebar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int fixedWidth = 260;

    // `clock` decides which phones show as online.
    explicit DesktopSidebar(const Clock& clock, QWidget* parent = nullptr);

    // The whole list, in registry order. Rows are kept and given their phones anew, so the
    // keyboard stays on its row.
    void setDevices(const QList<PairedDevice>& devices);
    // One phone more, at the end of the list.
    void addDevice(const PairedDevice& device);
    // The row of `device` (found by its identifier) shows it as it is now.
    void changeDevice(const PairedDevice& device);
    void removeDevice(const QString& id);
    // The marked destination, and the phone marked while it is `devices`.
    void setSelection(DesktopNav selectedNav, const std::optional<QString>& selectedDeviceId);
    // How many uploads each phone, by identifier, is sending now; its row says so while it does.
    void setReceiving(const QHash<QString, int>& filesByDevice);

    // Puts the keyboard on the marked destination's row.
    void focusMarkedDestination();

    // How often the phones' statuses are worked out again; a minute unless a test says otherwise.
    void setStatusRefreshInterval(std::chrono::milliseconds interval);

signals:
    void navigate(tessaril::DesktopNav destination);
    void selectDevice(const tessaril::PairedDevice& device);
    void renameDevice(const tessaril::PairedDevice& device);
    void deleteDevice(const tessaril::PairedDevice& device);

private:
    // Marks the selected phone's row, or none.
    void _markSelected();
    // After rows came or went: the empty text, the list's Tab stop, and the keyboard, which
    // stays in the list when it was there (or goes to the marked destination).
    void _settleRows(bool listHadFocus);
    bool _listHasFocus() const;
    // The phone of the row with the identifier `id`, as the list shows it now.
    std::optional<PairedDevice> _deviceOf(const QString& id) const;

    QList<std::pair<DesktopNav, NavItem*>> _navItems;
    QStackedWidget* _deviceArea;
    QLabel* _emptyText;
    DeviceListModel* _model;
    DeviceList* _deviceList;
    DesktopNav _selectedNav = DesktopNav::pairNew;
    std::optional<QString> _selectedDeviceId;
    QTimer _statusRefresh;
};

} // namespace tessaril
