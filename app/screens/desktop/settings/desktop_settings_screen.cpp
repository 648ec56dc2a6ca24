#include "screens/desktop/settings/desktop_settings_screen.h"

#include "screens/desktop/device_dialogs.h"
#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/look/focus_ring.h"
#include "screens/desktop/look/icons.h"
#include "screens/desktop/settings/copy_texts_row.h"
#include "screens/desktop/settings/setting_rows.h"
#include "screens/desktop/settings/sort_folder_choice.h"
#include "screens/desktop/settings/toggle_switch.h"
#include "screens/desktop/widgets/accessibility.h"
#include "screens/desktop/widgets/keyboard_navigation.h"
#include "screens/desktop/widgets/passing_caption.h"
#include "screens/desktop/widgets/remove_old_phones_button.h"
#include "services/firewall_ports.h"
#include "services/log_service.h"
#include "text/home_path.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace tessaril {

namespace {

using setting_rows::errorLabel;
using setting_rows::noteLabel;
using setting_rows::settingRow;
using setting_rows::smallGreyLabel;

// The screen's fixed texts, translated where they are shown.
const char* const saveText = QT_TRANSLATE_NOOP("tessaril::DesktopSettingsScreen", "Save Settings");
const char* const savedText = QT_TRANSLATE_NOOP("tessaril::DesktopSettingsScreen", "Saved");
#ifdef Q_OS_MACOS
const char* const deviceNameHelp
    = QT_TRANSLATE_NOOP("tessaril::DesktopSettingsScreen",
                        "How this Mac appears on your iPhone. Applies to newly paired devices.");
#else
const char* const deviceNameHelp = QT_TRANSLATE_NOOP(
    "tessaril::DesktopSettingsScreen",
    "How this computer appears on your phone. Applies to newly paired devices.");
#endif

// Why a typed value was not stored, shown in red below its field.
const char* const portReason
    = QT_TRANSLATE_NOOP("tessaril::DesktopSettingsScreen", "Enter a port from 1 to 65535");
const char* const sizeReason
    = QT_TRANSLATE_NOOP("tessaril::DesktopSettingsScreen", "Enter a size of 0 MB or more");
const char* const sizeTooLargeReason
    = QT_TRANSLATE_NOOP("tessaril::DesktopSettingsScreen", "This size is too large");
const char* const folderMissingReason
    = QT_TRANSLATE_NOOP("tessaril::DesktopSettingsScreen", "This folder does not exist");
const char* const notAFolderReason
    = QT_TRANSLATE_NOOP("tessaril::DesktopSettingsScreen", "This is a file, not a folder");
const char* const folderReadOnlyReason
    = QT_TRANSLATE_NOOP("tessaril::DesktopSettingsScreen", "This folder cannot be written to");
const char* const notStoredReason = QT_TRANSLATE_NOOP("tessaril::DesktopSettingsScreen",
                                                      "This could not be saved; the log says why");

// The download folder's placeholder, naming the default folder.
const char* const defaultFolderHint
    = QT_TRANSLATE_NOOP("tessaril::DesktopSettingsScreen", "Leave empty for %1");

// Below the port field while the stored port is one the firewall profiles leave closed. The
// command has a line of its own, so that it is never broken where the note wraps.
QString firewallNote(int port)
{
    return DesktopSettingsScreen::tr("The firewall profiles open ports %1–%2 only. To let phones "
                                     "reach port %3 through ufw:\nsudo ufw allow %3/tcp")
        .arg(firewallPorts::first)
        .arg(firewallPorts::last)
        .arg(port);
}

constexpr int columnWidth = 560;

// The checks are those of what the server needs, on the text exactly as it will be stored.
QString portProblem(const QString& text)
{
    const std::optional<qint64> port = DesktopSettingsScreen::parseWholeNumber(text);
    return port && *port >= 1 && *port <= 65535 ? QString() : DesktopSettingsScreen::tr(portReason);
}

QString sizeProblem(const QString& text)
{
    if (const std::optional<qint64> size = DesktopSettingsScreen::parseWholeNumber(text))
        return *size < 0 ? DesktopSettingsScreen::tr(sizeReason) : QString();
    // Digits, but more than 64 bits can hold.
    static const QRegularExpression manyDigits(QStringLiteral("^\\+?[0-9]+$"));
    return manyDigits.match(text.trimmed()).hasMatch()
        ? DesktopSettingsScreen::tr(sizeTooLargeReason)
        : DesktopSettingsScreen::tr(sizeReason);
}

QString folderProblem(const QString& path)
{
    // Empty means the default folder, which stays a choice whatever its state.
    if (path.isEmpty())
        return {};
    const QFileInfo folder(path);
    if (!folder.exists())
        return DesktopSettingsScreen::tr(folderMissingReason);
    if (!folder.isDir())
        return DesktopSettingsScreen::tr(notAFolderReason);
    // Making a file in a folder takes the right to write to it and to enter it.
    if (!folder.isWritable() || !folder.isExecutable())
        return DesktopSettingsScreen::tr(folderReadOnlyReason);
    return {};
}

} // namespace

