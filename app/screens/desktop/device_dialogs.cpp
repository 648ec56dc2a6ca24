#include "screens/desktop/device_dialogs.h"

#include "screens/desktop/desktop_theme.h"
#include "screens/desktop/icons.h"
#include "screens/desktop/keyboard_navigation.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaril {

namespace {

const QString renameTitle = QStringLiteral("Rename Device");
const QString removeTitle = QStringLiteral("Remove Device");

QPushButton* button(const QString& text, theme::ButtonKind kind, QWidget* parent)
{
    auto* result = new QPushButton(text, parent);
    result->setStyleSheet(theme::buttonStyleSheet(kind));
    result->setFont(theme::font(theme::TextStyle::body));
    result->setCursor(Qt::PointingHandCursor);
    // Return in the dialog goes to its default button, except on a button that has the
    // keyboard: that one is pressed, as Space would.
    result->setAutoDefault(false);
    keyboard::pressOnReturn(result);
    return result;
}

// A dialog window with the program's light look: the title repeated as a heading inside, for
// window managers that show no title bar, then `content`, then the buttons at the right.
QDialog* newDialog(QWidget* parent, const QString& objectName, const QString& title,
                   QWidget* content, QPushButton* cancel, QPushButton* confirm)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPalette palette = theme::lightPalette();
    palette.setColor(QPalette::Window, theme::surface);
    dialog->setPalette(palette);
    dialog->setMinimumWidth(400);

    auto* heading = new QLabel(title, dialog);
    theme::style(heading, theme::TextStyle::title);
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
    field->setPlaceholderText(QStringLiteral("Device name"));
    field->setStyleSheet(theme::lineEditStyleSheet());
    field->setFont(theme::font(theme::TextStyle::body));
    field->selectAll();
    auto* cancel = button(QStringLiteral("Cancel"), theme::ButtonKind::secondary, nullptr);
    auto* save = button(QStringLiteral("Save"), theme::ButtonKind::primary, nullptr);
    // Return in the field presses the default button.
    save->setDefault(true);

    QDialog* dialog = newDialog(parent, QStringLiteral("rename_device_dialog"), renameTitle, field,
                                cancel, save);
    QObject::connect(dialog, &QDialog::accepted, dialog,
                     [field, onSave = std::move(onSave)] { onSave(field->text()); });
    dialog->open();
    field->setFocus(Qt::OtherFocusReason);
}

void confirmDeviceRemoval(QWidget* parent, const QString& deviceName,
                          std::function<void()> onRemove)
{
    auto* content = new QWidget;
    auto* icon = new QLabel(content);
    icon->setPixmap(iconPixmap(Icon::bin, 22, theme::danger, parent->devicePixelRatioF()));
    icon->setFixedSize(40, 40);
    icon->setAlignment(Qt::AlignCenter);
    icon->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 20px; }")
                            .arg(theme::dangerTint.name()));
    auto* message = new QLabel(
        QStringLiteral("Remove %1? This device will need to re-pair.").arg(deviceName), content);
    message->setObjectName(QStringLiteral("remove_device_message"));
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    theme::style(message, theme::TextStyle::body, theme::mutedText);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(message, 1);

    auto* cancel = button(QStringLiteral("Cancel"), theme::ButtonKind::secondary, nullptr);
    auto* remove = button(QStringLiteral("Remove"), theme::ButtonKind::destructive, nullptr);
    // Return keeps the phone: removing it is never the accidental choice.
    cancel->setDefault(true);

    QDialog* dialog = newDialog(parent, QStringLiteral("remove_device_dialog"), removeTitle,
                                content, cancel, remove);
    QObject::connect(dialog, &QDialog::accepted, dialog,
                     [onRemove = std::move(onRemove)] { onRemove(); });
    dialog->open();
}

} // namespace tessaril
