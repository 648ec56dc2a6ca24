#include "screens/desktop/pairing/pair_new_device_view.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/widgets/busy_indicator.h"
#include "screens/desktop/widgets/card.h"
#include "screens/desktop/widgets/status_dot.h"
#include "screens/desktop/widgets/tinted_shape.h"
#include "services/log_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <qrencode.h>

namespace tessaril {

namespace {

const QString readyText = QStringLiteral("Ready to pair · Local network only");
const QString notRunningText = QStringLiteral("Server not running");
const QString stoppedTitle = QStringLiteral("Phones can't connect right now");
// The cause (the ports, the settings file, the keyring) and what to do are told by the banner
// at the top of the window.
const QString stoppedExplanation
    = QStringLiteral("Tessaril's receiving server is not running, so no phone can connect. The "
                     "message at the top of the window says why.");

// One run of a step's text, plain or bold.
struct Run
{
    QString text;
    bool bold = false;
};

QString html(const QList<Run>& runs)
{
    QString result;
    for (const Run& run : runs) {
        const QString escaped = run.text.toHtmlEscaped();
        result += run.bold ? QStringLiteral("<b>") + escaped + QStringLiteral("</b>") : escaped;
    }
    return result;
}

} // namespace

namespace detail {

// The square white card of the code: a progress indicator until the payload arrives, then the
// QR code (byte mode, level L, smallest version) filling the card inside a 24-pixel white quiet
// zone. When the payload cannot fit in any QR code the card stays empty. While no server runs,
// a code would lead a phone nowhere: the card says so instead, and grows if the words need it.
class QrCard : public Card
{
    Q_OBJECT

public:
    static constexpr int quietZone = 24;

    explicit QrCard(QWidget* parent)
        : Card(parent, 16)
        , _busy(new BusyIndicator(this))
        , _stopped(new QWidget(this))
    {
        setObjectName(QStringLiteral("qr_card"));
        _stopped->setObjectName(QStringLiteral("server_stopped_note"));
        auto* title = new QLabel(stoppedTitle, _stopped);
        title->setWordWrap(true);
        title->setAlignment(Qt::AlignHCenter);
        theme::style(title, theme::TextStyle::bodyStrong, theme::text);
        auto* explanation = new QLabel(stoppedExplanation, _stopped);
        explanation->setWordWrap(true);
        explanation->setAlignment(Qt::AlignHCenter);
        theme::style(explanation, theme::TextStyle::small, theme::mutedText);
        auto* note = new QVBoxLayout(_stopped);
        note->setContentsMargins(0, 0, 0, 0);
        note->setSpacing(8);
        note->addWidget(title);
        note->addWidget(explanation);
        _stopped->hide();

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(quietZone - 4, quietZone, quietZone - 4, quietZone);
        layout->addWidget(_busy, 0, Qt::AlignCenter);
        layout->addWidget(_stopped, 0, Qt::AlignVCenter);
    }

    // Shows the note about the stopped server in place of the code or the indicator.
    void setServerStopped(bool stopped)
    {
        if (stopped == _stopped->isVisibleTo(this))
            return;
        _stopped->setVisible(stopped);
        _busy->setVisible(!stopped && !_payloadSet);
        emit codeChanged();
        update();
    }

    bool serverStopped() const { return _stopped->isVisibleTo(this); }

    // The height the note needs at `width`.
    int noteHeight(int width) const { return layout()->totalHeightForWidth(width); }

    void setPayload(const QByteArray& utf8)
    {
        _payloadSet = true;
        _busy->hide();
        QRcode* code = QRcode_encodeData(static_cast<int>(utf8.size()),
                                         reinterpret_cast<const unsigned char*>(utf8.constData()),
                                         0, QR_ECLEVEL_L);
        if (!code) {
            LogService::instance().warn(
                QStringLiteral("app"),
                QStringLiteral("The pairing code does not fit in a QR code"));
            update();
            return;
        }
        _width = code->width;
        _modules.resize(static_cast<qsizetype>(_width) * _width);
        for (qsizetype i = 0; i < _modules.size(); ++i)
            _modules[i] = (code->data[i] & 1) != 0;
        QRcode_free(code);
        emit codeChanged();
        update();
    }

