#include "platform/secure_store.h"

#include "platform/state_file.h"

#include <QCoroSignal>
#include <QFile>
#include <memory>
#include <qt6keychain/keychain.h>

namespace tessaril {

namespace {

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
    throw SecureStoreUnavailable(job.errorString().toStdString());
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service)
    : _service(std::move(service))
{
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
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
    auto job = std::make_unique<QKeychain::WritePasswordJob>(_service);
    job->setKey(key);
    job->setTextData(secret);
    job = co_await runJob(std::move(job));
    if (job->error() != QKeychain::NoError)
        throwFor(*job);
}

QCoro::Task<void> KeychainSecureStore::remove(QString key)
{
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(_service);
    job->setKey(key);
    job = co_await runJob(std::move(job));
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throwFor(*job);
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
