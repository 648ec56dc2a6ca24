#include "screens/desktop/desktop_settings_screen.h"

#include "screens/desktop/desktop_theme.h"
#include "screens/desktop/device_dialogs.h"
#include "screens/desktop/focus_ring.h"
#include "screens/desktop/icons.h"
#include "screens/desktop/keyboard_navigation.h"
#include "services/log_service.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <limits>

namespace tessaril {

namespace {

const QString saveText = QStringLiteral("Save Settings");
const QString savedText = QStringLiteral("Saved");
#ifdef Q_OS_MACOS
const QString deviceNameHelp
    = QStringLiteral("How this Mac appears on your iPhone. Applies to newly paired devices.");
#else
const QString deviceNameHelp
    = QStringLiteral("How this computer appears on your phone. Applies to newly paired devices.");
#endif

constexpr int savedForMs = 2000;
constexpr int columnWidth = 560;

// An on/off switch that never flips itself: a click only asks for the other position through
// clicked(), and the owner moves it with setChecked() once the change has really happened.
class ToggleSwitch final : public QAbstractButton
{
public:
    explicit ToggleSwitch(QWidget* parent)
        : QAbstractButton(parent)
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

    // Two pixels around the track are left for the focus ring.
    QSize sizeHint() const override { return {44, 26}; }

protected:
    // QAbstractButton calls this during a click, just before it emits clicked(). Left empty, it
    // keeps the old position while the signal still goes out, so a host that refuses leaves
    // nothing to move back.
    void nextCheckState() override { }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // At the hinted 44 by 26 pixels the track is 38 by 20 with fully round ends, and the knob
        // is 16 across. The knob's left edge is at 3 + 2 = 5 when off and at 41 - 2 - 16 = 23 when
        // on, which leaves the same two pixels beside it at both ends.
        const QRectF track = QRectF(rect()).adjusted(3, 3, -3, -3);
        QColor fill = isChecked() ? theme::accent : theme::strongBorder;
        if (!isEnabled())
            fill.setAlpha(110);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        const qreal knob = track.height() - 4;
        const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
        if (focus_ring::shows(this))
            focus_ring::paint(painter, QRectF(rect()), height() / 2.0);
    }
};

QLabel* smallGreyLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    theme::style(label, theme::TextStyle::small, theme::mutedText);
    label->setWordWrap(true);
    return label;
}

} // namespace

