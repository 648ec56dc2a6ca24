#include "screens/desktop/sidebar/device_list_item.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/look/focus_ring.h"
#include "screens/desktop/look/icons.h"
#include "screens/desktop/widgets/elided_label.h"
#include "screens/desktop/widgets/menu.h"
#include "screens/desktop/widgets/status_dot.h"
#include "screens/desktop/widgets/time_texts.h"
#include "screens/desktop/widgets/tinted_shape.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaril {

namespace {

// The menu reaches this far to the left of the row's right edge, at least.
constexpr int menuWidth = 120;

} // namespace

DeviceListItem::DeviceListItem(const Clock& clock, QWidget* parent)
    : QWidget(parent)
    , _clock(clock)
    , _avatar(new TintedShape(9, this))
    , _name(new ElidedLabel(this))
    , _status(new QLabel(this))
    , _dot(new StatusDot(theme::offlineDot, this))
    , _menuButton(new QToolButton(this))
{
    _avatar->setObjectName(QStringLiteral("device_avatar"));
    _avatar->setFixedSize(34, 34);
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

    connect(_menuButton, &QToolButton::clicked, this, [this] { _showContextMenu(false); });
}

void DeviceListItem::setDevice(const PairedDevice& device, bool selected, const QColor& accentColor)
{
    _device = device;
    _selected = selected;
    _avatar->setFill(accentColor);
    _avatar->setIcon(device.isBrowser() ? Icon::globe : Icon::phone, Qt::white, 8);
    setAccessibleName(device.deviceName);
    _refresh();
}

void DeviceListItem::refreshStatus()
{
    _refresh();
}

void DeviceListItem::setReceiving(int files)
{
    if (files == _receiving)
        return;
    _receiving = files;
    _refresh();
}

void DeviceListItem::paintEvent(QPaintEvent*)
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

void DeviceListItem::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    _hovered = true;
    _refresh();
}

void DeviceListItem::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    _hovered = false;
    _refresh();
}

void DeviceListItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit tapped();
}

void DeviceListItem::keyPressEvent(QKeyEvent* event)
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
        _showContextMenu(true);
        return;
    case Qt::Key_F10:
        if (event->modifiers() != Qt::ShiftModifier)
            break;
        _showContextMenu(true);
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

void DeviceListItem::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() == QContextMenuEvent::Keyboard)
        _showContextMenu(true);
    else
        QWidget::contextMenuEvent(event);
}

bool DeviceListItem::_isOnlineNow() const
{
    return isOnlineNow(_device.lastSeen, _clock.now());
}

QString DeviceListItem::_statusText(bool online) const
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

void DeviceListItem::_refresh()
{
    const bool online = _isOnlineNow();
    _name->setText(_device.deviceName);
    _status->setText(_statusText(online));
    QPalette palette = _status->palette();
    palette.setColor(QPalette::WindowText,
                     _receiving > 0 ? theme::accent : (online ? theme::success : theme::mutedText));
    _status->setPalette(palette);
    _dot->setColour(online ? theme::successDot : theme::offlineDot);
    _menuButton->setVisible(_hovered || _menuOpen || _selected);
    update();
}

void DeviceListItem::_showContextMenu(bool byKeyboard)
{
    // A second request while the menu is open (the menu key seen twice) changes nothing.
    if (_menu)
        return;
    // The row's own: a row that goes takes its menu with it.
    auto* menu = new Menu(this);
    menu->setObjectName(QStringLiteral("device_menu"));
    menu->setMinimumWidth(menuWidth);
    QAction* rename = menu->addAction(QStringLiteral("Rename"));
    QAction* remove = menu->addDestructiveAction(QStringLiteral("Delete"));
    connect(menu, &QMenu::aboutToHide, this, [this] {
        _menuOpen = false;
        _refresh();
    });
    // Reported once the menu has closed and given the keyboard back, so that a dialog the
    // choice opens takes the keyboard from there.
    connect(rename, &QAction::triggered, this, &DeviceListItem::renameChosen, Qt::QueuedConnection);
    connect(remove, &QAction::triggered, this, &DeviceListItem::deleteChosen, Qt::QueuedConnection);

    _menu = menu;
    _menuOpen = true;
    _refresh();
    // At the row's top-right corner, reaching to the left.
    menu->popup(mapToGlobal(QPoint(width() - menu->sizeHint().width(), 0)));
    // From the keyboard, the first choice is marked at once, as in the files' menu.
    if (byKeyboard)
        menu->setActiveAction(rename);
}

} // namespace tessaril

#include "device_list_item.moc"
