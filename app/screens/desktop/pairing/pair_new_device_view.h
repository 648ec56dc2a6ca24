#pragma once

#include "platform/clock.h"
#include "services/browser_invitations.h"
#include "services/paired_device_registry.h"
#include "services/pairing_payload.h"

#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace tessaril {

class BrowserCard;
class QrCard;
class RemoveOldPhonesButton;
class StatusDot;
class TintedShape;

// The screen that lets a phone pair: four steps and the pairing payload as a QR code for the
// phone's camera. The payload is built once per showing of the screen; a new phone then pairs
// with the server directly, and the main layout starts over, this screen with it (startOver()).
// While the list of paired devices is full, which no new phone can join, a notice above the codes
// says so, with the number of phones not seen for 30 days and the button that asks for them to be
// removed; it follows the registry. While no server runs there is nothing a phone could reach:
// the card explains that in place of the code, and the foot says that the server is not running.
// A switch swaps the app's steps and code for the browser card, with which a phone without the
// app sends from its browser, and back.
class PairNewDeviceView : public QWidget
{
    Q_OBJECT

public:
    // `listeningPort` is the port the server holds, nothing when the server does not run.
    // `registry` and `clock` tell whether the list is full and how many phones have not been
    // seen for 30 days.
    PairNewDeviceView(const PairingPayload& payload, BrowserInvitations& invitations,
                      const PairedDeviceRegistry& registry, const Clock& clock,
                      std::optional<int> listeningPort, QWidget* parent = nullptr);

    void setListeningPort(std::optional<int> port);
    // As a new screen starts: the app's steps and code, the page at its top, and a code built
    // anew (the one shown stays until it comes).
    void startOver();

signals:
    // "Remove Phones Not Seen for 30 Days" was pressed; the layout asks and removes.
    void removeOldPhonesRequested();

private:
    void _loadQRData();
    void _redrawStatus();
    void _showBrowserCard(bool shown);
    void _showListFull(qsizetype paired, qsizetype old);

    const PairingPayload& _pairingPayload;
    std::optional<int> _listeningPort;
    QString _payload;
    bool _payloadRequested = false;
    QScrollArea* _scroll = nullptr;
    QLabel* _subtitle;
    QPushButton* _switch;
    QWidget* _appCard;
    BrowserCard* _browserCard;
    QrCard* _qrCard;
    TintedShape* _status;
    StatusDot* _statusDot;
    QLabel* _statusText;
    QLabel* _waiting;
    StatusDot* _footDot;
    QLabel* _footText;
    QWidget* _listFull;
    QLabel* _oldPhonesCount;
    RemoveOldPhonesButton* _removeOldPhonesButton;
};

} // namespace tessaril