DesktopSettingsScreen::DesktopSettingsScreen(PairingService& pairingService,
                                             MethodChannels& channels, QWidget* parent)
    : QWidget(parent)
    , _pairingService(pairingService)
    , _channels(channels)
    , _deviceNameController(new QLineEdit(this))
    , _downloadPathController(new QLineEdit(this))
    , _portController(new QLineEdit(this))
    , _maxSizeController(new QLineEdit(this))
    , _launchSwitch(new ToggleSwitch(this))
    , _saveButton(new QPushButton(this))
    , _resetButton(new QPushButton(QStringLiteral("Reset Pairing"), this))
    , _resetError(new QLabel(this))
{
    focus_ring::install();
    setObjectName(QStringLiteral("settings_screen"));
    _deviceNameController->setObjectName(QStringLiteral("device_name_field"));
    _downloadPathController->setObjectName(QStringLiteral("download_path_field"));
    _portController->setObjectName(QStringLiteral("port_field"));
    _maxSizeController->setObjectName(QStringLiteral("max_size_field"));
    _launchSwitch->setObjectName(QStringLiteral("launch_at_login_switch"));
    _launchSwitch->setAccessibleName(QStringLiteral("Launch at Login"));
    _saveButton->setObjectName(QStringLiteral("save_button"));
    for (QLineEdit* field :
         {_deviceNameController, _downloadPathController, _portController, _maxSizeController}) {
        field->setStyleSheet(theme::lineEditStyleSheet());
        field->setFont(theme::font(theme::TextStyle::body));
    }
    _saveButton->setStyleSheet(theme::buttonStyleSheet(theme::ButtonKind::primary));
    _saveButton->setFont(theme::font(theme::TextStyle::body));
    keyboard::pressOnReturn(_saveButton);
    _resetButton->setObjectName(QStringLiteral("reset_pairing_button"));
    _resetButton->setStyleSheet(theme::buttonStyleSheet(theme::ButtonKind::destructive));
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
    scroll->setStyleSheet(theme::scrollBarStyleSheet());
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
    auto* title = new QLabel(QStringLiteral("Settings"), column);
    title->setObjectName(QStringLiteral("settings_heading"));
    theme::style(title, theme::TextStyle::heading, theme::text);
    layout->addWidget(title);
    layout->addSpacing(4);

    layout->addWidget(
        _buildField(QStringLiteral("Device Display Name"), _deviceNameController, deviceNameHelp));
    layout->addWidget(_buildField(QStringLiteral("Download Folder"), _downloadPathController, {},
                                  QStringLiteral("Leave empty for ~/Downloads")));
    auto* numbers = new QHBoxLayout;
    numbers->setSpacing(16);
    numbers->addWidget(_buildField(QStringLiteral("Port"), _portController, {}, {}, true), 1);
    numbers->addWidget(
        _buildField(QStringLiteral("Max File Size (MB)"), _maxSizeController, {}, {}, true), 1);
    layout->addLayout(numbers);

    layout->addWidget(theme::divider(Qt::Horizontal, column));

    auto* launchRow = new QHBoxLayout;
    auto* launchText = new QVBoxLayout;
    launchText->setSpacing(2);
    auto* launchTitle = new QLabel(QStringLiteral("Launch at Login"), column);
    theme::style(launchTitle, theme::TextStyle::bodyStrong, theme::text);
    launchTitle->setBuddy(_launchSwitch);
    launchText->addWidget(launchTitle);
    launchText->addWidget(
        smallGreyLabel(QStringLiteral("Automatically start Tessaril when you log in"), column));
    launchRow->addLayout(launchText, 1);
    launchRow->addWidget(_launchSwitch, 0, Qt::AlignVCenter);
    layout->addLayout(launchRow);

    layout->addSpacing(8);
    auto* saveRow = new QHBoxLayout;
    saveRow->addStretch(1);
    _saveButton->setCursor(Qt::PointingHandCursor);
    _saveButton->setDefault(true);
    saveRow->addWidget(_saveButton);
    layout->addLayout(saveRow);

    layout->addWidget(theme::divider(Qt::Horizontal, column));
    auto* resetRow = new QHBoxLayout;
    auto* resetText = new QVBoxLayout;
    resetText->setSpacing(2);
    auto* resetTitle = new QLabel(QStringLiteral("Reset Pairing"), column);
    theme::style(resetTitle, theme::TextStyle::bodyStrong, theme::text);
    resetText->addWidget(resetTitle);
    resetText->addWidget(smallGreyLabel(
        QStringLiteral("Every paired phone will need to scan the new code"), column));
    _resetError->setParent(column);
    resetText->addWidget(_resetError);
    resetRow->addLayout(resetText, 1);
    resetRow->addWidget(_resetButton, 0, Qt::AlignVCenter);
    layout->addLayout(resetRow);
    layout->addStretch(1);

    // Filled once, now; changes made elsewhere show the next time the screen is opened.
    _deviceNameController->setText(_pairingService.deviceName());
    _downloadPathController->setText(_pairingService.downloadPath());
    _portController->setText(QString::number(_pairingService.port()));
    _maxSizeController->setText(QString::number(_pairingService.maxFileSizeMB()));
    _redraw();

    connect(_saveButton, &QPushButton::clicked, this, &DesktopSettingsScreen::_saveSettings);
    connect(_resetButton, &QPushButton::clicked, this,
            [this] { confirmPairingReset(this, [this] { _resetPairing(); }); });
    connect(_launchSwitch, &QAbstractButton::clicked, this,
            [this] { _toggleLaunchAtStartup(!_launchAtStartup); });

    _loadLaunchAtStartup();
}

QWidget* DesktopSettingsScreen::_buildField(const QString& label, QLineEdit* field,
                                            const QString& help, const QString& hint, bool isNumber)
{
    auto* box = new QWidget(field->parentWidget());
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* caption = new QLabel(label, box);
    theme::style(caption, theme::TextStyle::bodyStrong, theme::text);
    caption->setBuddy(field);
    layout->addWidget(caption);
    field->setParent(box);
    field->setPlaceholderText(hint);
    // A hint for on-screen keyboards only: anything may still be typed.
    if (isNumber)
        field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    layout->addWidget(field);
    if (!help.isEmpty())
        layout->addWidget(smallGreyLabel(help, box));
    return box;
}

void DesktopSettingsScreen::keyPressEvent(QKeyEvent* event)
{
    // A field passes Return on after it is done with it; the switch does not take it at all.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Masking the keypad flag lets the number pad's Enter save too; Return with Shift or Ctrl goes
    // to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && modifiers == Qt::NoModifier) {
        _saveSettings();
        return;
    }
    QWidget::keyPressEvent(event);
}

