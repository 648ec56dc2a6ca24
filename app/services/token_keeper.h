#pragma once

#include "platform/secure_store.h"
#include "services/lifetime.h"
#include "services/settings.h"

#include <QCoroTask>
#include <QString>
#include <optional>

namespace tessaril {

// The keeper of this desktop's access token and of the identity it belongs to: makes both at a
// first start, reads the token from the keyring (or, where no keyring can be reached, from a
// file only this user can read), keeps it in memory and replaces it when the user asks. A token
// that cannot be read now is left unread, never replaced by a new one behind the user's back.
class TokenKeeper
{
public:
    // Why this desktop has no access token in memory.
    struct Unavailable
    {
        enum class Kind {
            // The keyring is locked; the token may be read once it is unlocked.
            locked,
            // The keyring answers but holds no token for this desktop's identity.
            missing,
            // The keyring or the file that keeps the token cannot be read now.
            unreadable,
        };
        Kind kind;
        QString reason;
    };

    // `secureStore` keeps the token; `fallbackStore` is used instead when the secure store
    // cannot be reached, and is looked at for a token kept there earlier.
    TokenKeeper(Settings& settings, SecureStore& secureStore, SecureStore& fallbackStore);

    // Tries to read the token of this identity, or to make the identity when there is none yet.
    // True when the token is in memory now. One attempt at a time: an overlapping call answers
    // false at once.
    QCoro::Task<bool> load();
    // The user's choice when the token of this identity is gone: a new one, so phones can pair
    // again. When it cannot be stored, unavailable() says why.
    QCoro::Task<void> replaceMissing();
    // The user's choice to refuse every phone paired so far: a new token, stored where the
    // token is. Throws, having changed nothing, when there is no token to replace or the new one
    // cannot be stored.
    QCoro::Task<void> replace();
    // Asks the secure store to unlock (the desktop shows its prompt).
    void requestUnlock();

    // Empty text while the token is unavailable.
    const QString& token() const { return _token; }
    const std::optional<Unavailable>& unavailable() const { return _unavailable; }

private:
    // Marks the keeper busy until it goes, unless the keeper went first.
    class BusyMark
    {
    public:
        BusyMark(TokenKeeper* keeper, Lifetime::Watch alive)
            : _keeper(keeper)
            , _alive(std::move(alive))
        {
        }
        ~BusyMark()
        {
            if (_alive.alive())
                _keeper->_busy = false;
        }
        BusyMark(const BusyMark&) = delete;
        BusyMark& operator=(const BusyMark&) = delete;

    private:
        TokenKeeper* _keeper;
        Lifetime::Watch _alive;
    };

    BusyMark _markBusy(Lifetime::Watch alive);
    static QString _key(const QString& deviceId);
    QCoro::Task<void> _createIdentity(Lifetime::Watch alive);
    QCoro::Task<void> _loadStored(Lifetime::Watch alive);
    QCoro::Task<std::optional<QString>> _read(Lifetime::Watch alive, QString key);
    QCoro::Task<void> _write(Lifetime::Watch alive, QString key, QString token);
    void _useFallback(const SecureStoreUnavailable& reason);
    void _noteLocked(const SecureStoreLocked& locked);
    void _noteUnreadable(const SecureStoreUnavailable& failure);

    Settings& _settings;
    SecureStore& _secureStore;
    SecureStore& _fallbackStore;
    bool _fallbackActive = false;
    bool _fallbackAnnounced = false;
    QString _fallbackReason;
    // Set while the token is being read or replaced.
    bool _busy = false;
    bool _unlockRequested = false;
    QString _token;
    std::optional<Unavailable> _unavailable;
    Lifetime _lifetime;
};

} // namespace tessaril