    // The largest side up to `available` at which every module is the same whole number of
    // pixels, so the code is crisp.
    int fittedSide(int available) const
    {
        if (_width == 0)
            return available;
        const int module = qMax(1, (available - 2 * quietZone) / _width);
        return 2 * quietZone + module * _width;
    }

signals:
    void codeChanged();

protected:
    void paintEvent(QPaintEvent* event) override
    {
        Card::paintEvent(event);
        if (_width == 0 || serverStopped())
            return;
        QPainter painter(this);
        const int side = qMin(width(), height()) - 2 * quietZone;
        const QPoint origin((width() - side) / 2, (height() - side) / 2);
        // Module edges are rounded to whole pixels so that neighbours meet without a seam.
        const auto edge = [&](int index) {
            return qRound(qreal(index) * side / _width);
        };
        for (int y = 0; y < _width; ++y) {
            for (int x = 0; x < _width; ++x) {
                if (!_modules.at(static_cast<qsizetype>(y) * _width + x))
                    continue;
                painter.fillRect(
                    QRect(QPoint(origin.x() + edge(x), origin.y() + edge(y)),
                          QPoint(origin.x() + edge(x + 1) - 1, origin.y() + edge(y + 1) - 1)),
                    Qt::black);
            }
        }
    }

private:
    BusyIndicator* _busy;
    QWidget* _stopped;
    bool _payloadSet = false;
    int _width = 0;
    QList<bool> _modules;
};

// Holds the code's card square and as wide as the column allows within limits, at a side where
// every module has the same whole number of pixels. The card is placed by hand, so its size
// never feeds back into the column's width.
class QrSlot : public QWidget
{
    Q_OBJECT

public:
    static constexpr int smallest = 168;
    static constexpr int largest = 264;

    QrSlot(QrCard* card, QWidget* parent)
        : QWidget(parent)
        , _card(card)
    {
        card->setParent(this);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setMinimumWidth(smallest);
        setFixedHeight(largest);
        connect(card, &QrCard::codeChanged, this, &QrSlot::_place);
    }

    QSize sizeHint() const override { return {largest, largest}; }

protected:
    void resizeEvent(QResizeEvent*) override { _place(); }

private:
    void _place()
    {
        const int available = std::clamp(width(), smallest, largest);
        const int side = _card->fittedSide(available);
        const int height = _card->serverStopped() ? std::max(side, _card->noteHeight(side)) : side;
        if (this->height() != height)
            setFixedHeight(height);
        _card->setGeometry((width() - side) / 2, 0, side, height);
    }

    QrCard* _card;
};

// One numbered instruction: the number in a tinted circle, then the text.
class StepItem : public QWidget
{
    Q_OBJECT

public:
    StepItem(int number, const QList<Run>& runs, QWidget* parent)
        : QWidget(parent)
    {
        auto* badge = new QLabel(QString::number(number), this);
        badge->setFixedSize(28, 28);
        badge->setAlignment(Qt::AlignCenter);
        badge->setFont(theme::font(theme::TextStyle::bodyStrong));
        badge->setStyleSheet(theme::circleStyleSheet(28, theme::accentTint, theme::accent));
        auto* text = new QLabel(html(runs), this);
        text->setObjectName(QStringLiteral("step_text"));
        text->setTextFormat(Qt::RichText);
        text->setWordWrap(true);
        theme::style(text, theme::TextStyle::body, theme::text);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(14);
        layout->addWidget(badge, 0, Qt::AlignTop);
        layout->addWidget(text, 1);
    }
};

} // namespace detail

using detail::QrCard;
using detail::QrSlot;
using detail::StepItem;

PairNewDeviceView::PairNewDeviceView(const PairingPayload& payload,
                                     std::optional<int> listeningPort, QWidget* parent)
    : QWidget(parent)
    , _pairingPayload(payload)
    , _listeningPort(listeningPort)
    , _qrCard(new QrCard(this))
    , _status(new TintedShape(std::nullopt, this))
    , _statusDot(new StatusDot(theme::successDot, _status))
    , _statusText(new QLabel(_status))
    , _waiting(new QLabel(QStringLiteral("Waiting for device to scan...")))
    , _footDot(new StatusDot(theme::successDot, this))
    , _footText(new QLabel(this))
{
    setObjectName(QStringLiteral("pair_new_device_view"));

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("pair_page"));
    auto* heading = new QLabel(QStringLiteral("Pair a <span style=\"color: %1\">New Device</span>")
                                   .arg(theme::accent.name()),
                               page);
    heading->setObjectName(QStringLiteral("pair_heading"));
    heading->setTextFormat(Qt::RichText);
    theme::style(heading, theme::TextStyle::heading, theme::text);
    auto* subtitle = new QLabel(
        QStringLiteral("Scan the QR code with Tessaril on your phone to connect instantly"), page);
    subtitle->setWordWrap(true);
    theme::style(subtitle, theme::TextStyle::body, theme::mutedText);

