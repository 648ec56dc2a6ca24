#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

class QWidget;

namespace tessaril {

// The questions the screens ask about paired phones. Both open a modal dialog over
// `parent`'s window and return at once; the dialog belongs to `parent`, so an answer never
// reaches a screen that is gone.

// "Rename Device": a field filled with `currentName`. `onSave` gets the field's text, exactly as
// typed, when the user saves (the "Save" button or Return); Cancel or closing gives nothing.
void askForDeviceName(QWidget* parent, const QString& currentName,
                      std::function<void(const QString& name)> onSave);

// "Remove Device": `onRemove` runs only when the user chooses "Remove".
void confirmDeviceRemoval(QWidget* parent, const QString& deviceName,
                          std::function<void()> onRemove);

// "Remove Phones Not Seen for 30 Days?", naming how many (`count`, at least one): `onRemove`
// runs only when the user chooses "Remove {count} Phones".
void confirmOldPhonesRemoval(QWidget* parent, qsizetype count, std::function<void()> onRemove);

// "Reset Pairing": `onReset` runs only when the user chooses "Reset".
void confirmPairingReset(QWidget* parent, std::function<void()> onReset);

} // namespace tessaril
