#include "screens/desktop/device_dialogs.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/look/icons.h"
#include "screens/desktop/widgets/accessibility.h"
#include "screens/desktop/widgets/keyboard_navigation.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaril {

namespace {

QPushButton* button(const QString& text, theme::ButtonKind kind, QWidget* parent)
{
    auto* result = new QPushButton(text, parent);
    theme::setStyleSheet(result, theme::buttonStyleSheet(kind));
    result->setFont(theme::font(theme::TextStyle::body));
    result->setCursor(Qt::PointingHandCursor);
    // Return in the dialog goes to its default button, except on a button that has the
    // keyboard: that one is pressed, as Space would.
    result->setAutoDefault(false);
    keyboard::pressOnReturn(result);
    return result;
}

// A dialog window in the program's look: the title repeated as a heading inside, for
// window managers that show no title bar, then `content`, then the buttons at the right.
QDialog* newDialog(QWidget* parent, const QString& objectName, const QString& title,
                   QWidget* content, QPushButton* cancel, QPushButton* confirm)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    theme::setBackground(dialog, theme::surface);
    dialog->setMinimumWidth(400);

    auto* heading = new QLabel(title, dialog);
    theme::style(heading, theme::TextStyle::title);
    accessibility::markHeading(heading);
    content->setParent(dialog);
    cancel->setParent(dialog);
    confirm->setParent(dialog);

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(14);
    layout->addWidget(heading);
    layout->addWidget(content);
    layout->addSpacing(6);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);

    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    return dialog;
}

} // namespace

void askForDeviceName(QWidget* parent, const QString& currentName,
                      std::function<void(const QString& name)> onSave)
{
    auto* field = new QLineEdit(currentName);
    field->setObjectName(QStringLiteral("device_name_field"));
    field->setPlaceholderText(QCoreApplication::translate("DeviceDialogs", "Device name"));
    // Its only label is the hint, which a screen reader would not give as its name.
    field->setAccessibleName(field->placeholderText());
    theme::setStyleSheet(field, theme::lineEditStyleSheet());
    field->setFont(theme::font(theme::TextStyle::body));
    field->selectAll();
    auto* cancel = button(QCoreApplication::translate("DeviceDialogs", "Cancel"),
                          theme::ButtonKind::secondary, nullptr);
    auto* save = button(QCoreApplication::translate("DeviceDialogs", "Save"),
                        theme::ButtonKind::primary, nullptr);
    // Return in the field presses the default button.
    save->setDefault(true);

    QDialog* dialog = newDialog(parent, QStringLiteral("rename_device_dialog"),
                                QCoreApplication::translate("DeviceDialogs", "Rename Device"),
                                field, cancel, save);
    QObject::connect(dialog, &QDialog::accepted, dialog,
                     [field, onSave = std::move(onSave)] { onSave(field->text()); });
    dialog->open();
    field->setFocus(Qt::OtherFocusReason);
}

namespace {

// A question whose "yes" cannot be undone: the danger-tinted `icon`, `message`, and Cancel as the
// default button, so that Return never makes the choice by accident.
void confirmDestructive(QWidget* parent, const QString& objectName, const QString& title, Icon icon,
                        const QString& message, const QString& confirmText,
                        std::function<void()> onConfirm)
{
    auto* content = new QWidget;
    auto* iconLabel = new QLabel(content);
    setIconPixmap(iconLabel, icon, 22, theme::danger);
    iconLabel->setFixedSize(40, 40);
    iconLabel->setAlignment(Qt::AlignCenter);
    theme::setStyleSheet(iconLabel, theme::circleStyleSheet(40, theme::dangerTint));
    auto* messageLabel = new QLabel(message, content);
    messageLabel->setObjectName(objectName + QStringLiteral("_message"));
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setWordWrap(true);
    theme::style(messageLabel, theme::TextStyle::body, theme::mutedText);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(iconLabel, 0, Qt::AlignTop);
    row->addWidget(messageLabel, 1);

    auto* cancel = button(QCoreApplication::translate("DeviceDialogs", "Cancel"),
                          theme::ButtonKind::secondary, nullptr);
    auto* confirm = button(confirmText, theme::ButtonKind::destructive, nullptr);
    cancel->setDefault(true);

    QDialog* dialog = newDialog(parent, objectName, title, content, cancel, confirm);
    QObject::connect(dialog, &QDialog::accepted, dialog,
                     [onConfirm = std::move(onConfirm)] { onConfirm(); });
    dialog->open();
}

} // namespace

void confirmDeviceRemoval(QWidget* parent, const QString& deviceName,
                          std::function<void()> onRemove)
{
    confirmDestructive(
        parent, QStringLiteral("remove_device_dialog"),
        QCoreApplication::translate("DeviceDialogs", "Remove Device"), Icon::bin,
        QCoreApplication::translate("DeviceDialogs", "Remove %1? This device will need to re-pair.")
            .arg(deviceName),
        QCoreApplication::translate("DeviceDialogs", "Remove"), std::move(onRemove));
}

void confirmOldPhonesRemoval(QWidget* parent, qsizetype count, std::function<void()> onRemove)
{
    // Asked only while at least one phone is old enough.
    const int phones = static_cast<int>(count);
    const QString message = QCoreApplication::translate(
        "DeviceDialogs",
        "%n phones have not connected for 30 days. They will need to pair again to send files.",
        nullptr, phones);
    const QString confirm
        = QCoreApplication::translate("DeviceDialogs", "Remove %n Phones", nullptr, phones);
    confirmDestructive(
        parent, QStringLiteral("remove_old_phones_dialog"),
        QCoreApplication::translate("DeviceDialogs", "Remove Phones Not Seen for 30 Days?"),
        Icon::bin, message, confirm, std::move(onRemove));
}

void confirmPairingReset(QWidget* parent, std::function<void()> onReset)
{
    confirmDestructive(
        parent, QStringLiteral("reset_pairing_dialog"),
        QCoreApplication::translate("DeviceDialogs", "Reset Pairing"), Icon::qrCode,
        QCoreApplication::translate("DeviceDialogs",
                                    "Make a new pairing code? Every paired phone is removed "
                                    "and will need to scan the new code to send files again."),
        QCoreApplication::translate("DeviceDialogs", "Reset"), std::move(onReset));
}

} // namespace tessaril
