#include "screens/desktop/pairing/pair_new_device_view.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/look/focus_ring.h"
#include "screens/desktop/look/icons.h"
#include "screens/desktop/pairing/browser_card.h"
#include "screens/desktop/pairing/qr_card.h"
#include "screens/desktop/pairing/qr_slot.h"
#include "screens/desktop/pairing/step_item.h"
#include "screens/desktop/widgets/accessibility.h"
#include "screens/desktop/widgets/keyboard_navigation.h"
#include "screens/desktop/widgets/remove_old_phones_button.h"
#include "screens/desktop/widgets/status_dot.h"
#include "screens/desktop/widgets/tinted_shape.h"
#include "services/log_service.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace tessaril {

namespace {

QString readyText()
{
    return PairNewDeviceView::tr("Ready to pair · Local network only");
}
QString notRunningText()
{
    return PairNewDeviceView::tr("Server not running");
}
QString appSubtitle()
{
    return PairNewDeviceView::tr(
        "Scan the QR code with Tessaril on your phone to connect instantly");
}
QString browserSubtitle()
{
    return PairNewDeviceView::tr(
        "Scan the QR code with the phone's camera to send files from its browser");
}
QString toBrowserText()
{
    return PairNewDeviceView::tr("No app? Send from the phone's browser");
}
QString toAppText()
{
    return PairNewDeviceView::tr("Use the Tessaril app instead");
}
QString listFullText()
{
    return PairNewDeviceView::tr("The list of paired devices is full (%1). Remove phones you no "
                                 "longer use to pair a new one.");
}

} // namespace

