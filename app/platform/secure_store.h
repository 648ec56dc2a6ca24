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

// A store for secrets, one text per key.
class SecureStore
{
public:
    virtual ~SecureStore() = default;
    // Nothing when no secret is kept under `key`.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString secret) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// The desktop's credential store (Secret Service on Linux, Keychain on macOS) through QtKeychain.
class KeychainSecureStore final : public SecureStore
{
public:
    explicit KeychainSecureStore(QString service);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString secret) override;
    QCoro::Task<void> remove(QString key) override;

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
