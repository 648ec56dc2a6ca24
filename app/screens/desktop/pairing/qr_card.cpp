#include "screens/desktop/pairing/qr_card.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/widgets/busy_indicator.h"
#include "services/log_service.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <qrencode.h>

namespace tessaril {

QrCard::Note QrCard::serverStoppedNote()
{
    // The cause (the ports, the settings file, the keyring) and what to do are told by the
    // banner at the top of the window.
    return {QStringLiteral("server_stopped_note"), tr("Phones can't connect right now"),
            tr("Tessaril's receiving server is not running, so no phone can connect. The message "
               "at the top of the window says why.")};
}

QrCard::QrCard(QWidget* parent)
    : Card(parent, 16)
    , _busy(new BusyIndicator(this))
    , _noteArea(new QWidget(this))
    , _noteTitle(new QLabel(_noteArea))
    , _noteExplanation(new QLabel(_noteArea))
{
    setObjectName(QStringLiteral("qr_card"));
    _noteTitle->setWordWrap(true);
    _noteTitle->setAlignment(Qt::AlignHCenter);
    theme::style(_noteTitle, theme::TextStyle::bodyStrong, theme::text);
    _noteExplanation->setWordWrap(true);
    _noteExplanation->setAlignment(Qt::AlignHCenter);
    theme::style(_noteExplanation, theme::TextStyle::small, theme::mutedText);
    auto* note = new QVBoxLayout(_noteArea);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(8);
    note->addWidget(_noteTitle);
    note->addWidget(_noteExplanation);
    _noteArea->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(quietZone - 4, quietZone, quietZone - 4, quietZone);
    layout->addWidget(_busy, 0, Qt::AlignCenter);
    layout->addWidget(_noteArea, 0, Qt::AlignVCenter);
}

void QrCard::setNote(const std::optional<Note>& note)
{
    if (note == _note)
        return;
    _note = note;
    if (note) {
        _noteArea->setObjectName(note->name);
        _noteTitle->setText(note->title);
        _noteExplanation->setText(note->explanation);
        _noteExplanation->setVisible(!note->explanation.isEmpty());
    }
    _noteArea->setVisible(note.has_value());
    _busy->setVisible(!note && !_payloadSet);
    emit codeChanged();
    update();
}

int QrCard::noteHeight(int width) const
{
    return layout()->totalHeightForWidth(width);
}

void QrCard::setPayload(const QByteArray& utf8)
{
    _payloadSet = true;
    _busy->hide();
    QRcode* code = QRcode_encodeData(static_cast<int>(utf8.size()),
                                     reinterpret_cast<const unsigned char*>(utf8.constData()), 0,
                                     QR_ECLEVEL_L);
    if (!code) {
        LogService::instance().warn(QStringLiteral("app"),
                                    QStringLiteral("The pairing code does not fit in a QR code"));
        _width = 0;
        _modules.clear();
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

void QrCard::clearPayload()
{
    if (!_payloadSet)
        return;
    _payloadSet = false;
    _width = 0;
    _modules.clear();
    _busy->setVisible(!_note);
    emit codeChanged();
    update();
}

int QrCard::fittedSide(int available) const
{
    if (_width == 0)
        return available;
    const int module = qMax(1, (available - 2 * quietZone) / _width);
    return 2 * quietZone + module * _width;
}

theme::Colour QrCard::fill() const
{
    // The indicator and the notes are drawn on the screens' own surface.
    return _width > 0 && !showsNote() ? theme::codeCard : theme::surface;
}

void QrCard::paintEvent(QPaintEvent* event)
{
    Card::paintEvent(event);
    if (_width == 0 || showsNote())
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
                theme::codeInk());
        }
    }
}

} // namespace tessaril
