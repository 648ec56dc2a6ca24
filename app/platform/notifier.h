#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace tessaril {

struct DesktopNotification
{
    QString id; // a version-4 UUID of this one notification
    QString title;
    QString body;
};

// The desktop's notification facility. Showing never waits for the desktop's answer; when the
// notification could not be shown, failed() follows later on the event loop.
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
// otherwise). The notification's identifier travels as the hint "x-tessaril-id".
class DBusNotifier final : public Notifier
{
    Q_OBJECT

public:
    static inline const QString idHint = QStringLiteral("x-tessaril-id");

    explicit DBusNotifier(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                          QObject* parent = nullptr);

    void setApplicationName(const QString& name) override;
    void show(const DesktopNotification& notification) override;

private:
    QDBusConnection _bus;
    QString _applicationName;
};

} // namespace tessaril
