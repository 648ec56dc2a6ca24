#include "screens/desktop/pairing/browser_card.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/look/focus_ring.h"
#include "screens/desktop/look/icons.h"
#include "screens/desktop/pairing/qr_card.h"
#include "screens/desktop/pairing/qr_slot.h"
#include "screens/desktop/pairing/step_item.h"
#include "screens/desktop/widgets/accessibility.h"
#include "screens/desktop/widgets/choice_box.h"
#include "screens/desktop/widgets/keyboard_navigation.h"
#include "screens/desktop/widgets/toast.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

namespace tessaril {

using namespace std::chrono_literals;

namespace {

QrCard::Note noAddressNote()
{
    return {QStringLiteral("no_address_note"),
            BrowserCard::tr("This computer has no address on a local network"),
            BrowserCard::tr("Connect it to the same Wi-Fi or network as the phone.")};
}

} // namespace

BrowserCard::BrowserCard(const PairingPayload& payload, BrowserInvitations& invitations,
                         std::optional<int> listeningPort, QWidget* parent)
    : QWidget(parent)
    , _payload(payload)
    , _invitations(invitations)
    , _listeningPort(listeningPort)
    , _qrCard(new QrCard(this))
    , _addressRow(new QWidget(this))
    , _addressChoice(new ChoiceBox(_addressRow))
    , _linkRow(new QWidget(this))
    , _link(new QLineEdit(_linkRow))
    , _copyButton(new QPushButton(tr("Copy"), _linkRow))
{
    focus_ring::install();
    setObjectName(QStringLiteral("browser_card"));
    _qrCard->setObjectName(QStringLiteral("browser_qr_card"));
    accessibility::markImage(_qrCard, tr("Link code for the phone's browser"));

    const QList<QList<StepItem::Run>> steps = {
        StepItem::runsOf(
            tr("Scan the code with the phone's <b>camera</b>, or open the link below in its "
               "browser.")),
        StepItem::runsOf(
            tr("The first time, the phone warns that the connection is not private, because this "
               "computer made its own certificate: tap <b>\"Show Details\"</b> and <b>\"visit "
               "this website\"</b> (iPhone) or <b>\"Advanced\"</b> and <b>\"Proceed\"</b> "
               "(Android).")),
        StepItem::runsOf(tr("Pick the files to send. The browser then appears in the sidebar and "
                            "can send again without a code.")),
    };
    auto* stepColumn = new QVBoxLayout;
    stepColumn->setSpacing(20);
    for (qsizetype i = 0; i < steps.size(); ++i)
        stepColumn->addWidget(new StepItem(static_cast<int>(i + 1), steps.at(i), this));
    stepColumn->addStretch();

    auto* codeColumn = new QVBoxLayout;
    codeColumn->setSpacing(0);
    codeColumn->addWidget(new QrSlot(_qrCard, this));
    codeColumn->addStretch();

    auto* columns = new QHBoxLayout;
    columns->setSpacing(32);
    columns->addLayout(stepColumn, 3);
    columns->addLayout(codeColumn, 2);

    auto* addressLabel = new QLabel(tr("Address"), _addressRow);
    theme::style(addressLabel, theme::TextStyle::bodyStrong, theme::text);
    addressLabel->setBuddy(_addressChoice);
    _addressChoice->setObjectName(QStringLiteral("address_choice"));
    _addressChoice->setAccessibleName(tr("Address"));
    _addressChoice->setFont(theme::font(theme::TextStyle::body));
    _addressChoice->setCursor(Qt::PointingHandCursor);
    auto* addressLayout = new QHBoxLayout(_addressRow);
    addressLayout->setContentsMargins(0, 0, 0, 0);
    addressLayout->setSpacing(10);
    addressLayout->addWidget(addressLabel);
    addressLayout->addWidget(_addressChoice);
    addressLayout->addStretch();

    _link->setObjectName(QStringLiteral("browser_link"));
    _link->setAccessibleName(tr("Link"));
    _link->setReadOnly(true);
    theme::setStyleSheet(_link, theme::lineEditStyleSheet());
    _link->setFont(theme::monospaceFont(theme::font(theme::TextStyle::body)));
    _copyButton->setObjectName(QStringLiteral("copy_link_button"));
    _copyButton->setIcon(vectorIcon(Icon::copy, theme::text));
    theme::setStyleSheet(_copyButton, theme::buttonStyleSheet(theme::ButtonKind::secondary));
    _copyButton->setFont(theme::font(theme::TextStyle::body));
    _copyButton->setCursor(Qt::PointingHandCursor);
    keyboard::pressOnReturn(_copyButton);
    auto* linkLayout = new QHBoxLayout(_linkRow);
    linkLayout->setContentsMargins(0, 0, 0, 0);
    linkLayout->setSpacing(8);
    linkLayout->addWidget(_link, 1);
    linkLayout->addWidget(_copyButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(columns);
    layout->addSpacing(24);
    layout->addWidget(_addressRow);
    layout->addSpacing(12);
    layout->addWidget(_linkRow);
    layout->addStretch(1);

    connect(&_invitations, &BrowserInvitations::codeChanged, this, &BrowserCard::_redraw);
    connect(_addressChoice, &QComboBox::currentIndexChanged, this, [this](int index) {
        _chosenAddress = _addressChoice->itemText(index);
        _redraw();
    });
    connect(_copyButton, &QPushButton::clicked, this, &BrowserCard::_copyLink);
    _redraw();
}

BrowserCard::~BrowserCard()
{
    if (_opened)
        _invitations.close();
}

void BrowserCard::setListeningPort(std::optional<int> port)
{
    if (port == _listeningPort)
        return;
    _listeningPort = port;
    if (_opened)
        _loadAddresses();
    _redraw();
}

void BrowserCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (_opened)
        return;
    _opened = true;
    _loadAddresses();
    // A new code, announced to _redraw.
    _invitations.open();
}

void BrowserCard::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A minimised window still counts as shown: it is hidden only spontaneously.
    if (!_opened || isVisible())
        return;
    _opened = false;
    _invitations.close();
    _redraw();
}

