#include "services/pairing_service.h"

#include "platform/secure_random.h"
#include "services/log_service.h"

namespace tessaril {

namespace keys {
const QString deviceId = QStringLiteral("device_id");
const QString legacyToken = QStringLiteral("auth_token");
const QString deviceName = QStringLiteral("device_name");
const QString port = QStringLiteral("server_port");
const QString downloadPath = QStringLiteral("download_path");
const QString maxFileSizeMB = QStringLiteral("max_file_size_mb");
const QString pairedDevices = QStringLiteral("paired_devices");
} // namespace keys

PairingService::PairingService(PreferencesStore& preferences, SecureStore& secureStore,
                               SecureStore& fallbackStore, NetworkInterfaces& network)
    : _prefs(preferences)
    , _secureStore(secureStore)
    , _fallbackStore(fallbackStore)
    , _network(network)
{
}

QCoro::Task<void> PairingService::init()
{
    _prefs.open();

    if (deviceId().isEmpty()) {
        _prefs.setString(keys::deviceId, newUuidV4());
        const QString token = newUuidV4();
        co_await _writeToken(token);
        _token = token;
        _prefs.remove(keys::legacyToken);
    } else {
        std::optional<QString> token = co_await _readToken();
        if (!token) {
            const QString legacy = _prefs.string(keys::legacyToken).value_or(QString());
            if (!legacy.isEmpty()) {
                co_await _writeToken(legacy);
                _prefs.remove(keys::legacyToken);
                token = legacy;
            }
        }
        if (!token || token->isEmpty()) {
            token = newUuidV4();
            co_await _writeToken(*token);
        }
        _token = *token;
    }

    if (deviceName().isEmpty())
        _prefs.setString(keys::deviceName, defaultDeviceName);
}

QString PairingService::_tokenKey() const
{
    // One entry per installation, so two profiles on one keyring never share a token.
    return QStringLiteral("access-token-") + deviceId();
}

QCoro::Task<std::optional<QString>> PairingService::_readToken()
{
    const QString key = _tokenKey();
    if (!_fallbackActive) {
        try {
            if (auto token = co_await _secureStore.read(key))
                co_return token;
            // A token kept in the file while the secure store was away moves into it now.
            auto kept = co_await _fallbackStore.read(key);
            if (kept) {
                co_await _secureStore.write(key, *kept);
                co_await _fallbackStore.remove(key);
            }
            co_return kept;
        } catch (const SecureStoreUnavailable& reason) {
            _useFallback(reason);
        }
    }
    co_return co_await _fallbackStore.read(key);
}

QCoro::Task<void> PairingService::_writeToken(const QString& token)
{
    const QString key = _tokenKey();
    if (!_fallbackActive) {
        try {
            co_await _secureStore.write(key, token);
            co_return;
        } catch (const SecureStoreUnavailable& reason) {
            _useFallback(reason);
        }
    }
    co_await _fallbackStore.write(key, token);
}

void PairingService::_useFallback(const SecureStoreUnavailable& reason)
{
    _fallbackActive = true;
    LogService::instance().warn(
        QStringLiteral("app"),
        QStringLiteral("Secure credential store unavailable (") + QString::fromUtf8(reason.what())
            + QStringLiteral("); the access token is kept in a file of the application data "
                             "folder that only this user can read"));
}

QString PairingService::deviceId() const
{
    return _prefs.string(keys::deviceId).value_or(QString());
}

QString PairingService::deviceName() const
{
    return _prefs.string(keys::deviceName).value_or(QString());
}

int PairingService::port() const
{
    return static_cast<int>(_prefs.integer(keys::port).value_or(defaultPort));
}

QString PairingService::downloadPath() const
{
    return _prefs.string(keys::downloadPath).value_or(QString());
}

qint64 PairingService::maxFileSizeMB() const
{
    return _prefs.integer(keys::maxFileSizeMB).value_or(defaultMaxFileSizeMB);
}

void PairingService::setDeviceName(const QString& name)
{
    _prefs.setString(keys::deviceName, name);
}

void PairingService::setPort(int port)
{
    _prefs.setInteger(keys::port, port);
}

void PairingService::setDownloadPath(const QString& path)
{
    _prefs.setString(keys::downloadPath, path);
}

void PairingService::setMaxFileSizeMB(qint64 megabytes)
{
    _prefs.setInteger(keys::maxFileSizeMB, megabytes);
}

std::optional<QString> PairingService::_getString(const QString& key) const
{
    return _prefs.string(key);
}

void PairingService::_setString(const QString& key, const QString& value)
{
    _prefs.setString(key, value);
}

QList<PairedDevice> PairingService::getPairedDevices() const
{
    const auto stored = _getString(keys::pairedDevices);
    if (!stored)
        return {};
    if (_decodedText != stored) {
        _decoded = pairedDevicesFromJson(*stored);
        _decodedText = *stored;
    }
    return _decoded;
}

void PairingService::savePairedDevices(const QList<PairedDevice>& devices)
{
    const QString text = pairedDevicesToJson(devices);
    _setString(keys::pairedDevices, text);
    _keepDecoded(text, devices);
}

void PairingService::updatePairedDevices(const std::function<bool(QList<PairedDevice>&)>& change)
{
    QList<PairedDevice> devices = getPairedDevices();
    if (!change(devices))
        return;
    const QString text = pairedDevicesToJson(devices);
    _prefs.setStringSoon(keys::pairedDevices, text);
    _keepDecoded(text, devices);
}

void PairingService::_keepDecoded(const QString& text, const QList<PairedDevice>& devices)
{
    // What was just written needs no decoding on the next read, unless the store changed it;
    // the text comparison in getPairedDevices() tells.
    _decodedText = text;
    _decoded = devices;
}

bool PairingService::mergePairedDevice(const PairedDevice& device)
{
    QList<PairedDevice> devices = getPairedDevices();
    bool known = false;
    for (PairedDevice& stored : devices) {
        if (stored.id != device.id)
            continue;
        // The stored name stays: a name the user gave the phone survives pairing again.
        stored.port = device.port;
        if (device.lastKnownIP)
            stored.lastKnownIP = device.lastKnownIP;
        if (device.lastSeen)
            stored.lastSeen = device.lastSeen;
        known = true;
        break;
    }
    if (!known)
        devices.append(device);
    savePairedDevices(devices);
    return known;
}

void PairingService::removePairedDevice(const QString& id)
{
    QList<PairedDevice> devices = getPairedDevices();
    devices.removeIf([&](const PairedDevice& device) { return device.id == id; });
    savePairedDevices(devices);
}

void PairingService::renamePairedDevice(const QString& id, const QString& name)
{
    QList<PairedDevice> devices = getPairedDevices();
    for (PairedDevice& device : devices) {
        if (device.id == id)
            device.deviceName = name;
    }
    savePairedDevices(devices);
}

} // namespace tessaril
