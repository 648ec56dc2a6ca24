#pragma once

#include "models/paired_device.h"
#include "platform/network_interfaces.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "services/paired_device_registry.h"
#include "services/pairing_payload.h"
#include "services/settings.h"
#include "services/token_keeper.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace tessaril {

// This desktop's side of pairing, as one face over its four parts: the settings and identity
// (`settings()`), the access token (`tokens()`), the registry of paired phones (`registry()`)
// and the pairing payload the QR code carries (`payload()`). Whoever needs one part is given
// that part; the face keeps the start-up order and the operations that span parts.
//
// Everything is answered from memory after init(): the preferences store is loaded once and the
// token is kept in memory, so the server can read them on every request without waiting.
class PairingService
{
public:
    static constexpr int defaultPort = Settings::defaultPort;
    static constexpr qint64 defaultMaxFileSizeMB = Settings::defaultMaxFileSizeMB;
    static inline const QString defaultDeviceName = Settings::defaultDeviceName;
    using TokenUnavailable = TokenKeeper::Unavailable;

    // `secureStore` keeps the access token; `fallbackStore` is used instead when the secure store
    // cannot be reached, and is looked at for a token kept there earlier. `network` lists the
    // addresses that go into the pairing payload.
    PairingService(PreferencesStore& preferences, SecureStore& secureStore,
                   SecureStore& fallbackStore, NetworkInterfaces& network);

    Settings& settings() { return _settings; }
    const Settings& settings() const { return _settings; }
    TokenKeeper& tokens() { return _tokens; }
    PairedDeviceRegistry& registry() { return _registry; }
    const PairedDeviceRegistry& registry() const { return _registry; }
    const PairingPayload& payload() const { return _payload; }

    // Opens the store and makes sure an identifier, a token and a display name exist. A new
    // token is made only with a new identity: a token that cannot be read now is left unread
    // (see tokenUnavailable()). Nothing is written when the settings cannot be read or written
    // (see settingsUnavailable()). Throws when a write fails.
    QCoro::Task<void> init();
    // The user's choice to start pairing afresh: a new token, stored where the token is, and
    // every paired phone removed; requests with the old token are refused from then on. Throws,
    // having changed nothing, when there is no token to replace or the new one cannot be stored.
    QCoro::Task<void> resetPairing();

    // The token.
    QCoro::Task<bool> loadToken() { return _tokens.load(); }
    QCoro::Task<void> replaceMissingToken() { return _tokens.replaceMissing(); }
    void requestUnlock() { _tokens.requestUnlock(); }
    // Empty text while the token is unavailable.
    QString token() const { return _tokens.token(); }
    const std::optional<TokenUnavailable>& tokenUnavailable() const
    {
        return _tokens.unavailable();
    }

    // The settings.
    const std::optional<QString>& settingsUnavailable() const
    {
        return _settings.settingsUnavailable();
    }
    const std::optional<DamagedSettings>& damagedSettings() const
    {
        return _settings.damagedSettings();
    }
    QString deviceId() const { return _settings.deviceId(); }
    QString deviceName() const { return _settings.deviceName(); }
    int port() const { return _settings.port(); }
    QString downloadPath() const { return _settings.downloadPath(); }
    QString downloadFolder() const { return _settings.downloadFolder(); }
    QString defaultDownloadFolder() const { return _settings.defaultDownloadFolder(); }
    qint64 maxFileSizeMB() const { return _settings.maxFileSizeMB(); }
    void setDeviceName(const QString& name) { _settings.setDeviceName(name); }
    void setPort(int port) { _settings.setPort(port); }
    void setDownloadPath(const QString& path) { _settings.setDownloadPath(path); }
    void setMaxFileSizeMB(qint64 megabytes) { _settings.setMaxFileSizeMB(megabytes); }

    // The paired-device registry.
    QList<PairedDevice> getPairedDevices() const { return _registry.devices(); }
    void savePairedDevices(const QList<PairedDevice>& devices) { _registry.save(devices); }
    bool mergePairedDevice(const PairedDevice& device) { return _registry.merge(device); }
    void removePairedDevice(const QString& id) { _registry.remove(id); }
    void renamePairedDevice(const QString& id, const QString& name) { _registry.rename(id, name); }
    void updatePairedDevices(const std::function<bool(QList<PairedDevice>&)>& change)
    {
        _registry.update(change);
    }

    // The pairing payload.
    QString generateQRData(std::optional<int> port) const { return _payload.generate(port); }

private:
    Settings _settings;
    TokenKeeper _tokens;
    PairedDeviceRegistry _registry;
    PairingPayload _payload;
};

} // namespace tessaril