DesktopSettingsScreen::DesktopSettingsScreen(Settings& settings,
                                             std::function<QCoro::Task<void>()> resetPairing,
                                             MethodChannels& channels,
                                             const PairedDeviceRegistry& registry,
                                             const Clock& clock, QWidget* parent)
    : QWidget(parent)
    , _settings(settings)
    , _resetPairingHandle(std::move(resetPairing))
    , _channels(channels)
    , _deviceNameController(new QLineEdit(this))
    , _downloadPathController(new QLineEdit(this))
    , _portController(new QLineEdit(this))
    , _maxSizeController(new QLineEdit(this))
    , _deviceNameError(errorLabel(QStringLiteral("device_name_error"), this))
    , _downloadPathError(errorLabel(QStringLiteral("download_path_error"), this))
    , _portError(errorLabel(QStringLiteral("port_error"), this))
    , _maxSizeError(errorLabel(QStringLiteral("max_size_error"), this))
    , _portNote(noteLabel(QStringLiteral("port_note"), this))
    , _chooseFolderButton(new QPushButton(tr("Choose…"), this))
    , _sortChoice(new SortFolderChoice(settings, this))
    , _launchSwitch(new ToggleSwitch(this))
    , _copyTextsRow(new CopyTextsRow(settings, this))
    , _saveButton(new QPushButton(this))
    , _removeOldPhonesButton(new RemoveOldPhonesButton(registry, clock, this))
    , _oldPhonesCount(smallGreyLabel(
          RemoveOldPhonesButton::countText(_removeOldPhonesButton->oldCount()), this))
    , _resetButton(new QPushButton(tr("Reset Pairing"), this))
    , _resetError(new QLabel(this))
{
    focus_ring::install();
    setObjectName(QStringLiteral("settings_screen"));
    _deviceNameController->setObjectName(QStringLiteral("device_name_field"));
    _downloadPathController->setObjectName(QStringLiteral("download_path_field"));
    _portController->setObjectName(QStringLiteral("port_field"));
    _maxSizeController->setObjectName(QStringLiteral("max_size_field"));
    _launchSwitch->setObjectName(QStringLiteral("launch_at_login_switch"));
    _launchSwitch->setAccessibleName(tr("Launch at Login"));
    _saveButton->setObjectName(QStringLiteral("save_button"));
    for (QLineEdit* field :
         {_deviceNameController, _downloadPathController, _portController, _maxSizeController}) {
        theme::setStyleSheet(field, theme::lineEditStyleSheet());
        field->setFont(theme::font(theme::TextStyle::body));
    }
    _chooseFolderButton->setObjectName(QStringLiteral("choose_folder_button"));
    theme::setStyleSheet(_chooseFolderButton,
                         theme::buttonStyleSheet(theme::ButtonKind::secondary));
    _chooseFolderButton->setFont(theme::font(theme::TextStyle::body));
    _chooseFolderButton->setCursor(Qt::PointingHandCursor);
    keyboard::pressOnReturn(_chooseFolderButton);
    theme::setStyleSheet(_saveButton, theme::buttonStyleSheet(theme::ButtonKind::primary));
    _saveButton->setFont(theme::font(theme::TextStyle::body));
    keyboard::pressOnReturn(_saveButton);
    _resetButton->setObjectName(QStringLiteral("reset_pairing_button"));
    theme::setStyleSheet(_resetButton, theme::buttonStyleSheet(theme::ButtonKind::destructive));
    _resetButton->setFont(theme::font(theme::TextStyle::body));
    _resetButton->setCursor(Qt::PointingHandCursor);
    keyboard::pressOnReturn(_resetButton);
    _resetError->setObjectName(QStringLiteral("reset_pairing_error"));
    _resetError->setTextFormat(Qt::PlainText);
    _resetError->setWordWrap(true);
    theme::style(_resetError, theme::TextStyle::small, theme::danger);
    _resetError->hide();

    // The scroll area and its page are see-through: the window's own background shows, as on
    // every other screen.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    theme::setStyleSheet(scroll, theme::scrollBarStyleSheet());
    keyboard::keepFocusInView(scroll);
    auto* page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("settings_page"));
    scroll->setWidget(page);
    // After setWidget(), which turns the page's own background on.
    page->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* column = new QWidget(page);
    column->setMaximumWidth(columnWidth);
    auto* pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(32, 28, 32, 28);
    pageLayout->addWidget(column, 1, Qt::AlignTop);
    pageLayout->addStretch(0);

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    auto* title = new QLabel(tr("Settings"), column);
    title->setObjectName(QStringLiteral("settings_heading"));
    accessibility::markHeading(title);
    theme::style(title, theme::TextStyle::heading, theme::text);
    layout->addWidget(title);
    layout->addSpacing(4);

    layout->addWidget(_buildField(tr("Device Display Name"),
                                  {_deviceNameController, _deviceNameError}, tr(deviceNameHelp)));
    layout->addWidget(
        _buildField(tr("Download Folder"), _downloadPathField(), {},
                    tr(defaultFolderHint).arg(homeRelativePath(_settings.defaultDownloadFolder())),
                    false, _chooseFolderButton));
    auto* numbers = new QHBoxLayout;
    numbers->setSpacing(16);
    // Aligned to the top: a reason below one of them must not move the other.
    numbers->addWidget(_buildField(tr("Port"), _portField(), {}, {}, true), 1, Qt::AlignTop);
    numbers->addWidget(
        _buildField(tr("Max File Size (MB)"), {_maxSizeController, _maxSizeError}, {}, {}, true), 1,
        Qt::AlignTop);
    layout->addLayout(numbers);
    layout->addWidget(_sortChoice);
    layout->addWidget(theme::divider(Qt::Horizontal, column));
    layout->addLayout(
        settingRow(tr("Launch at Login"),
                   {smallGreyLabel(tr("Automatically start Tessaril when you log in"), column)},
                   _launchSwitch, column));
    layout->addWidget(_copyTextsRow);
    layout->addSpacing(8);
    auto* saveRow = new QHBoxLayout;
    saveRow->addStretch(1);
    _saveButton->setCursor(Qt::PointingHandCursor);
    _saveButton->setDefault(true);
    saveRow->addWidget(_saveButton);
    layout->addLayout(saveRow);

    layout->addWidget(theme::divider(Qt::Horizontal, column));
    _oldPhonesCount->setObjectName(QStringLiteral("old_phones_count"));
    layout->addLayout(
        settingRow(tr("Unused Phones"), {_oldPhonesCount}, _removeOldPhonesButton, column));
    layout->addLayout(
        settingRow(tr("Reset Pairing"),
                   {smallGreyLabel(tr("Every paired phone will need to scan the new code"), column),
                    _resetError},
                   _resetButton, column));
    layout->addStretch(1);

    // The button was made after the fields, but the keyboard meets it right after its field.
    setTabOrder(_downloadPathController, _chooseFolderButton);

    // Filled once, now; changes made elsewhere show the next time the screen is opened.
    _deviceNameController->setText(_settings.deviceName());
    _downloadPathController->setText(homeRelativePath(_settings.downloadPath()));
    _portController->setText(QString::number(_settings.port()));
    _maxSizeController->setText(QString::number(_settings.maxFileSizeMB()));
    _showPortNote();
    _redraw();

    // A reason stays only until its field is edited: it spoke of what was typed before. The
    // field is checked again at the next save.
    for (const Field& field :
         {Field {_deviceNameController, _deviceNameError}, _downloadPathField(), _portField(),
          Field {_maxSizeController, _maxSizeError}})
        connect(field.edit, &QLineEdit::textEdited, this, [field] { _showError(field, {}); });

    connect(_saveButton, &QPushButton::clicked, this, &DesktopSettingsScreen::_saveSettings);
    connect(_chooseFolderButton, &QPushButton::clicked, this,
            &DesktopSettingsScreen::_chooseFolder);
    connect(_resetButton, &QPushButton::clicked, this, [this] {
        confirmPairingReset(
            this, [this] { detach(QStringLiteral("Resetting the pairing"), _resetPairing()); });
    });
    connect(_removeOldPhonesButton, &QPushButton::clicked, this,
            &DesktopSettingsScreen::removeOldPhonesRequested);
    connect(_removeOldPhonesButton, &RemoveOldPhonesButton::counted, this,
            [this](qsizetype, qsizetype old) {
                _oldPhonesCount->setText(RemoveOldPhonesButton::countText(old));
            });
    connect(_launchSwitch, &QAbstractButton::clicked, this, [this] {
        detach(QStringLiteral("Switching launch at login"),
               _toggleLaunchAtStartup(!_launchAtStartup));
    });

    detach(QStringLiteral("Reading launch at login"), _loadLaunchAtStartup());
}

