#include "services/token_keeper.h"

#include "platform/secure_random.h"
#include "services/log_service.h"

namespace tessaril {

namespace {

LogService& logger()
{
    return LogService::instance();
}

} // namespace

TokenKeeper::TokenKeeper(Settings& settings, SecureStore& secureStore, SecureStore& fallbackStore)
    : _settings(settings)
    , _secureStore(secureStore)
    , _fallbackStore(fallbackStore)
{
}

QCoro::Task<bool> TokenKeeper::load()
{
    if (!_token.isEmpty())
        co_return true;
    // One attempt at a time: two overlapping ones could make two identities.
    if (_busy || _settings.settingsUnavailable())
        co_return false;
    const Lifetime::Watch alive = _lifetime.watch();
    const auto done = _markBusy(alive);
    // The secure store may have come back since the last attempt.
    _fallbackActive = false;
    try {
        if (_settings.deviceId().isEmpty())
            co_await _createIdentity(alive);
        else
            co_await _loadStored(alive);
    } catch (const SecureStoreLocked& locked) {
        _noteLocked(locked);
    } catch (const SecureStoreUnavailable& failure) {
        _noteUnreadable(failure);
    }
    co_return !_token.isEmpty();
}

QCoro::Task<void> TokenKeeper::_createIdentity(Lifetime::Watch alive)
{
    const QString id = newUuidV4();
    const QString token = newUuidV4();
    // The token is stored first: an identifier stored without its token would never get one.
    co_await _write(alive, _key(id), token);
    _settings.setValue(settingKeys::deviceId, id);
    _settings.remove(settingKeys::legacyToken);
    _token = token;
    _unavailable.reset();
}

QCoro::Task<void> TokenKeeper::_loadStored(Lifetime::Watch alive)
{
    const QString key = _key(_settings.deviceId());
    const QString legacy = _settings.value(settingKeys::legacyToken);
    std::optional<QString> token;
    std::optional<SecureStoreLocked> locked;
    try {
        token = co_await _read(alive, key);
    } catch (const SecureStoreLocked& failure) {
        locked = failure;
    }
    if (locked) {
        // A token kept outside the keyring needs no unlocking; it moves in at a later start.
        if (legacy.isEmpty())
            token = co_await alive(_fallbackStore.read(key));
        else
            token = legacy;
        if (!token || token->isEmpty())
            throw *locked;
    } else if (!token && !legacy.isEmpty()) {
        co_await _write(alive, key, legacy);
        _settings.remove(settingKeys::legacyToken);
        token = legacy;
    }

    if (token && !token->isEmpty()) {
        _token = *token;
        _unavailable.reset();
    } else if (_fallbackActive) {
        // The keyring could not be asked: it may still hold the token, and come back.
        _unavailable = Unavailable {
            Unavailable::Kind::unreadable,
            QStringLiteral("the keyring cannot be reached (") + _fallbackReason
                + QStringLiteral(") and no file of the application data folder keeps it")};
    } else {
        _unavailable = Unavailable {Unavailable::Kind::missing,
                                    QStringLiteral("the keyring holds none for this desktop")};
    }
}

QCoro::Task<void> TokenKeeper::replaceMissing()
{
    if (!_token.isEmpty() || _busy || !_unavailable
        || _unavailable->kind != Unavailable::Kind::missing)
        co_return;
    const Lifetime::Watch alive = _lifetime.watch();
    const auto done = _markBusy(alive);
    const QString token = newUuidV4();
    try {
        co_await _write(alive, _key(_settings.deviceId()), token);
    } catch (const SecureStoreLocked& locked) {
        _noteLocked(locked);
        co_return;
    } catch (const SecureStoreUnavailable& failure) {
        _noteUnreadable(failure);
        co_return;
    }
    _token = token;
    _unavailable.reset();
    logger().warn(QStringLiteral("app"),
                  QStringLiteral("A new access token was made at the user's request; every "
                                 "paired phone must pair again"));
}

QCoro::Task<void> TokenKeeper::replace()
{
    if (_busy)
        throw std::runtime_error("the access token is being read; try again in a moment");
    if (_token.isEmpty())
        throw std::runtime_error(_unavailable ? _unavailable->reason.toStdString()
                                              : std::string("there is no access token yet"));
    const Lifetime::Watch alive = _lifetime.watch();
    const auto done = _markBusy(alive);
    const QString token = newUuidV4();
    const QString key = _key(_settings.deviceId());
    try {
        // Never into the file while the keyring keeps the old token: the keyring is read first,
        // so the old token would come back at the next start.
        if (_fallbackActive)
            co_await alive(_fallbackStore.write(key, token));
        else
            co_await alive(_secureStore.write(key, token));
    } catch (const SecureStoreLocked&) {
        requestUnlock();
        throw std::runtime_error("the keyring is locked; unlock it and try again");
    } catch (const SecureStoreUnavailable& failure) {
        throw std::runtime_error(std::string("the keyring cannot be reached (") + failure.what()
                                 + ")");
    }
    _token = token;
}

TokenKeeper::BusyMark TokenKeeper::_markBusy(Lifetime::Watch alive)
{
    _busy = true;
    return BusyMark(this, std::move(alive));
}

void TokenKeeper::_noteLocked(const SecureStoreLocked& locked)
{
    _unavailable = Unavailable {Unavailable::Kind::locked, QString::fromUtf8(locked.what())};
    // Once: the desktop's prompt is not put in front of the user again and again.
    if (!_unlockRequested) {
        _unlockRequested = true;
        requestUnlock();
    }
}

void TokenKeeper::_noteUnreadable(const SecureStoreUnavailable& failure)
{
    _unavailable = Unavailable {Unavailable::Kind::unreadable, QString::fromUtf8(failure.what())};
}

void TokenKeeper::requestUnlock()
{
    _secureStore.requestUnlock();
}

QString TokenKeeper::_key(const QString& deviceId)
{
    // One entry per installation, so two profiles on one keyring never share a token.
    return QStringLiteral("access-token-") + deviceId;
}

QCoro::Task<std::optional<QString>> TokenKeeper::_read(Lifetime::Watch alive, QString key)
{
    if (!_fallbackActive) {
        try {
            if (auto token = co_await alive(_secureStore.read(key)))
                co_return token;
            // A token kept in the file while the secure store was away moves into it now.
            auto kept = co_await alive(_fallbackStore.read(key));
            if (kept) {
                co_await alive(_secureStore.write(key, *kept));
                co_await alive(_fallbackStore.remove(key));
            }
            co_return kept;
        } catch (const SecureStoreUnavailable& reason) {
            _useFallback(reason);
        }
    }
    co_return co_await alive(_fallbackStore.read(key));
}

QCoro::Task<void> TokenKeeper::_write(Lifetime::Watch alive, QString key, QString token)
{
    if (!_fallbackActive) {
        try {
            co_await alive(_secureStore.write(key, token));
            co_return;
        } catch (const SecureStoreUnavailable& reason) {
            _useFallback(reason);
        }
    }
    co_await alive(_fallbackStore.write(key, token));
}

void TokenKeeper::_useFallback(const SecureStoreUnavailable& reason)
{
    _fallbackActive = true;
    _fallbackReason = QString::fromUtf8(reason.what());
    // Said once: the token is looked for again every few seconds while it is unavailable.
    if (_fallbackAnnounced)
        return;
    _fallbackAnnounced = true;
    logger().warn(QStringLiteral("app"),
                  QStringLiteral("Secure credential store unavailable (") + _fallbackReason
                      + QStringLiteral("); the access token is kept in a file of the "
                                       "application data folder that only this user can read"));
}

} // namespace tessaril