void BrowserCard::_loadAddresses()
{
    try {
        const nlohmann::ordered_json reach
            = nlohmann::ordered_json::parse(_payload.generate(_listeningPort).toStdString());
        QStringList addresses;
        for (const nlohmann::ordered_json& address : reach.at("ips"))
            addresses << QString::fromStdString(address.get<std::string>());
        _port = reach.at("port").get<int>();
        _addresses = addresses;
    } catch (const std::exception&) {
        // The interfaces cannot be listed: the indicator stays, as on the app's card, which
        // logs why.
        _addresses.reset();
    }

    const QStringList addresses = _addresses.value_or(QStringList());
    if (!addresses.contains(_chosenAddress))
        _chosenAddress = addresses.value(0);
    const QSignalBlocker quiet(_addressChoice);
    _addressChoice->clear();
    _addressChoice->addItems(addresses);
    _addressChoice->setCurrentIndex(static_cast<int>(addresses.indexOf(_chosenAddress)));
}

void BrowserCard::_redraw()
{
    std::optional<QrCard::Note> note;
    if (!_listeningPort)
        note = QrCard::serverStoppedNote();
    else if (_addresses && _addresses->isEmpty())
        note = noAddressNote();
    _qrCard->setNote(note);

    const std::optional<QString> code = _invitations.current();
    const bool ready = !note && code && _addresses && !_chosenAddress.isEmpty();
    const QString link = ready ? QStringLiteral("https://") + _chosenAddress + QLatin1Char(':')
            + QString::number(_port) + QStringLiteral("/#") + *code
                               : QString();
    if (ready)
        _qrCard->setPayload(link.toUtf8());
    else
        _qrCard->clearPayload();
    _link->setText(link);
    // The start of the link, where the address is, rather than the end of the code.
    _link->setCursorPosition(0);
    _linkRow->setVisible(ready);
    _addressRow->setVisible(!note && _addresses && _addresses->size() > 1);
}

void BrowserCard::_copyLink()
{
    if (_link->text().isEmpty())
        return;
    QGuiApplication::clipboard()->setText(_link->text());
    Toast::showMessage(this, tr("Link copied"), 1s);
}

} // namespace tessaril