QWidget* DesktopSettingsScreen::_buildField(const QString& label, const Field& field,
                                            const QString& help, const QString& hint, bool isNumber,
                                            QWidget* beside)
{
    QLineEdit* edit = field.edit;
    auto* box = new QWidget(edit->parentWidget());
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* caption = new QLabel(label, box);
    theme::style(caption, theme::TextStyle::bodyStrong, theme::text);
    caption->setBuddy(edit);
    layout->addWidget(caption);
    edit->setParent(box);
    edit->setPlaceholderText(hint);
    // A hint for on-screen keyboards only: anything may still be typed.
    if (isNumber)
        edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    if (beside) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(edit, 1);
        beside->setParent(box);
        // As tall as the field beside it.
        beside->setSizePolicy(beside->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        row->addWidget(beside);
        layout->addLayout(row);
    } else {
        layout->addWidget(edit);
    }
    if (!help.isEmpty())
        layout->addWidget(smallGreyLabel(help, box));
    field.error->setParent(box);
    layout->addWidget(field.error);
    if (field.note) {
        field.note->setParent(box);
        layout->addWidget(field.note);
    }
    return box;
}

void DesktopSettingsScreen::_chooseFolder()
{
    const QString typed = expandHomePath(_downloadPathController->text());
    QString start = typed.isEmpty() ? _settings.defaultDownloadFolder() : typed;
    if (!QFileInfo(start).isDir())
        start = QDir::homePath();
    // Opened, not run: the window keeps its event loop (and the server its requests) meanwhile.
    auto* dialog = new QFileDialog(this, tr("Choose Download Folder"), start);
    dialog->setObjectName(QStringLiteral("download_folder_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // The folder goes into the field only: it is stored, and checked, with the others on save.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        _downloadPathController->setText(QDir::toNativeSeparators(homeRelativePath(folder)));
        _showError(_downloadPathField(), {});
        _downloadPathController->setFocus(Qt::OtherFocusReason);
    });
    dialog->open();
}

