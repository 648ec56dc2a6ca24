#pragma once

#include "platform/notifier.h"

#include <QObject>
#include <QString>

namespace tessaril {

// Shows a desktop notification for every received file and every pairing. A desktop without a
// notification service never stops a transfer or a pairing: the first failure is logged, later
// ones pass silently.
class NotificationService : public QObject
{
    Q_OBJECT

public:
    static inline const QString applicationName = QStringLiteral("Tessaril");

    explicit NotificationService(Notifier& notifier, QObject* parent = nullptr);

    // Sets the notifier up once with the application name; notifications can be shown from then.
    void init();
    // Shows "Received: {text}" under the title "Tessaril", each with a new identifier. Returns at
    // once, never throws and never waits for the desktop's answer.
    void showFileReceived(const QString& text);
    // Shows `text` as it is under the title "Tessaril": what the program says of itself.
    void showNotice(const QString& text);

private:
    void _onFailed(const QString& reason);

    Notifier& _notifier;
    bool _initialized = false;
    bool _failureLogged = false;
};

} // namespace tessaril