std::optional<qint64> DesktopSettingsScreen::parseWholeNumber(const QString& text)
{
    // Decides the form of the number alone: " +42 " gives 42 after trimming, while an empty text,
    // "4 2", "1e3" or digits of other scripts give no value.
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!wholeNumber.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    // After the pattern only the size can still fail: 9223372036854775807 is the largest number
    // taken, and one more gives no value.
    const qint64 number = trimmed.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

QCoro::Task<void> DesktopSettingsScreen::_loadLaunchAtStartup()
{
    // Taken before the wait, since the screen may be closed and freed while the host works. After
    // the wait it is tested first, ahead of every use of a member.
    QPointer<DesktopSettingsScreen> self(this);
    MethodChannels& channels = _channels;
    try {
        const MethodReply reply
            = co_await channels.invoke(launchAtStartup::channel, launchAtStartup::isEnabled);
        if (!self || !reply.isSuccess())
            co_return;
        // No value, or anything but a bool, counts as off.
        const QVariant& value = reply.value();
        _launchAtStartup = value.typeId() == QMetaType::Bool && value.toBool();
        _redraw();
    } catch (const std::exception&) {
        // The switch stays off; the user can still try to switch it.
    }
}

// Sends the wanted position to the host and takes it over only after a successful reply. A refusal
// or an exception leaves _launchAtStartup as it was, so the next click asks for the same position
// again.
QCoro::Task<void> DesktopSettingsScreen::_toggleLaunchAtStartup(bool enabled)
{
    QPointer<DesktopSettingsScreen> self(this);
    MethodChannels& channels = _channels;
    QVariantMap argument;
    argument.insert(launchAtStartup::enabledKey, enabled);
    try {
        const MethodReply reply = co_await channels.invoke(launchAtStartup::channel,
                                                           launchAtStartup::setEnabled, argument);
        if (!self || !reply.isSuccess())
            co_return;
        _launchAtStartup = enabled;
        _redraw();
    } catch (const std::exception&) {
        // The switch keeps its position, which is what the system still does.
    }
}

void DesktopSettingsScreen::_saveSettings()
{
    // Each write is tried on its own, so one that the store refuses does not lose the others.
    const auto write = [](const QString& what, const auto& store) {
        try {
            store();
        } catch (const std::exception& failure) {
            LogService::instance().warn(QStringLiteral("app"),
                                        QStringLiteral("Could not save the ") + what
                                            + QStringLiteral(": ")
                                            + QString::fromUtf8(failure.what()));
        }
    };
    write(QStringLiteral("display name"),
          [this] { _pairingService.setDeviceName(_deviceNameController->text()); });
    write(QStringLiteral("download folder"),
          [this] { _pairingService.setDownloadPath(_downloadPathController->text()); });
    const std::optional<qint64> port = parseWholeNumber(_portController->text());
    if (port && *port >= std::numeric_limits<int>::min()
        && *port <= std::numeric_limits<int>::max())
        write(QStringLiteral("port"), [this, port] { _pairingService.setPort(int(*port)); });
    if (const std::optional<qint64> size = parseWholeNumber(_maxSizeController->text()))
        write(QStringLiteral("size limit"),
              [this, size] { _pairingService.setMaxFileSizeMB(*size); });

    _justSaved = true;
    _redraw();
    // Every press starts its own delay and none is cancelled: the label returns two seconds
    // after the first of several quick presses. The screen is the timer's context, so a delay
    // that ends after the screen is gone does nothing.
    QTimer::singleShot(savedForMs, this, [this] {
        _justSaved = false;
        _redraw();
    });
}

// Waits for the service to make the new token and reports the end by pairingReset() or by the red
// error line. The button is disabled for the duration, so a second reset cannot be started from
// it.
QCoro::Task<void> DesktopSettingsScreen::_resetPairing()
{
    QPointer<DesktopSettingsScreen> self(this);
    PairingService& pairing = _pairingService;
    _resetButton->setEnabled(false);
    _resetError->hide();
    QString failure;
    try {
        co_await pairing.resetPairing();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
        // Logged before the test for the screen, so that a failure is on record even when the
        // screen has gone.
        LogService::instance().warn(QStringLiteral("app"),
                                    QStringLiteral("Could not reset pairing: ") + failure);
    }
    if (!self)
        co_return;
    _resetButton->setEnabled(true);
    if (failure.isEmpty()) {
        emit pairingReset();
        co_return;
    }
    _resetError->setText(QStringLiteral("Could not reset pairing: ") + failure);
    _resetError->show();
}

// Applies the two flags to the widgets. The switch is moved here and nowhere else; setChecked()
// emits toggled() but not clicked(), so this cannot start another request to the host.
void DesktopSettingsScreen::_redraw()
{
    _launchSwitch->setChecked(_launchAtStartup);
    _saveButton->setText(_justSaved ? savedText : saveText);
    _saveButton->setIcon(_justSaved ? vectorIcon(Icon::check, Qt::white) : QIcon());
}

} // namespace tessaril