void DesktopSettingsScreen::keyPressEvent(QKeyEvent* event)
{
    // A field passes Return on after it is done with it; the switch does not take it at all.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && modifiers == Qt::NoModifier) {
        _saveSettings();
        return;
    }
    QWidget::keyPressEvent(event);
}

std::optional<qint64> DesktopSettingsScreen::parseWholeNumber(const QString& text)
{
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!wholeNumber.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 number = trimmed.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

QCoro::Task<void> DesktopSettingsScreen::_loadLaunchAtStartup()
{
    const Lifetime::Watch alive = _lifetime.watch();
    try {
        const MethodReply reply = co_await alive(
            _channels.invoke(launchAtStartup::channel, launchAtStartup::isEnabled));
        if (!reply.isSuccess())
            co_return;
        // No value, or anything but a bool, counts as off.
        const QVariant& value = reply.value();
        _launchAtStartup = value.typeId() == QMetaType::Bool && value.toBool();
        _redraw();
    } catch (const ObjectGone&) {
        throw;
    } catch (const std::exception&) {
        // The switch stays off; the user can still try to switch it.
    }
}

QCoro::Task<void> DesktopSettingsScreen::_toggleLaunchAtStartup(bool enabled)
{
    const Lifetime::Watch alive = _lifetime.watch();
    QVariantMap argument;
    argument.insert(launchAtStartup::enabledKey, enabled);
    try {
        const MethodReply reply = co_await alive(
            _channels.invoke(launchAtStartup::channel, launchAtStartup::setEnabled, argument));
        if (!reply.isSuccess())
            co_return;
        _launchAtStartup = enabled;
        _redraw();
    } catch (const ObjectGone&) {
        throw;
    } catch (const std::exception&) {
        // The switch keeps its position, which is what the system still does.
    }
}

void DesktopSettingsScreen::_saveSettings()
{
    const int portBefore = _settings.port();
    const QString name = _deviceNameController->text();
    // Stored in full: the server and the file manager do not know "~".
    const QString folder = expandHomePath(_downloadPathController->text());
    const QString portText = _portController->text();
    const QString sizeText = _maxSizeController->text();
    // Each field is stored on its own, so that one that is refused does not lose the others.
    bool allStored
        = _saveField({_deviceNameController, _deviceNameError}, QStringLiteral("display name"), {},
                     [this, name] { _settings.setDeviceName(name); });
    allStored
        &= _saveField(_downloadPathField(), QStringLiteral("download folder"),
                      folderProblem(folder), [this, folder] { _settings.setDownloadPath(folder); });
    const int port = int(parseWholeNumber(portText).value_or(0));
    const bool portStored = _saveField(_portField(), QStringLiteral("port"), portProblem(portText),
                                       [this, port] { _settings.setPort(port); });
    allStored &= portStored;
    _showPortNote();
    allStored &= _saveField(
        {_maxSizeController, _maxSizeError}, QStringLiteral("size limit"), sizeProblem(sizeText),
        [this, sizeText] { _settings.setMaxFileSizeMB(*parseWholeNumber(sizeText)); });
    allStored &= _sortChoice->save();

    _justSaved = allStored;
    _redraw();
    if (allStored) {
        whenCaptionPasses(
            this,
            [this] {
                _justSaved = false;
                _redraw();
            },
            passingCaption);
    }
    if (portStored && port != portBefore)
        emit portChanged(port);
}

bool DesktopSettingsScreen::_saveField(const Field& field, const QString& what,
                                       const QString& reason, const std::function<void()>& store)
{
    if (!reason.isEmpty()) {
        _showError(field, reason);
        return false;
    }
    try {
        store();
    } catch (const std::exception& failure) {
        LogService::instance().warn(QStringLiteral("app"),
                                    QStringLiteral("Could not save the ") + what
                                        + QStringLiteral(": ") + QString::fromUtf8(failure.what()));
        _showError(field, tr(notStoredReason));
        return false;
    }
    _showError(field, {});
    return true;
}

void DesktopSettingsScreen::_showError(const Field& field, const QString& reason)
{
    field.error->setText(reason);
    field.error->setVisible(!reason.isEmpty());
    _describe(field);
    if (field.edit->property("invalid").toBool() == !reason.isEmpty())
        return;
    field.edit->setProperty("invalid", !reason.isEmpty());
    // A style sheet reads a dynamic property only when the widget is polished again.
    field.edit->style()->unpolish(field.edit);
    field.edit->style()->polish(field.edit);
}

void DesktopSettingsScreen::_describe(const Field& field)
{
    QStringList said;
    for (const QLabel* label : {field.error, field.note}) {
        if (label && !label->isHidden())
            said << label->text();
    }
    field.edit->setAccessibleDescription(said.join(QLatin1Char('\n')));
}

void DesktopSettingsScreen::_showPortNote()
{
    // A port that cannot be listened on at all (a value stored by hand) has no command to give.
    const int port = _settings.port();
    const bool closed = port >= 1 && port <= 65535 && !firewallPorts::covers(port);
    _portNote->setText(closed ? firewallNote(port) : QString());
    _portNote->setVisible(closed);
    _describe(_portField());
}

QCoro::Task<void> DesktopSettingsScreen::_resetPairing()
{
    const Lifetime::Watch alive = _lifetime.watch();
    _resetButton->setEnabled(false);
    _resetError->hide();
    QString failure;
    // Not through the watch: the reset's own failure, which may come after the screen went, is
    // still logged; only this frame and the log are touched before alive() is checked.
    try {
        co_await _resetPairingHandle();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
        LogService::instance().warn(QStringLiteral("app"),
                                    QStringLiteral("Could not reset pairing: ") + failure);
    }
    if (!alive.alive())
        co_return;
    _resetButton->setEnabled(true);
    if (failure.isEmpty()) {
        emit pairingReset();
        co_return;
    }
    _resetError->setText(tr("Could not reset pairing: %1").arg(failure));
    _resetError->show();
}

void DesktopSettingsScreen::_redraw()
{
    _launchSwitch->setChecked(_launchAtStartup);
    _saveButton->setText(_justSaved ? tr(savedText) : tr(saveText));
    _saveButton->setIcon(_justSaved ? vectorIcon(Icon::check, theme::onAccent) : QIcon());
}

} // namespace tessaril
