#pragma once

#include "models/paired_device.h"
#include "platform/network_interfaces.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

namespace tessaril {

// The keeper of this desktop's settings and identity (device identifier, access token, display
// name, port, download folder, upload limit), of the registry of paired phones, and the builder
// of the pairing payload that the QR code carries.
//
// Everything is answered from memory after init(): the preferences store is loaded once and the
// token is kept in memory, so the server can read them on every request without waiting.
class PairingService
{
public:
    static constexpr int defaultPort = 7777;
    static constexpr qint64 defaultMaxFileSizeMB = 1024;
    static inline const QString defaultDeviceName = QStringLiteral("Tessaril Device");

    // `secureStore` keeps the access token; `fallbackStore` is used instead when the secure store
    // cannot be reached, and is looked at for a token kept there earlier. `network` lists the
    // addresses that go into the pairing payload.
    PairingService(PreferencesStore& preferences, SecureStore& secureStore,
                   SecureStore& fallbackStore, NetworkInterfaces& network);
    // Hands the store the refreshes still gathered.
    ~PairingService();

    // Why this desktop has no access token in memory.
    struct TokenUnavailable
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

    // Opens the store and makes sure an identifier, a token and a display name exist. A new
    // token is made only with a new identity: a token that cannot be read now is left unread
    // (see tokenUnavailable()). Nothing is written when the settings cannot be read or written
    // (see settingsUnavailable()). Throws when a write fails.
    QCoro::Task<void> init();
    // Tries again to read the token of this identity, or to make the identity when there is
    // none yet. True when the token is in memory now.
    QCoro::Task<bool> loadToken();
    // The user's choice when the token of this identity is gone: a new one, so phones can pair
    // again. When it cannot be stored, tokenUnavailable() says why.
    QCoro::Task<void> replaceMissingToken();
    // The user's choice to start pairing afresh: a new token, stored where the token is, and
    // every paired phone removed; requests with the old token are refused from then on. Throws,
    // having changed nothing, when there is no token to replace or the new one cannot be stored.
    QCoro::Task<void> resetPairing();
    // Asks the secure store to unlock (the desktop shows its prompt).
    void requestUnlock();

    const std::optional<TokenUnavailable>& tokenUnavailable() const { return _tokenUnavailable; }
    // What is wrong with the settings file, when it can be neither read nor written.
    const std::optional<QString>& settingsUnavailable() const { return _settingsUnavailable; }
    // Where the settings file went when it could not be parsed.
    const std::optional<DamagedSettings>& damagedSettings() const { return _damagedSettings; }

    QString deviceId() const;
    // Empty text while the token is unavailable.
    QString token() const { return _token; }
    QString deviceName() const;
    int port() const;
    QString downloadPath() const;
    // Where received files go: the configured folder, or the default while none is set.
    QString downloadFolder() const;
    // The folder the desktop names for downloads (XDG's user-dirs.dirs on Linux, which a
    // French desktop names ~/Téléchargements), else ~/Downloads. Read once, at the first call.
    QString defaultDownloadFolder() const;
    qint64 maxFileSizeMB() const;

    // Each stores exactly what it is given; throws when the store cannot persist it.
    void setDeviceName(const QString& name);
    void setPort(int port);
    void setDownloadPath(const QString& path);
    void setMaxFileSizeMB(qint64 megabytes);

    std::optional<QString> _getString(const QString& key) const;
    void _setString(const QString& key, const QString& value);

    // The paired-device registry. Every read parses the stored list afresh; a list that cannot
    // be decoded makes each operation throw std::runtime_error and nothing is written.
    QList<PairedDevice> getPairedDevices() const;
    void savePairedDevices(const QList<PairedDevice>& devices);
    // True when a device with this id was refreshed, false when it was appended.
    bool mergePairedDevice(const PairedDevice& device);
    void removePairedDevice(const QString& id);
    void renamePairedDevice(const QString& id, const QString& name);
    // One read-change-write of the list; `change` returns whether it changed anything, and the
    // list is stored only then. For the refreshes that come with every request (last seen,
    // address): the new list is read back at once; it is encoded and handed to the store once
    // for all the refreshes of a tenth of a second, and reaches the disk within a second after.
    void updatePairedDevices(const std::function<bool(QList<PairedDevice>&)>& change);
    // How long refreshes are gathered before they are handed to the store.
    std::chrono::milliseconds refreshWriteInterval {100};

    // The pairing payload: compact JSON with "deviceName", "deviceId", "token", "port" (`port`
    // when given, else the configured one) and "ips", this desktop's IPv4 addresses with the
    // private ones first. Built afresh on every call; throws what the interface listing throws.
    QString generateQRData(std::optional<int> port) const;

    // 192.168.0.0/16, 10.0.0.0/8 and 172.16.0.0/12, judged on the dotted-quad text.
    static bool _isPrivateLan(const QString& address);
    // The shared address space 100.64.0.0/10 of carrier-grade NAT, judged on the dotted-quad text.
    static bool _isCgnat(const QString& address);

private:
    static QString _tokenKey(const QString& deviceId);
    QCoro::Task<void> _createIdentity();
    QCoro::Task<void> _loadStoredToken();
    QCoro::Task<std::optional<QString>> _readToken(const QString& key);
    QCoro::Task<void> _writeToken(const QString& key, const QString& token);
    void _useFallback(const SecureStoreUnavailable& reason);
    void _noteLocked(const SecureStoreLocked& locked);
    void _noteUnreadable(const SecureStoreUnavailable& failure);
    void _keepDecoded(const QString& text, const QList<PairedDevice>& devices);
    void _storeRefreshes();

    PreferencesStore& _prefs;
    SecureStore& _secureStore;
    SecureStore& _fallbackStore;
    NetworkInterfaces& _network;
    bool _fallbackActive = false;
    bool _fallbackAnnounced = false;
    QString _fallbackReason;
    bool _loadingToken = false;
    bool _unlockRequested = false;
    QString _token;
    std::optional<TokenUnavailable> _tokenUnavailable;
    std::optional<QString> _settingsUnavailable;
    std::optional<DamagedSettings> _damagedSettings;
    // The list as last decoded or written and the stored text it goes with: every request reads
    // the list, most of them more than once.
    mutable std::optional<QString> _decodedText;
    mutable QList<PairedDevice> _decoded;
    // Set while _decoded holds refreshes that the store has not been given yet; a change of the
    // stored text by anything else wins over them.
    mutable bool _refreshesPending = false;
    QTimer _refreshWrite;
    // Every upload asks for it; the desktop's list of folders is read only once.
    mutable std::optional<QString> _defaultDownloadFolder;
};

} // namespace tessaril
