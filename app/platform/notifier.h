#pragma once

#include "platform/throttle.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>

namespace tessaril {

struct DesktopNotification
{
    QString id; // a version-4 UUID of this one notification
    QString title;
    QString body;
};

// The desktop's notification facility. Showing never waits for the desktop's answer; when a
// notification could not be shown, failed() follows later on the event loop (for a burst, at least
// once).
class Notifier : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The name the desktop shows as the notifications' sender.
    virtual void setApplicationName(const QString& name) = 0;
    virtual void show(const DesktopNotification& notification) = 0;

signals:
    // `reason` says why, in the desktop's words.
    void failed(const QString& reason);
};

// Notifications through org.freedesktop.Notifications on a D-Bus bus (the session bus unless told
// otherwise). The notification's identifier travels as the hint "x-tessaril-id"; the program's
// icon and desktop entry go with every one, so the desktop shows and groups them as Tessaril's.
// Notification servers that announce "body-markup" read the body as markup: for them the body is
// escaped, so that a file named "<b>x</b>.txt" shows as that name (until the server has answered,
// it is assumed to read markup, as nearly all do).
//
// A notification goes out at once unless others went out less than `gatherInterval` ago; then it
// waits for the rest of that interval and goes out with whatever else arrived meanwhile. A burst
// of received files thus costs one hand-over to the D-Bus thread per interval instead of one per
// file, and the desktop's answer is asked for once per sending (for its last notification), which
// is enough to learn that the desktop cannot show them. Nothing waiting is dropped: the notifier
// sends it when it is destroyed.
class DBusNotifier final : public Notifier
{
    Q_OBJECT

public:
    static inline const QString idHint = QStringLiteral("x-tessaril-id");
    // The name of the program's icon and of its desktop entry.
    static inline const QString applicationId = QStringLiteral("io.tessaril.app");
    static constexpr std::chrono::milliseconds gatherInterval {100};

    explicit DBusNotifier(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                          QObject* parent = nullptr);
    ~DBusNotifier() override;

    void setApplicationName(const QString& name) override;
    void show(const DesktopNotification& notification) override;

private:
    void _askCapabilities();
    void _send();

    QDBusConnection _bus;
    QString _applicationName;
    bool _bodyMarkup = true;
    QList<QDBusMessage> _waiting;
    Throttle _sending;
};

} // namespace tessaril
