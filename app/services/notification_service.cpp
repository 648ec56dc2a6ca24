#include "services/notification_service.h"

#include "platform/secure_random.h"
#include "services/log_service.h"

namespace tessaril {

NotificationService::NotificationService(Notifier& notifier, QObject* parent)
    : QObject(parent)
    , _notifier(notifier)
{
    connect(&_notifier, &Notifier::failed, this, &NotificationService::_onFailed);
}

void NotificationService::init()
{
    if (_initialized)
        return;
    _notifier.setApplicationName(applicationName);
    _initialized = true;
}

void NotificationService::showFileReceived(const QString& text)
{
    showNotice(QStringLiteral("Received: ") + text);
}

void NotificationService::showNotice(const QString& text)
{
    try {
        _notifier.show({newUuidV4(), applicationName, text});
    } catch (const std::exception& failure) {
        // A notification is a courtesy; whatever goes wrong must not reach the transfer.
        _onFailed(QString::fromUtf8(failure.what()));
    }
}

void NotificationService::_onFailed(const QString& reason)
{
    // A desktop without a notification service fails every time; one line says so.
    if (_failureLogged)
        return;
    _failureLogged = true;
    LogService::instance().warn(
        QStringLiteral("app"),
        QStringLiteral("Could not show a desktop notification: ") + logSafe(reason)
            + QStringLiteral("; further notification failures are not logged"));
}

} // namespace tessaril