PairNewDeviceView::PairNewDeviceView(const PairingPayload& payload, BrowserInvitations& invitations,
                                     const PairedDeviceRegistry& registry, const Clock& clock,
                                     std::optional<int> listeningPort, QWidget* parent)
    : QWidget(parent)
    , _pairingPayload(payload)
    , _listeningPort(listeningPort)
    , _subtitle(new QLabel(appSubtitle()))
    , _switch(new QPushButton)
    , _appCard(new QWidget)
    , _browserCard(new BrowserCard(payload, invitations, listeningPort))
    , _qrCard(new QrCard(this))
    , _status(new TintedShape(std::nullopt, this))
    , _statusDot(new StatusDot(theme::successDot, _status))
    , _statusText(new QLabel(_status))
    , _waiting(new QLabel(tr("Waiting for device to scan...")))
    , _footDot(new StatusDot(theme::successDot, this))
    , _footText(new QLabel(this))
    , _listFull(new QWidget)
    , _oldPhonesCount(new QLabel)
    , _removeOldPhonesButton(new RemoveOldPhonesButton(registry, clock))
{
    focus_ring::install();
    setObjectName(QStringLiteral("pair_new_device_view"));

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("pair_page"));
    auto* heading = new QLabel(page);
    theme::follow(heading, [heading] {
        heading->setText(tr("Pair a <span style=\"color: %1\">New Device</span>")
                             .arg(theme::accentText().name()));
    });
    heading->setObjectName(QStringLiteral("pair_heading"));
    heading->setTextFormat(Qt::RichText);
    accessibility::markHeading(heading);
    theme::style(heading, theme::TextStyle::heading, theme::text);
    _subtitle->setParent(page);
    _subtitle->setObjectName(QStringLiteral("pair_subtitle"));
    _subtitle->setWordWrap(true);
    theme::style(_subtitle, theme::TextStyle::body, theme::mutedText);

    _switch->setParent(page);
    _switch->setObjectName(QStringLiteral("browser_switch"));
    theme::setStyleSheet(_switch, theme::buttonStyleSheet(theme::ButtonKind::link));
    _switch->setFont(theme::font(theme::TextStyle::bodyStrong));
    _switch->setIconSize(QSize(16, 16));
    _switch->setCursor(Qt::PointingHandCursor);
    keyboard::pressOnReturn(_switch);

    _appCard->setParent(page);
    _appCard->setObjectName(QStringLiteral("app_card"));
    const QList<QList<StepItem::Run>> steps = {
        StepItem::runsOf(
            tr("Install <b>Tessaril</b> on your phone from the App Store or Play Store.")),
        StepItem::runsOf(tr("Open the app and tap <b>\"Scan QR Code\"</b> to begin pairing.")),
        StepItem::runsOf(tr("Point your camera at the QR code. Pairing completes in seconds.")),
        StepItem::runsOf(
            tr("Your device appears in the sidebar with its <b>real name</b> automatically.")),
    };
    auto* stepColumn = new QVBoxLayout;
    stepColumn->setSpacing(20);
    for (qsizetype i = 0; i < steps.size(); ++i)
        stepColumn->addWidget(new StepItem(static_cast<int>(i + 1), steps.at(i), _appCard));
    stepColumn->addStretch();

    accessibility::markImage(_qrCard, tr("Pairing code for the phone app"));
    _waiting->setParent(_appCard);
    _waiting->setObjectName(QStringLiteral("waiting_label"));
    _waiting->setWordWrap(true);
    _waiting->setAlignment(Qt::AlignCenter);
    theme::style(_waiting, theme::TextStyle::body, theme::mutedText);
    _statusText->setObjectName(QStringLiteral("listening_label"));
    _statusText->setFont(theme::font(theme::TextStyle::small));
    auto* statusLayout = new QHBoxLayout(_status);
    statusLayout->setContentsMargins(12, 4, 12, 4);
    statusLayout->setSpacing(7);
    statusLayout->addWidget(_statusDot);
    statusLayout->addWidget(_statusText);
    _status->setObjectName(QStringLiteral("listening_pill"));
    _status->setParent(_appCard);

    auto* codeColumn = new QVBoxLayout;
    codeColumn->setSpacing(0);
    codeColumn->addWidget(new QrSlot(_qrCard, _appCard));
    codeColumn->addSpacing(16);
    codeColumn->addWidget(_waiting);
    codeColumn->addSpacing(10);
    codeColumn->addWidget(_status, 0, Qt::AlignHCenter);
    codeColumn->addStretch();

    auto* columns = new QHBoxLayout(_appCard);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(32);
    columns->addLayout(stepColumn, 3);
    columns->addLayout(codeColumn, 2);

    _browserCard->setParent(page);
    _browserCard->hide();

    // Above the codes, which phones already listed may still use to pair again.
    _listFull->setParent(page);
    _listFull->setObjectName(QStringLiteral("list_full"));
    auto* notice = new QFrame(_listFull);
    notice->setObjectName(QStringLiteral("list_full_notice"));
    theme::setStyleSheet(notice, [] {
        return QStringLiteral("#list_full_notice { background: %1; border: 1px solid %2;"
                              " border-radius: 10px; }")
            .arg(theme::accentTint().name(), theme::border().name());
    });
    auto* fullText = new QLabel(listFullText().arg(PairedDeviceRegistry::capacity), notice);
    fullText->setObjectName(QStringLiteral("list_full_text"));
    fullText->setWordWrap(true);
    theme::style(fullText, theme::TextStyle::bodyStrong, theme::text);
    _oldPhonesCount->setParent(notice);
    _oldPhonesCount->setObjectName(QStringLiteral("old_phones_count"));
    _oldPhonesCount->setWordWrap(true);
    theme::style(_oldPhonesCount, theme::TextStyle::small, theme::mutedText);
    _removeOldPhonesButton->setParent(notice);
    auto* noticeLayout = new QVBoxLayout(notice);
    noticeLayout->setContentsMargins(16, 12, 16, 14);
    noticeLayout->setSpacing(6);
    noticeLayout->addWidget(fullText);
    noticeLayout->addWidget(_oldPhonesCount);
    noticeLayout->addSpacing(4);
    noticeLayout->addWidget(_removeOldPhonesButton, 0, Qt::AlignLeft);
    auto* listFullLayout = new QVBoxLayout(_listFull);
    listFullLayout->setContentsMargins(0, 0, 0, 18);
    listFullLayout->addWidget(notice);

    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(36, 30, 36, 24);
    pageLayout->setSpacing(0);
    pageLayout->addWidget(heading);
    pageLayout->addSpacing(6);
    pageLayout->addWidget(_subtitle);
    pageLayout->addSpacing(8);
    pageLayout->addWidget(_switch, 0, Qt::AlignLeft);
    pageLayout->addSpacing(22);
    pageLayout->addWidget(_listFull);
    pageLayout->addWidget(_appCard, 1);
    pageLayout->addWidget(_browserCard, 1);

    auto* scroll = new QScrollArea(this);
    _scroll = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page's controls take the keyboard, not the area around them.
    scroll->setFocusPolicy(Qt::NoFocus);
    keyboard::keepFocusInView(scroll);
    scroll->setWidget(page);
    scroll->viewport()->setAutoFillBackground(false);
    theme::setStyleSheet(scroll, theme::scrollBarStyleSheet());
    page->setAutoFillBackground(false);

    auto* foot = new QHBoxLayout;
    foot->setContentsMargins(28, 9, 28, 9);
    foot->setSpacing(8);
    _footText->setObjectName(QStringLiteral("pair_foot"));
    theme::style(_footText, theme::TextStyle::small, theme::mutedText);
    _footDot->setObjectName(QStringLiteral("pair_foot_dot"));
    foot->addStretch();
    foot->addWidget(_footDot);
    foot->addWidget(_footText);
    foot->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(scroll, 1);
    layout->addWidget(theme::divider(Qt::Horizontal, this));
    layout->addLayout(foot);

    connect(_switch, &QPushButton::clicked, this,
            [this] { _showBrowserCard(!_browserCard->isVisibleTo(this)); });
    // The page's widgets were made before their parents: the notice's button comes after the
    // switch above it.
    setTabOrder(_switch, _removeOldPhonesButton);

    connect(_removeOldPhonesButton, &QPushButton::clicked, this,
            &PairNewDeviceView::removeOldPhonesRequested);
    connect(_removeOldPhonesButton, &RemoveOldPhonesButton::counted, this,
            &PairNewDeviceView::_showListFull);
    _showBrowserCard(false);
    _showListFull(_removeOldPhonesButton->pairedCount(), _removeOldPhonesButton->oldCount());
    _redrawStatus();
}

