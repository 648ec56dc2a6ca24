#include "screens/desktop/desktop_sidebar.h"

#include "screens/desktop/desktop_theme.h"
#include "screens/desktop/elided_label.h"
#include "screens/desktop/icons.h"
#include "screens/desktop/status_dot.h"
#include "screens/desktop/time_texts.h"

#include <QAbstractButton>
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

namespace tessaril {

namespace {

const QString renameResult = QStringLiteral("rename");
const QString deleteResult = QStringLiteral("delete");

} // namespace

// One destination row of the sidebar: icon and label, the whole row clickable. The marked row
// is tinted and drawn in the accent colour; the others are grey and tinted under the pointer.
class _NavItem : public QAbstractButton
{
    Q_OBJECT

public:
    _NavItem(Icon icon, const QString& label, QWidget* parent)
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
        if (hasFocus()) {
            painter.setPen(QPen(theme::accent, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
        }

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
class _Avatar : public QWidget
{
public:
    explicit _Avatar(QWidget* parent)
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
// It reports its result once, when it closes, whether by a choice or by a click elsewhere.
class _DeviceMenu : public QFrame
{
    Q_OBJECT

public:
    explicit _DeviceMenu(QWidget* parent)
        : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
    {
        setObjectName(QStringLiteral("device_menu"));
        setAttribute(Qt::WA_DeleteOnClose);
        setFixedWidth(120);
        setStyleSheet(QStringLiteral("#device_menu { background: white; border: 1px solid %1; }"
                                     "QPushButton { text-align: left; padding: 0px 14px;"
                                     " border: none; background: transparent; }"
                                     "QPushButton:hover, QPushButton:focus { background: %2; }")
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
    }

signals:
    // `result` is "rename", "delete" or empty when the menu was dismissed.
    void closed(const QString& result);

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape)
            close();
        else if (event->key() == Qt::Key_Down)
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

    QString _result;
    bool _reported = false;
};

// One paired phone in the sidebar: avatar, name, online status and, while the row is hovered,
// selected or its menu is open, a button with the Rename / Delete menu. Status and dot are
// worked out from the clock each time the row is given its device.
class _DeviceListItem : public QWidget
{
    Q_OBJECT

public:
    _DeviceListItem(const Clock& clock, QWidget* parent)
        : QWidget(parent)
        , _clock(clock)
        , _avatar(new _Avatar(this))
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

        connect(_menuButton, &QToolButton::clicked, this, &_DeviceListItem::_showContextMenu);
    }

    void setDevice(const PairedDevice& device, bool selected, const QColor& accentColor)
    {
        _device = device;
        _selected = selected;
        _avatar->setColour(accentColor);
        _refresh();
    }

    const PairedDevice& device() const { return _device; }

signals:
    void tapped();
    void renameChosen();
    void deleteChosen();

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!_selected && !_hovered)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::accentTint);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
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

private:
    bool _isOnlineNow() const { return isOnlineNow(_device.lastSeen, _clock.now()); }

    QString _statusText(bool online) const
    {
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
        palette.setColor(QPalette::WindowText, online ? theme::success : theme::mutedText);
        _status->setPalette(palette);
        _dot->setColour(online ? theme::successDot : theme::offlineDot);
        _menuButton->setVisible(_hovered || _menuOpen || _selected);
        update();
    }

    void _showContextMenu()
    {
        _menuOpen = true;
        _refresh();
        auto* menu = new _DeviceMenu(window());
        connect(menu, &_DeviceMenu::closed, this, [this](const QString& result) {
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
    }

    const Clock& _clock;
    PairedDevice _device;
    bool _selected = false;
    bool _hovered = false;
    bool _menuOpen = false;
    _Avatar* _avatar;
    ElidedLabel* _name;
    QLabel* _status;
    StatusDot* _dot;
    QToolButton* _menuButton;
};

DesktopSidebar::DesktopSidebar(const Clock& clock, QWidget* parent)
    : QWidget(parent)
    , _clock(clock)
    , _deviceArea(new QStackedWidget(this))
    , _emptyText(new QLabel(QStringLiteral("No devices paired yet"), this))
    , _deviceList(new QWidget)
    , _deviceRows(new QVBoxLayout(_deviceList))
{
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(fixedWidth);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, theme::sidebar);
    setPalette(background);

    const std::pair<DesktopNav, _NavItem*> navItems[] = {
        {DesktopNav::devices, new _NavItem(Icon::phone, QStringLiteral("Devices"), this)},
        {DesktopNav::pairNew, new _NavItem(Icon::qrCode, QStringLiteral("Pair New Device"), this)},
        {DesktopNav::settings, new _NavItem(Icon::gear, QStringLiteral("Settings"), this)},
        {DesktopNav::logs, new _NavItem(Icon::list, QStringLiteral("Log"), this)},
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
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("device_list"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(_deviceList);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(theme::scrollBarStyleSheet());
    _deviceList->setAutoFillBackground(false);
    _deviceArea->addWidget(_emptyText);
    _deviceArea->addWidget(scroll);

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
        connect(item, &_NavItem::clicked, this,
                [this, destination = destination] { emit navigate(destination); });
    }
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

    if (_deviceItems.size() != pairedDevices.size())
        _rebuildDeviceRows(pairedDevices.size());
    for (qsizetype i = 0; i < pairedDevices.size(); ++i) {
        const PairedDevice& device = pairedDevices.at(i);
        const bool selected = selectedNav == DesktopNav::devices && selectedDeviceId == device.id;
        _deviceItems.at(i)->setDevice(device, selected, accentColorAt(i));
    }
    _deviceArea->setCurrentIndex(pairedDevices.isEmpty() ? 0 : 1);
}

void DesktopSidebar::_rebuildDeviceRows(qsizetype count)
{
    // No row is on the call stack here: a row's choices reach the layout as dialogs that answer
    // later, and its menu belongs to the window, so it may outlive the row.
    qDeleteAll(_deviceItems);
    _deviceItems.clear();
    for (qsizetype i = 0; i < count; ++i) {
        auto* item = new _DeviceListItem(_clock, _deviceList);
        _deviceRows->insertWidget(static_cast<int>(i), item);
        _deviceItems.append(item);
        connect(item, &_DeviceListItem::tapped, this,
                [this, item] { emit selectDevice(item->device()); });
        connect(item, &_DeviceListItem::renameChosen, this,
                [this, item] { emit renameDevice(item->device()); });
        connect(item, &_DeviceListItem::deleteChosen, this,
                [this, item] { emit deleteDevice(item->device()); });
    }
}

} // namespace tessaril

#include "desktop_sidebar.moc"
