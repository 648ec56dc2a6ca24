#pragma once

#include "models/paired_device.h"
#include "platform/clock.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;

namespace tessaril {

class TintedShape;
class ElidedLabel;
class Menu;
class StatusDot;

// One paired phone in the sidebar: avatar, name, online status and, while the row is hovered,
// selected or its menu is open, a button with the Rename / Delete menu. Status and dot are
// worked out from the clock each time the row is given its device. A phone's browser has a
// globe on its avatar in place of the phone.
//
// From the keyboard, Return or Space selects the phone as a click does, the menu key or
// Shift+F10 opens the menu, and the arrow keys ask the sidebar for the row above or below.
class DeviceListItem : public QWidget
{
    Q_OBJECT

public:
    DeviceListItem(const Clock& clock, QWidget* parent = nullptr);

    void setDevice(const PairedDevice& device, bool selected, const QColor& accentColor);
    // The clock has moved on: the status and dot as they are now.
    void refreshStatus();
    const PairedDevice& device() const { return _device; }
    void setReceiving(int files);

signals:
    void tapped();
    void renameChosen();
    void deleteChosen();
    // An arrow, Home or End key: `step` rows down (up when negative), or to the first or last.
    void stepRequested(int step);
    void endRequested(bool last);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The platform may also turn the menu key into a context-menu request; an open menu then
    // stays as it is.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool _isOnlineNow() const;
    QString _statusText(bool online) const;
    void _refresh();
    void _showContextMenu(bool byKeyboard);

    const Clock& _clock;
    PairedDevice _device;
    bool _selected = false;
    bool _hovered = false;
    bool _menuOpen = false;
    // Uploads from this phone in progress.
    int _receiving = 0;
    TintedShape* _avatar;
    ElidedLabel* _name;
    QLabel* _status;
    StatusDot* _dot;
    QToolButton* _menuButton;
    QPointer<Menu> _menu;
};

} // namespace tessaril
