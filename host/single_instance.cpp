#include "single_instance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVariantMap>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tessaril {

namespace {

const QString applicationInterface = QStringLiteral("org.freedesktop.Application");
// The platform data's members for the tokens, as the freedesktop interface names them.
const QString activationTokenKey = QStringLiteral("activation-token");
const QString startupIdKey = QStringLiteral("desktop-startup-id");

LaunchTokens tokensOf(const QVariantMap& platformData)
{
    return {platformData.value(activationTokenKey).toString(),
            platformData.value(startupIdKey).toString()};
}

// The object a second start talks to, with the freedesktop interface for desktop programs.
class ApplicationObject final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit ApplicationObject(SingleInstance& owner)
        : QObject(&owner)
        , _owner(owner)
    {
    }

public slots:
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData)
    {
        emit _owner.activationRequested(tokensOf(platformData));
    }
    // Tessaril opens no files; being asked to is still a request to be seen.
    Q_SCRIPTABLE void Open(const QStringList&, const QVariantMap& platformData)
    {
        emit _owner.activationRequested(tokensOf(platformData));
    }
    Q_SCRIPTABLE void ActivateAction(const QString&, const QVariantList&, const QVariantMap&) { }

private:
    SingleInstance& _owner;
};

} // namespace

SingleInstance::SingleInstance(const QDBusConnection& bus, QString lockFolder, QObject* parent)
    : QObject(parent)
    , _bus(bus)
    , _lockFolder(std::move(lockFolder))
{
}

SingleInstance::~SingleInstance()
{
    if (_lockFd != -1)
        ::close(_lockFd);
}

QString SingleInstance::defaultLockFolder()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

SingleInstance::Claim SingleInstance::claim()
{
    if (_bus.isConnected()) {
        // The object is there before the name, so a second start that sees the name can call it.
        _bus.registerObject(objectPath, new ApplicationObject(*this),
                            QDBusConnection::ExportScriptableSlots);
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply
            = _bus.interface()->registerService(busName, QDBusConnectionInterface::DontQueueService,
                                                QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() != QDBusConnectionInterface::ServiceRegistered)
            return Claim::alreadyRunning;
        // A bus that refuses the call is no bus to rely on: the lock decides alone.
    }
    return _lock() ? Claim::first : Claim::refused;
}

bool SingleInstance::_lock()
{
    if (_lockFolder.isEmpty() || !QDir().mkpath(_lockFolder))
        return true; // Nowhere to put a lock: starting is better than refusing for ever.
    const QByteArray path = QFile::encodeName(_lockFolder + QLatin1Char('/') + lockFileName);
    _lockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (_lockFd == -1)
        return true;
    if (::flock(_lockFd, LOCK_EX | LOCK_NB) == 0) {
        // The holder's process number, for the message a refused start prints.
        const QByteArray pid = QByteArray::number(::getpid()) + '\n';
        if (::ftruncate(_lockFd, 0) == 0) [[maybe_unused]]
            const auto written = ::pwrite(_lockFd, pid.constData(), pid.size(), 0);
        return true;
    }
    const int error = errno;
    char holder[32] = {};
    const ssize_t length = ::pread(_lockFd, holder, sizeof holder - 1, 0);
    ::close(_lockFd);
    _lockFd = -1;
    if (error != EWOULDBLOCK)
        return true;
    const QString process = length > 0 ? QString::fromLatin1(holder, length).trimmed() : QString();
    _refusal = process.isEmpty()
        ? tr("Tessaril is already running, and without a session bus it cannot be asked to show "
             "its window. Use the running one, or quit it first.")
        : tr("Tessaril is already running (process %1), and without a session bus it cannot be "
             "asked to show its window. Use the running one, or quit it first.")
              .arg(process);
    return false;
}

bool SingleInstance::activateRunning(const LaunchTokens& tokens, QString* error)
{
    QDBusMessage call = QDBusMessage::createMethodCall(busName, objectPath, applicationInterface,
                                                       QStringLiteral("Activate"));
    // Lets the running program's window be raised by a launcher's click: the desktop lets only
    // the program it started come to the front.
    QVariantMap platformData;
    if (!tokens.startupId.isEmpty())
        platformData.insert(startupIdKey, tokens.startupId);
    if (!tokens.activationToken.isEmpty())
        platformData.insert(activationTokenKey, tokens.activationToken);
    call << platformData;
    const QDBusMessage reply = _bus.call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    if (error)
        *error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return false;
}

} // namespace tessaril

#include "single_instance.moc"
