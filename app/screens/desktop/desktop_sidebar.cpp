#include "screens/desktop/desktop_sidebar.h"

#include "screens/desktop/desktop_theme.h"
#include "screens/desktop/elided_label.h"
#include "screens/desktop/focus_ring.h"
#include "screens/desktop/icons.h"
#include "screens/desktop/keyboard_navigation.h"
#include "screens/desktop/status_dot.h"
#include "screens/desktop/time_texts.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace tessaril {

namespace {

const QString renameResult = QStringLiteral("rename");
const QString deleteResult = QStringLiteral("delete");

} // namespace

namespace detail {

// One destination row of the sidebar: icon and label, the whole row clickable. The marked row
// is tinted and drawn in the accent colour; the others are grey and tinted under the pointer.
class NavItem : public QAbstractButton
{
    Q_OBJECT

public:
    NavItem(Icon icon, const QString& label, QWidget* parent)
        : QAbstractButton(parent)
        , _icon(icon)
    {
        setText(label);
        setCheckable(true);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

    QSize sizeHint() const override { return {DesktopSidebar::fixedWidth - 24, 38}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool marked = isChecked();
        QColor background = Qt::transparent;
        if (marked)
            background = theme::accentTint;
        else if (underMouse())
            background = theme::hoverTint;
        painter.setPen(Qt::NoPen);
        painter.setBrush(background);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
        if (focus_ring::shows(this))
            focus_ring::paint(painter, QRectF(rect()), 8);

        const QColor colour
            = marked ? theme::accent : (underMouse() ? theme::text : theme::mutedText);
        const int iconSize = 18;
        paintIcon(painter, _icon, QRectF(12, (height() - iconSize) / 2.0, iconSize, iconSize),
                  colour);
        painter.setFont(
            theme::font(marked ? theme::TextStyle::bodyStrong : theme::TextStyle::body));
        painter.setPen(colour);
        painter.drawText(rect().adjusted(12 + iconSize + 12, 0, -8, 0),
                         Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    Icon _icon;
};

// The small coloured square with a white phone that starts every device row.
class Avatar : public QWidget
{
    Q_OBJECT

public:
    explicit Avatar(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("device_avatar"));
        setFixedSize(34, 34);
    }

    void setColour(const QColor& colour)
    {
        _colour = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_colour);
        painter.drawRoundedRect(QRectF(rect()), 9, 9);
        paintIcon(painter, Icon::phone, QRectF(rect()).adjusted(8, 8, -8, -8), Qt::white);
    }

private:
    QColor _colour;
};

// The pop-up of a device row: "Rename" and "Delete", 120 pixels wide with rows of 36 pixels.
// It reports its result once, when it closes, whether by a choice or by a click elsewhere. The
// arrow keys move between the items, Return or Space chooses one and Escape closes the menu.
class DeviceMenu : public QFrame
{
    Q_OBJECT

public:
    explicit DeviceMenu(QWidget* parent)
        : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
    {
        setObjectName(QStringLiteral("device_menu"));
        setAttribute(Qt::WA_DeleteOnClose);
        setFixedWidth(120);
        setStyleSheet(QStringLiteral("#device_menu { background: white; border: 1px solid %1; }"
                                     "QPushButton { text-align: left; padding: 0px 14px;"
                                     " border: none; outline: none; background: transparent; }"
                                     "QPushButton:hover, QPushButton[focusRing=\"true\"]"
                                     " { background: %2; }")
                          .arg(theme::strongBorder.name(), theme::hoverTint.name()));

        auto* rename = _item(QStringLiteral("Rename"), theme::text);
        auto* remove = _item(QStringLiteral("Delete"), theme::danger);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(1, 4, 1, 4);
        layout->setSpacing(0);
        layout->addWidget(rename);
        layout->addWidget(remove);

        connect(rename, &QPushButton::clicked, this, [this] { _choose(renameResult); });
        connect(remove, &QPushButton::clicked, this, [this] { _choose(deleteResult); });
        _first = rename;
    }

    // Puts the keyboard on the first item.
    void focusFirstItem() { _first->setFocus(Qt::PopupFocusReason); }

signals:
    // `result` is "rename", "delete" or empty when the menu was dismissed.
    void closed(const QString& result);

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape)
            close();
        else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (auto* item = qobject_cast<QPushButton*>(focusWidget()))
                item->click();
        } else if (event->key() == Qt::Key_Down)
            focusNextChild();
        else if (event->key() == Qt::Key_Up)
            focusPreviousChild();
        else
            QFrame::keyPressEvent(event);
    }

    void hideEvent(QHideEvent* event) override
    {
        QFrame::hideEvent(event);
        if (!_reported) {
            _reported = true;
            emit closed(_result);
        }
    }

