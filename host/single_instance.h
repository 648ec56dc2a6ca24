#pragma once

#include "launch_tokens.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace tessaril {

// One Tessaril per user: the first start owns the well-known name "io.tessaril.app" on the
// session bus and answers org.freedesktop.Application.Activate there; a second start finds it,
// asks it to show its window and ends. A lock file (flock, released by the kernel however the
// owner ends) also guards the settings, registry and history files, so that two processes
// never share them, not even when one of them has no session bus to ask.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    static inline const QString busName = QStringLiteral("io.tessaril.app");
    static inline const QString objectPath = QStringLiteral("/io/tessaril/app");
    static inline const QString lockFileName = QStringLiteral("tessaril.lock");

    enum class Claim {
        // This process is the one: it owns the name (when there is a bus) and the lock.
        first,
        // Another process owns the name on this session bus.
        alreadyRunning,
        // Another process holds the lock and cannot be asked to show itself.
        refused,
    };

    // `lockFolder` is where the lock file lives: $XDG_RUNTIME_DIR, else the data folder.
    SingleInstance(const QDBusConnection& bus, QString lockFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    Claim claim();
    // After `alreadyRunning`: asks the running process to show and raise its window, passing on
    // this start's `tokens`. False, with the bus's reason in `error`, when it did not answer.
    bool activateRunning(const LaunchTokens& tokens, QString* error);
    // After `refused`: what to tell the user.
    const QString& refusal() const { return _refusal; }

    // $XDG_RUNTIME_DIR when it is set and exists, else the application's data folder.
    static QString defaultLockFolder();

signals:
    // A second start asked for the window, with what its desktop gave it to raise it with.
    void activationRequested(const tessaril::LaunchTokens& tokens);

private:
    bool _lock();

    QDBusConnection _bus;
    QString _lockFolder;
    int _lockFd = -1;
    QString _refusal;
};

} // namespace tessaril
