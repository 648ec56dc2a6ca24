#include "services/notification_service.h"

#include "platform/secure_random.h"
#include "services/log_service.h"

#include <QPointer>

namespace tessaril {

NotificationService::NotificationService(Notifier& notifier, DesktopLauncher& launcher,
                                         QObject* parent)
    : QObject(parent)
    , _notifier(notifier)
    , _launcher(launcher)
{
    connect(&_notifier, &Notifier::failed, this, &NotificationService::_onFailed);
}

void NotificationService::init()
{
    // A repeated call changes nothing, so the name is set once per service.
    if (_initialized)
        return;
    _notifier.setApplicationName(applicationName);
    _initialized = true;
}

void NotificationService::showFileReceived(const QString& text, const QString& savedPath)
{
    QList<NotificationAction> actions;
    if (!savedPath.isEmpty()) {
        // The notifier may keep the actions longer than this service lives.
        const QPointer<NotificationService> self(this);
        actions = {
            {openActionKey, tr("Open"),
             [self, savedPath](const QString& activationToken) {
                 if (self)
                     self->_launcher.openFile(savedPath, activationToken);
             }},
            {showInFolderActionKey, tr("Show in Folder"),
             [self, savedPath](const QString& activationToken) {
                 if (self)
                     self->_launcher.revealFile(savedPath, activationToken);
             }},
        };
    }
    _show(tr("Received: %1").arg(text), std::move(actions));
}

void NotificationService::showTextReceived(const QString& sender, const QString& text)
{
    QString line = text.trimmed();
    if (const qsizetype end = line.indexOf(QLatin1Char('\n')); end >= 0)
        line.truncate(end);
    line = line.trimmed();
    if (line.size() > textLineCharacters) {
        line.truncate(textLineCharacters - 1);
        if (line.back().isHighSurrogate())
            line.chop(1);
        line += QChar(0x2026);
    }
    const QPointer<NotificationService> self(this);
    QList<NotificationAction> actions;
    if (_clipboard)
        actions.append({copyActionKey, tr("Copy"), [self, text](const QString&) {
                            if (self)
                                self->copyText(text);
                        }});
    if (const auto link = DesktopLauncher::webLink(text))
        actions.append({openLinkActionKey, tr("Open Link"),
                        [self, url = *link](const QString& activationToken) {
                            if (self)
                                self->_launcher.openLink(url, activationToken);
                        }});
    _show(tr("Text from %1: %2").arg(sender, line), std::move(actions));
}

void NotificationService::copyText(const QString& text) const
{
    if (_clipboard)
        _clipboard(text);
}

QString NotificationService::pairingText(const QString& name, bool repaired)
{
    return (repaired ? tr("Re-paired with %1") : tr("Paired with %1")).arg(name);
}

void NotificationService::showNotice(const QString& text)
{
    _show(text, {});
}

void NotificationService::_show(const QString& text, QList<NotificationAction> actions)
{
    try {
        // The identifier is made inside the try as well, so a std::exception thrown there is also
        // handled as a failed notification.
        _notifier.show({newUuidV4(), applicationName, text, std::move(actions)});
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
    // Never reset, so a later failure stays unlogged even if notifications worked in the meantime.
    _failureLogged = true;
    LogService::instance().warn(
        QStringLiteral("app"),
        QStringLiteral("Could not show a desktop notification: ") + logSafe(reason)
            + QStringLiteral("; further notification failures are not logged"));
}

} // namespace tessaril
