#pragma once

#include "services/browser_invitations.h"
#include "services/pairing_payload.h"

#include <QStringList>
#include <QWidget>
#include <optional>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace tessaril {

class QrCard;

// The pairing screen's way in for a phone without the app: the address of the upload page this
// computer serves, with a one-time code in its fragment, as a QR code for the phone's camera and
// as a link to copy; a choice among this computer's addresses where it has several; and what
// the phone's warning about the certificate means. A code is valid only while the card is
// shown: showing it opens the invitations, hiding it (or the screen, or the window) and
// deleting it close them. The code never goes into the log.
class BrowserCard : public QWidget
{
    Q_OBJECT

public:
    // `listeningPort` is the port the server holds, nothing when the server does not run.
    BrowserCard(const PairingPayload& payload, BrowserInvitations& invitations,
                std::optional<int> listeningPort, QWidget* parent = nullptr);
    ~BrowserCard() override;

    void setListeningPort(std::optional<int> port);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The addresses and the port from the pairing payload, which a phone's app is given too.
    void _loadAddresses();
    void _redraw();
    void _copyLink();

    const PairingPayload& _payload;
    BrowserInvitations& _invitations;
    std::optional<int> _listeningPort;
    // This computer's addresses, those on a local network first; nothing when they could not
    // be listed.
    std::optional<QStringList> _addresses;
    int _port = 0;
    QString _chosenAddress;
    // Whether this card holds the invitations open.
    bool _opened = false;
    QrCard* _qrCard;
    QWidget* _addressRow;
    QComboBox* _addressChoice;
    QWidget* _linkRow;
    QLineEdit* _link;
    QPushButton* _copyButton;
};

} // namespace tessaril