private:
    QPushButton* _item(const QString& text, const QColor& colour)
    {
        auto* item = new QPushButton(text, this);
        item->setFixedHeight(36);
        item->setCursor(Qt::PointingHandCursor);
        item->setFont(theme::font(theme::TextStyle::body));
        item->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
        return item;
    }

    void _choose(const QString& result)
    {
        _result = result;
        close();
    }

    QPushButton* _first = nullptr;
    QString _result;
    bool _reported = false;
};

// One paired phone in the sidebar: avatar, name, online status and, while the row is hovered,
// selected or its menu is open, a button with the Rename / Delete menu. Status and dot are
// worked out from the clock each time the row is given its device.
//
// From the keyboard, Return or Space selects the phone as a click does, the menu key or
// Shift+F10 opens the menu, and the arrow keys ask the sidebar for the row above or below.
class DeviceListItem : public QWidget
{
    Q_OBJECT

public:
    DeviceListItem(const Clock& clock, QWidget* parent)
        : QWidget(parent)
        , _clock(clock)
        , _avatar(new Avatar(this))
        , _name(new ElidedLabel(this))
        , _status(new QLabel(this))
        , _dot(new StatusDot(theme::offlineDot, this))
        , _menuButton(new QToolButton(this))
    {
        setObjectName(QStringLiteral("device_item"));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(56);
        _name->setObjectName(QStringLiteral("device_name"));
        theme::style(_name, theme::TextStyle::bodyStrong, theme::text);
        _status->setObjectName(QStringLiteral("device_status"));
        _status->setFont(theme::font(theme::TextStyle::small));
        _dot->setObjectName(QStringLiteral("device_dot"));
        _menuButton->setObjectName(QStringLiteral("device_menu_button"));
        _menuButton->setIcon(vectorIcon(Icon::moreDots, theme::mutedText, theme::text));
        _menuButton->setIconSize(QSize(18, 18));
        _menuButton->setFixedSize(28, 28);
        _menuButton->setStyleSheet(theme::buttonStyleSheet(theme::ButtonKind::icon));
        _menuButton->setToolTip(QStringLiteral("More"));
        // The keyboard reaches the menu through the row's menu key, not as one more Tab stop.
        _menuButton->setFocusPolicy(Qt::NoFocus);
        QSizePolicy keepPlace = _menuButton->sizePolicy();
        keepPlace.setRetainSizeWhenHidden(true);
        _menuButton->setSizePolicy(keepPlace);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addStretch();
        texts->addWidget(_name);
        texts->addWidget(_status);
        texts->addStretch();
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 0, 6, 0);
        row->setSpacing(10);
        row->addWidget(_avatar);
        row->addLayout(texts, 1);
        row->addWidget(_dot);
        row->addWidget(_menuButton);

        connect(_menuButton, &QToolButton::clicked, this, &DeviceListItem::_showContextMenu);
    }

    void setDevice(const PairedDevice& device, bool selected, const QColor& accentColor)
    {
        _device = device;
        _selected = selected;
        _avatar->setColour(accentColor);
        setAccessibleName(device.deviceName);
        _refresh();
    }

    // The clock has moved on: the status and dot as they are now.
    void refreshStatus() { _refresh(); }

    const PairedDevice& device() const { return _device; }

    void setReceiving(int files)
    {
        if (files == _receiving)
            return;
        _receiving = files;
        _refresh();
    }

signals:
    void tapped();
    void renameChosen();
    void deleteChosen();
    // An arrow, Home or End key: `step` rows down (up when negative), or to the first or last.
    void stepRequested(int step);
    void endRequested(bool last);

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (_selected || _hovered) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(theme::accentTint);
            painter.drawRoundedRect(QRectF(rect()), 10, 10);
        }
        if (focus_ring::shows(this))
            focus_ring::paint(painter, QRectF(rect()), 10);
    }

    void enterEvent(QEnterEvent* event) override
    {
        QWidget::enterEvent(event);
        _hovered = true;
        _refresh();
    }

    void leaveEvent(QEvent* event) override
    {
        QWidget::leaveEvent(event);
        _hovered = false;
        _refresh();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            emit tapped();
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (!plain)
                break;
            if (!event->isAutoRepeat())
                emit tapped();
            return;
        case Qt::Key_Menu:
            _showContextMenu();
            return;
        case Qt::Key_F10:
            if (event->modifiers() != Qt::ShiftModifier)
                break;
            _showContextMenu();
            return;
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (!plain)
                break;
            emit stepRequested(event->key() == Qt::Key_Up ? -1 : 1);
            return;
        case Qt::Key_Home:
        case Qt::Key_End:
            if (!plain)
                break;
            emit endRequested(event->key() == Qt::Key_End);
            return;
        default:
            break;
        }
        // Everything else goes on to the window, whose shortcuts must keep working here.
        QWidget::keyPressEvent(event);
    }

    // The platform may also turn the menu key into a context-menu request; the open menu then
    // ignores it.
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        if (event->reason() == QContextMenuEvent::Keyboard)
            _showContextMenu();
        else
            QWidget::contextMenuEvent(event);
    }

