#pragma once

#include "platform/clock.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <optional>

namespace tessaril {

// The one-time codes that let a phone's browser pair: shown in the pairing screen's QR code as
// the fragment of the page's address, and traded once by the page for a credential of its own.
//
// A code holds 128 random bits in base64url. There is at most one valid code, and only while the
// screen that shows it is open: open() makes a new one (the earlier one stops being valid),
// close() ends it, a code is valid for `lifetime` from when it was made, and a code that was
// used, or has expired, is replaced by a new one while the screen stays open. Codes live in memory only;
// the log never holds more than their first four characters.
class BrowserInvitations : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::minutes defaultLifetime {10};

    explicit BrowserInvitations(const Clock& clock, QObject* parent = nullptr);

    // How long a code stays valid once made.
    std::chrono::milliseconds lifetime {defaultLifetime};

    // The screen that shows codes is open: a new code, which current() then gives.
    void open();
    // The screen is gone: no code is valid any more.
    void close();
    bool isOpen() const { return _open; }
    // The valid code, if there is one (none once it expired).
    std::optional<QString> current() const;

    // True, once, for the valid code: it is used up (and, while the screen is open, replaced by
    // a new one). Compared in constant time; any number of wrong codes change nothing.
    bool redeem(const QString& code);

signals:
    // A new code to show: after open(), and after the shown code was used or expired.
    void codeChanged(const QString& code);

private:
    void _issue();

    const Clock& _clock;
    // Makes a new code when the shown one expires.
    QTimer _renewal;
    bool _open = false;
    std::optional<QString> _code;
    qint64 _madeAtMicroseconds = 0;
};

} // namespace tessaril
