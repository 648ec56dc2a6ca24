#pragma once

#include "screens/desktop/sidebar/device_list.h"
#include "screens/desktop/sidebar/device_list_model.h"
#include "support/screen_fixture.h"

#include <QApplication>
#include <QMenu>
#include <QTest>

namespace tessaril::test {

// The sidebar's phones as a person meets them: rows of the list view, found by the name they
// show, clicked, hovered and read where they are drawn.

// The visible list of phones under `root`, or null.
inline DeviceList* deviceList(const QWidget* root)
{
    return visible<DeviceList>(root, QStringLiteral("device_list"));
}

// The names the list shows, top to bottom.
inline QStringList listedDevices(const QWidget* root)
{
    QStringList names;
    if (const DeviceList* list = deviceList(root)) {
        for (int row = 0; row < list->model()->rowCount(); ++row)
            names << list->model()->index(row, 0).data().toString();
    }
    return names;
}

// The row of the phone called `name`, scrolled into view; invalid when it is not listed.
inline QModelIndex deviceRow(const QWidget* root, const QString& name)
{
    DeviceList* list = deviceList(root);
    if (!list)
        return {};
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        if (index.data().toString() == name) {
            list->scrollTo(index);
            return index;
        }
    }
    return {};
}

// The status line the row of `name` shows, or a text that says it is not listed.
inline QString statusOf(const QWidget* root, const QString& name)
{
    const QModelIndex row = deviceRow(root, name);
    return row.isValid() ? row.data(DeviceListModel::StatusTextRole).toString()
                         : QStringLiteral("<%1 not listed>").arg(name);
}

// Where a click on the row of `name` lands: over its name, left of the menu button.
inline QPoint rowPoint(const QWidget* root, const QString& name)
{
    const QModelIndex row = deviceRow(root, name);
    return deviceList(root)->nameRect(row).topLeft() + QPoint(16, 4);
}

// Moves the pointer over the row of `name`, as a person would before clicking it.
inline void hoverDevice(const QWidget* root, const QString& name)
{
    QVERIFY2(deviceRow(root, name).isValid(), qPrintable(name));
    QTest::mouseMove(deviceList(root)->viewport(), rowPoint(root, name));
}

inline void clickDevice(const QWidget* root, const QString& name)
{
    hoverDevice(root, name);
    QTest::mouseClick(deviceList(root)->viewport(), Qt::LeftButton, {}, rowPoint(root, name));
}

// Whether the row of `name` shows its "⋯" button.
inline bool showsMenuButton(const QWidget* root, const QString& name)
{
    const QModelIndex row = deviceRow(root, name);
    return row.isValid() && deviceList(root)->menuButtonShown(row);
}

// Takes the pointer off the list, as when it goes to the screen beside it. The offscreen
// platform does not always report the pointer leaving, after a pop-up menu has closed: the list
// is told so as well.
inline void movePointerOffTheList(const QWidget* root)
{
    if (DeviceList* list = deviceList(root)) {
        QTest::mouseMove(list->window(), list->window()->rect().bottomRight() - QPoint(4, 4));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(list->viewport(), &leave);
    }
}

// Opens the Rename / Delete menu of the row of `name` with the mouse, and returns it.
inline QMenu* openDeviceMenu(const QWidget* root, const QString& name)
{
    hoverDevice(root, name);
    DeviceList* list = deviceList(root);
    const QPoint button = list->menuButtonRect(deviceRow(root, name)).center();
    QTest::mouseMove(list->viewport(), button);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, button);
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

} // namespace tessaril::test