private:
    bool _isOnlineNow() const { return isOnlineNow(_device.lastSeen, _clock.now()); }

    QString _statusText(bool online) const
    {
        if (_receiving == 1)
            return QStringLiteral("Receiving 1 file…");
        if (_receiving > 1)
            return QStringLiteral("Receiving %1 files…").arg(_receiving);
        if (online)
            return QStringLiteral("Online now");
        if (!_device.lastSeen)
            return QStringLiteral("Never connected");
        const QDateTime& seen = _device.lastSeen->dateTime();
        return monthDayText(seen) + QStringLiteral(" · ") + clockText(seen);
    }

    void _refresh()
    {
        const bool online = _isOnlineNow();
        _name->setText(_device.deviceName);
        _status->setText(_statusText(online));
        QPalette palette = _status->palette();
        palette.setColor(QPalette::WindowText,
                         _receiving > 0 ? theme::accent
                                        : (online ? theme::success : theme::mutedText));
        _status->setPalette(palette);
        _dot->setColour(online ? theme::successDot : theme::offlineDot);
        _menuButton->setVisible(_hovered || _menuOpen || _selected);
        update();
    }

    void _showContextMenu()
    {
        if (_menuOpen)
            return;
        _menuOpen = true;
        _refresh();
        auto* menu = new DeviceMenu(window());
        connect(menu, &DeviceMenu::closed, this, [this](const QString& result) {
            _menuOpen = false;
            _refresh();
            if (result == renameResult)
                emit renameChosen();
            else if (result == deleteResult)
                emit deleteChosen();
        });
        menu->adjustSize();
        menu->move(mapToGlobal(QPoint(width(), 0)) - QPoint(menu->width(), 0));
        menu->show();
        menu->focusFirstItem();
    }

    const Clock& _clock;
    PairedDevice _device;
    bool _selected = false;
    bool _hovered = false;
    bool _menuOpen = false;
    // Uploads from this phone in progress.
    int _receiving = 0;
    Avatar* _avatar;
    ElidedLabel* _name;
    QLabel* _status;
    StatusDot* _dot;
    QToolButton* _menuButton;
};

} // namespace detail

using detail::Avatar;
using detail::DeviceListItem;
using detail::DeviceMenu;
using detail::NavItem;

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

void DesktopSidebar::setState(DesktopNav selectedNav,
                              const std::optional<QString>& selectedDeviceId,
                              const QList<PairedDevice>& pairedDevices)
{
    for (const auto& [destination, item] : std::as_const(_navItems))
        item->setChecked(destination == selectedNav);

    const bool listHadFocus = _listHasFocus();
    if (_deviceItems.size() != pairedDevices.size())
        _resizeDeviceRows(pairedDevices.size());
    std::optional<qsizetype> selectedRow;
    for (qsizetype i = 0; i < pairedDevices.size(); ++i) {
        const PairedDevice& device = pairedDevices.at(i);
        const bool selected = selectedNav == DesktopNav::devices && selectedDeviceId == device.id;
        if (selected)
            selectedRow = i;
        _deviceItems.at(i)->setDevice(device, selected, accentColorAt(i));
        _deviceItems.at(i)->setReceiving(_receiving.value(device.id));
    }
    _deviceArea->setCurrentIndex(pairedDevices.isEmpty() ? 0 : 1);

    // Tab enters the list at the selected phone, unless the keyboard is inside the list already.
    if (!listHadFocus && selectedRow)
        _currentRow = *selectedRow;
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

void DesktopSidebar::_resizeDeviceRows(qsizetype count)
{
    // Rows are kept and given their devices anew, so the keyboard stays on its row across
    // reloads. No row is on the call stack here: a row's choices reach the layout as dialogs
    // that answer later, and its menu belongs to the window, so it may outlive the row.
    while (_deviceItems.size() > count)
        delete _deviceItems.takeLast();
    while (_deviceItems.size() < count) {
        auto* item = new DeviceListItem(_clock, _deviceList);
        item->setFocusPolicy(Qt::NoFocus);
        _deviceRows->insertWidget(static_cast<int>(_deviceItems.size()), item);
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

#include "desktop_sidebar.moc"
