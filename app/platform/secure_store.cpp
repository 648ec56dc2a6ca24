#include "platform/secure_store.h"

#include "platform/state_file.h"
#include "services/lifetime.h"

#include <QCoroDBus>
#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <memory>
#include <qt6keychain/keychain.h>

namespace tessaril {

namespace {

namespace secret_service {
const QString name = QStringLiteral("org.freedesktop.secrets");
const QString path = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString collectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString promptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString noObject = QStringLiteral("/");
// A service that does not answer within this time is left to QtKeychain, which reports it.
constexpr int callTimeoutMs = 5000;
} // namespace secret_service

const char* const lockedText = "the keyring is locked";

QDBusMessage secretServiceCall(const QString& object, const QString& interface,
                               const QString& method, const QVariantList& arguments)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(secret_service::name, object, interface, method);
    call.setArguments(arguments);
    return call;
}

// The reply's arguments, or nothing when the call failed or the reply carries none. The
// arguments are taken by value: a coroutine's references would outlive what they refer to.
QCoro::Task<std::optional<QVariantList>> ask(QDBusConnection bus,
                                             QDBusMessage call) // clazy:exclude=function-args-by-ref
{
    const QDBusMessage reply = co_await bus.asyncCall(call, secret_service::callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return std::nullopt;
    co_return reply.arguments();
}

// The collection that new secrets go to, when the session has a Secret Service with one.
QCoro::Task<std::optional<QString>> defaultCollection(QDBusConnection bus)
{
    const QDBusMessage call
        = secretServiceCall(secret_service::path, secret_service::serviceInterface,
                            QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    const auto reply = co_await ask(bus, call);
    if (!reply)
        co_return std::nullopt;
    const QString collection = reply->constFirst().value<QDBusObjectPath>().path();
    if (collection.isEmpty() || collection == secret_service::noObject)
        co_return std::nullopt;
    co_return collection;
}

// Throws SecureStoreLocked while the default collection is locked. Asking changes nothing and
// shows no prompt; any failure to ask is left to QtKeychain's own call, which reports it.
QCoro::Task<void> refuseWhileLocked()
{
#ifndef Q_OS_MACOS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return;
    const auto collection = co_await defaultCollection(bus);
    if (!collection)
        co_return;
    const QDBusMessage call
        = secretServiceCall(*collection, secret_service::propertiesInterface, QStringLiteral("Get"),
                            {secret_service::collectionInterface, QStringLiteral("Locked")});
    const auto reply = co_await ask(bus, call);
    if (reply && reply->constFirst().value<QDBusVariant>().variant().toBool())
        throw SecureStoreLocked(lockedText);
#endif
    co_return;
}

// Asks the Secret Service to unlock its default collection; when that needs the user, the
// desktop's prompt is shown. Its answer is not awaited: the caller looks again later. Touches
// nothing but the bus, so it may outlive whoever started it.
QCoro::Task<void> askToUnlock()
{
#ifndef Q_OS_MACOS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return;
    const auto collection = co_await defaultCollection(bus);
    if (!collection)
        co_return;
    const QDBusMessage unlock = secretServiceCall(
        secret_service::path, secret_service::serviceInterface, QStringLiteral("Unlock"),
        {QVariant::fromValue(QList<QDBusObjectPath> {QDBusObjectPath(*collection)})});
    const auto reply = co_await ask(bus, unlock);
    if (!reply || reply->size() < 2)
        co_return;
    const QString prompt = reply->at(1).value<QDBusObjectPath>().path();
    if (prompt.isEmpty() || prompt == secret_service::noObject)
        co_return;
    // No window id: the prompt belongs to no window of ours in particular.
    const QDBusMessage show = secretServiceCall(prompt, secret_service::promptInterface,
                                                QStringLiteral("Prompt"), {QString()});
    co_await ask(bus, show);
#endif
    co_return;
}

template<typename Job>
QCoro::Task<std::unique_ptr<Job>> runJob(std::unique_ptr<Job> job)
{
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    co_return job;
}

[[noreturn]] void throwFor(const QKeychain::Job& job)
{
#ifndef Q_OS_MACOS
    // What QtKeychain reports when libsecret found the item locked.
    if (job.error() == QKeychain::AccessDenied)
        throw SecureStoreLocked(job.errorString().toStdString());
#endif
    throw SecureStoreUnavailable(job.errorString().toStdString());
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service)
    : _service(std::move(service))
{
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    co_await refuseWhileLocked();
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(_service);
    job->setKey(key);
    job = co_await runJob(std::move(job));
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throwFor(*job);
    co_return job->textData();
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString secret)
{
    co_await refuseWhileLocked();
    auto job = std::make_unique<QKeychain::WritePasswordJob>(_service);
    job->setKey(key);
    job->setTextData(secret);
    job = co_await runJob(std::move(job));
    if (job->error() != QKeychain::NoError)
        throwFor(*job);
}

QCoro::Task<void> KeychainSecureStore::remove(QString key)
{
    co_await refuseWhileLocked();
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(_service);
    job->setKey(key);
    job = co_await runJob(std::move(job));
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throwFor(*job);
}

void KeychainSecureStore::requestUnlock()
{
    detach(QStringLiteral("Asking the keyring to unlock"), askToUnlock());
}

FileSecureStore::FileSecureStore(const AppDataFolder& folder)
    : _folder(folder)
{
}

QString FileSecureStore::filePath(const QString& key) const
{
    QString safeKey = key;
    for (QChar& c : safeKey) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    }
    return _folder.path() + QStringLiteral("/") + safeKey + QStringLiteral(".secret");
}

QCoro::Task<std::optional<QString>> FileSecureStore::read(QString key)
{
    QFile file(filePath(key));
    if (!file.exists())
        co_return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw SecureStoreUnavailable(file.errorString().toStdString());
    co_return QString::fromUtf8(file.readAll());
}

QCoro::Task<void> FileSecureStore::write(QString key, QString secret)
{
    try {
        writeStateFile(filePath(key), secret.toUtf8(), ownerOnly);
    } catch (const std::runtime_error& error) {
        throw SecureStoreUnavailable(error.what());
    }
    co_return;
}

QCoro::Task<void> FileSecureStore::remove(QString key)
{
    QFile::remove(filePath(key));
    co_return;
}

} // namespace tessaril