    const QList<QList<Run>> steps = {
        {{QStringLiteral("Install ")},
         {QStringLiteral("Tessaril"), true},
         {QStringLiteral(" on your phone from the App Store or Play Store.")}},
        {{QStringLiteral("Open the app and tap ")},
         {QStringLiteral("\"Scan QR Code\""), true},
         {QStringLiteral(" to begin pairing.")}},
        {{QStringLiteral("Point your camera at the QR code. Pairing completes in seconds.")}},
        {{QStringLiteral("Your device appears in the sidebar with its ")},
         {QStringLiteral("real name"), true},
         {QStringLiteral(" automatically.")}},
    };
    auto* stepColumn = new QVBoxLayout;
    stepColumn->setSpacing(20);
    for (qsizetype i = 0; i < steps.size(); ++i)
        stepColumn->addWidget(new StepItem(static_cast<int>(i + 1), steps.at(i), page));
    stepColumn->addStretch();

    _waiting->setParent(page);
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
    _status->setParent(page);

    auto* codeColumn = new QVBoxLayout;
    codeColumn->setSpacing(0);
    codeColumn->addWidget(new QrSlot(_qrCard, page));
    codeColumn->addSpacing(16);
    codeColumn->addWidget(_waiting);
    codeColumn->addSpacing(10);
    codeColumn->addWidget(_status, 0, Qt::AlignHCenter);
    codeColumn->addStretch();

    auto* columns = new QHBoxLayout;
    columns->setSpacing(32);
    columns->addLayout(stepColumn, 3);
    columns->addLayout(codeColumn, 2);

    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(36, 30, 36, 24);
    pageLayout->setSpacing(0);
    pageLayout->addWidget(heading);
    pageLayout->addSpacing(6);
    pageLayout->addWidget(subtitle);
    pageLayout->addSpacing(30);
    pageLayout->addLayout(columns, 1);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The screen has nothing to act on, so it is no Tab stop.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(page);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(theme::scrollBarStyleSheet());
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

    _redrawStatus();
}

void PairNewDeviceView::setListeningPort(std::optional<int> port)
{
    _listeningPort = port;
    _redrawStatus();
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
    _statusText->setText(listening ? QStringLiteral("Listening · Port %1").arg(*_listeningPort)
                                   : QStringLiteral("Server not running"));
    _status->setFill(listening ? theme::successTint : theme::dangerTint);
    QPalette palette = _statusText->palette();
    palette.setColor(QPalette::WindowText, listening ? theme::success : theme::danger);
    _statusText->setPalette(palette);

    _footDot->setColour(listening ? theme::successDot : theme::danger);
    _footText->setText(listening ? readyText : notRunningText);
    _waiting->setVisible(listening);
    _qrCard->setServerStopped(!listening);
    if (listening && !_payloadRequested) {
        _payloadRequested = true;
        // The indicator shows first; the payload follows on the next turn of the event loop,
        // and not at all when the screen is gone by then.
        QTimer::singleShot(0, this, &PairNewDeviceView::_loadQRData);
    }
}

} // namespace tessaril

#include "pair_new_device_view.moc"