void PairNewDeviceView::setListeningPort(std::optional<int> port)
{
    _listeningPort = port;
    _browserCard->setListeningPort(port);
    _redrawStatus();
}

void PairNewDeviceView::startOver()
{
    _showBrowserCard(false);
    _scroll->verticalScrollBar()->setValue(0);
    if (_payloadRequested) {
        _payloadRequested = false;
        _redrawStatus();
    }
}

void PairNewDeviceView::_loadQRData()
{
    try {
        _payload = _pairingPayload.generate(_listeningPort);
    } catch (const std::exception& failure) {
        // The indicator stays: there is nothing a phone could scan.
        LogService::instance().warn(QStringLiteral("net"),
                                    QStringLiteral("Could not build the pairing code: ")
                                        + QString::fromUtf8(failure.what()));
        return;
    }
    _qrCard->setPayload(_payload.toUtf8());
}

void PairNewDeviceView::_redrawStatus()
{
    const bool listening = _listeningPort.has_value();
    _statusDot->setColour(listening ? theme::successDot : theme::danger);
    _statusDot->setAccessibleName(listening ? tr("Server running") : tr("Server not running"));
    _statusText->setText(listening ? tr("Listening · Port %1").arg(*_listeningPort)
                                   : tr("Server not running"));
    _status->setFill(listening ? theme::successTint : theme::dangerTint);
    theme::setTextColour(_statusText, listening ? theme::success : theme::danger);

    _footDot->setColour(listening ? theme::successDot : theme::danger);
    _footDot->setAccessibleName(_statusDot->accessibleName());
    _footText->setText(listening ? readyText() : notRunningText());
    _waiting->setVisible(listening);
    _qrCard->setNote(listening ? std::nullopt : std::optional(QrCard::serverStoppedNote()));
    if (listening && !_payloadRequested) {
        _payloadRequested = true;
        // The indicator shows first; the payload follows on the next turn of the event loop,
        // and not at all when the screen is gone by then.
        QTimer::singleShot(0, this, &PairNewDeviceView::_loadQRData);
    }
}

void PairNewDeviceView::_showListFull(qsizetype paired, qsizetype old)
{
    _listFull->setVisible(paired >= PairedDeviceRegistry::capacity);
    _oldPhonesCount->setText(RemoveOldPhonesButton::countText(old));
}

void PairNewDeviceView::_showBrowserCard(bool shown)
{
    // The card going first ends its code before the other is shown.
    (shown ? _appCard : static_cast<QWidget*>(_browserCard))->hide();
    (shown ? static_cast<QWidget*>(_browserCard) : _appCard)->show();
    _subtitle->setText(shown ? browserSubtitle() : appSubtitle());
    _switch->setText(shown ? toAppText() : toBrowserText());
    _switch->setAccessibleName(_switch->text());
    _switch->setIcon(vectorIcon(shown ? Icon::phone : Icon::globe, theme::accentText));
}

} // namespace tessaril
