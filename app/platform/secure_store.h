#pragma once

#include "platform/app_data_folder.h"

#include <QCoroTask>
#include <QString>
#include <optional>
#include <stdexcept>

namespace tessaril {

// Raised when the secure store cannot be reached at all (no keyring service, no session bus).
class SecureStoreUnavailable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Raised when the secure store is there but locked: whether it holds a secret cannot be told
// until the user unlocks it.
class SecureStoreLocked : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A store for secrets, one text per key.
class SecureStore
{
public:
    virtual ~SecureStore() = default;
    // Nothing when no secret is kept under `key`. Each call throws SecureStoreLocked while the
    // store is locked and SecureStoreUnavailable when it cannot be reached.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString secret) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
    // Asks a locked store to unlock, which may show the desktop's own prompt, and returns at
    // once; whether it worked shows in the next call. A store that cannot be locked ignores it.
    virtual void requestUnlock() { }
};

// The desktop's credential store (Secret Service on Linux, Keychain on macOS) through QtKeychain.
//
// A Secret Service whose collection is locked answers a lookup with the desktop's password
// prompt, and without a prompt (none shown, or dismissed) as if the secret did not exist. So
// the lock is looked at first, and a locked store says so instead of answering.
class KeychainSecureStore final : public SecureStore
{
public:
    explicit KeychainSecureStore(QString service);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString secret) override;
    QCoro::Task<void> remove(QString key) override;
    void requestUnlock() override;

private:
    QString _service;
};

// Secrets in files of the application data folder that only the user may read or write, for
// machines where no credential store can be reached.
class FileSecureStore final : public SecureStore
{
public:
    explicit FileSecureStore(const AppDataFolder& folder);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString secret) override;
    QCoro::Task<void> remove(QString key) override;

    QString filePath(const QString& key) const;

private:
    const AppDataFolder& _folder;
};

} // namespace tessaril
