#pragma once

#include <QRect>
#include <QString>

class QAbstractButton;
class QAbstractItemView;
class QLabel;
class QModelIndex;
class QWidget;

namespace tessaril::accessibility {

// How the screens' own widgets show to assistive technology (screen readers, through AT-SPI on
// Linux). Qt describes its stock widgets itself; the hand-painted ones, and the plain widgets
// that play another part (a label that is a heading, a box that holds tabs), are described by
// the interfaces of this one place, which the widgets ask for with the calls below. Nothing here
// changes how anything looks or what the keyboard and the mouse do.
//
// The roles, as AT-SPI names them:
// - the sidebar's destinations and the device screen's tabs: "page tab" in a "page tab list",
//   the destination or tab shown being "selected", pressed as a click does;
// - an on/off switch: a "check box" with its "checked" state. Qt has no role of a switch, and its
//   AT-SPI bridge (Qt 6.4) tells a checkable button as a "push button", whose state screen
//   readers do not speak; a check box is the nearest that says on or off. Its "Toggle" clicks
//   it, so that the switch's owner decides, as for a click;
// - a list of painted rows: a "list" of "list item"s named by their text and described by their
//   description (Qt::AccessibleDescriptionRole), each with the actions "Press" (what Return
//   does), "ShowMenu" (the row's menu) and "Toggle" (select it), and, where the row shows one,
//   its menu button as a named "push button";
// - a heading: "heading"; a picture that tells something (a QR code, a status dot): "image";
//   a statistic: one "label" that says both its name and its value; a transient message:
//   "notification", which screen readers speak as soon as it shows; a line between parts:
//   "separator", a box of parts: "panel" (rather than "frame", which names windows).

// Adds the factory of these interfaces to Qt's. The calls below make it; later calls do nothing.
void install();

void markHeading(QLabel* label);
// A picture that says something, under `name`.
void markImage(QWidget* widget, const QString& name);
// The box that holds a row of tabs (markTab).
void markTabList(QWidget* box);
// A checkable button that marks the shown page of a tab list.
void markTab(QAbstractButton* button);
// A checkable button that is a switch: it stays checked until clicked again.
void markSwitch(QAbstractButton* button);
// A widget read as one label: its accessible name, its parts unseen.
void markSummary(QWidget* widget);
// A message that screen readers speak when it shows: its accessible name, else its text.
void markNotification(QWidget* widget);
// A list view that inherits RowActions: its rows are described as above.
void markRows(QAbstractItemView* view);

// What a list view of painted rows lets assistive technology do with a row; the view inherits
// it, and its rows get the actions and the menu button described above.
class RowActions
{
public:
    virtual ~RowActions() = default;

    // What Return does on the row, with the keyboard put on it.
    virtual void activateRow(const QModelIndex& index) = 0;
    // Opens the row's menu, as the menu key does.
    virtual void openRowMenu(const QModelIndex& index) = 0;
    // The name of the row's menu button; empty where the rows show no button of their own.
    virtual QString menuButtonName(const QModelIndex& index) const;
    // Where that button is drawn, in the viewport's coordinates.
    virtual QRect menuButtonRect(const QModelIndex& index) const;
};

} // namespace tessaril::accessibility
