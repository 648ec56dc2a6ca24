#include "services/pairing_service.h"

#include "platform/secure_random.h"
#include "services/log_service.h"

#include <QDir>
#include <QStandardPaths>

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
    _refreshWrite.setSingleShot(true);
    QObject::connect(&_refreshWrite, &QTimer::timeout, &_refreshWrite,
                     [this] { _storeRefreshes(); });
}

PairingService::~PairingService()
{
    try {
        _storeRefreshes();
    } catch (const std::exception&) {
        // A store that can no longer be written loses the last refreshes, as it would any write.
    }
}

QCoro::Task<void> PairingService::init()
{
    _settingsUnavailable.reset();
    try {
        _damagedSettings = _prefs.open();
    } catch (const SettingsUnavailable& problem) {
        // Nothing may be written, so no identity is made; what could be read stays readable.
        _settingsUnavailable = QString::fromUtf8(problem.what());
        co_return;
    }
    if (_damagedSettings)
        LogService::instance().error(
            QStringLiteral("app"),
            QStringLiteral("The settings file ") + _damagedSettings->file
                + QStringLiteral(" could not be read; it was kept as ") + _damagedSettings->keptAs
                + QStringLiteral(" and Tessaril starts with new settings"));

    co_await loadToken();

    if (deviceName().isEmpty())
        _prefs.setString(keys::deviceName, defaultDeviceName);
}

QCoro::Task<bool> PairingService::loadToken()
{
    if (!_token.isEmpty())
        co_return true;
    // One attempt at a time: two overlapping ones could make two identities.
    if (_loadingToken || _settingsUnavailable)
        co_return false;
    _loadingToken = true;
    // The secure store may have come back since the last attempt.
    _fallbackActive = false;
    try {
        if (deviceId().isEmpty())
            co_await _createIdentity();
        else
            co_await _loadStoredToken();
    } catch (const SecureStoreLocked& locked) {
        _noteLocked(locked);
    } catch (const SecureStoreUnavailable& failure) {
        _noteUnreadable(failure);
    } catch (...) {
        _loadingToken = false;
        throw;
    }
    _loadingToken = false;
    co_return !_token.isEmpty();
}

QCoro::Task<void> PairingService::_createIdentity()
{
    const QString id = newUuidV4();
    const QString token = newUuidV4();
    // The token is stored first: an identifier stored without its token would never get one.
    co_await _writeToken(_tokenKey(id), token);
    _prefs.setString(keys::deviceId, id);
    _prefs.remove(keys::legacyToken);
    _token = token;
    _tokenUnavailable.reset();
}

QCoro::Task<void> PairingService::_loadStoredToken()
{
    const QString key = _tokenKey(deviceId());
    const QString legacy = _prefs.string(keys::legacyToken).value_or(QString());
    std::optional<QString> token;
    std::optional<SecureStoreLocked> locked;
    try {
        token = co_await _readToken(key);
    } catch (const SecureStoreLocked& failure) {
        locked = failure;
    }
    if (locked) {
        // A token kept outside the keyring needs no unlocking; it moves in at a later start.
        if (legacy.isEmpty())
            token = co_await _fallbackStore.read(key);
        else
            token = legacy;
        if (!token || token->isEmpty())
            throw *locked;
    } else if (!token && !legacy.isEmpty()) {
        co_await _writeToken(key, legacy);
        _prefs.remove(keys::legacyToken);
        token = legacy;
    }

    if (token && !token->isEmpty()) {
        _token = *token;
        _tokenUnavailable.reset();
    } else if (_fallbackActive) {
        // The keyring could not be asked: it may still hold the token, and come back.
        _tokenUnavailable = TokenUnavailable {
            TokenUnavailable::Kind::unreadable,
            QStringLiteral("the keyring cannot be reached (") + _fallbackReason
                + QStringLiteral(") and no file of the application data folder keeps it")};
    } else {
        _tokenUnavailable
            = TokenUnavailable {TokenUnavailable::Kind::missing,
                                QStringLiteral("the keyring holds none for this desktop")};
    }
}

QCoro::Task<void> PairingService::replaceMissingToken()
{
    if (!_token.isEmpty() || _loadingToken || !_tokenUnavailable
        || _tokenUnavailable->kind != TokenUnavailable::Kind::missing)
        co_return;
    _loadingToken = true;
    const QString token = newUuidV4();
    bool stored = false;
    try {
        co_await _writeToken(_tokenKey(deviceId()), token);
        stored = true;
    } catch (const SecureStoreLocked& locked) {
        _noteLocked(locked);
    } catch (const SecureStoreUnavailable& failure) {
        _noteUnreadable(failure);
    } catch (...) {
        _loadingToken = false;
        throw;
    }
    _loadingToken = false;
    if (!stored)
        co_return;
    _token = token;
    _tokenUnavailable.reset();
    LogService::instance().warn(QStringLiteral("app"),
                                QStringLiteral("A new access token was made at the user's "
                                               "request; every paired phone must pair again"));
}

QCoro::Task<void> PairingService::resetPairing()
{
    if (_loadingToken)
        throw std::runtime_error("the access token is being read; try again in a moment");
    if (_token.isEmpty())
        throw std::runtime_error(_tokenUnavailable ? _tokenUnavailable->reason.toStdString()
                                                   : std::string("there is no access token yet"));
    const QString token = newUuidV4();
    const QString key = _tokenKey(deviceId());
    _loadingToken = true;
    try {
        // Never into the file while the keyring keeps the old token: the keyring is read first,
        // so the old token would come back at the next start.
        if (_fallbackActive)
            co_await _fallbackStore.write(key, token);
        else
            co_await _secureStore.write(key, token);
    } catch (const SecureStoreLocked&) {
        _loadingToken = false;
        requestUnlock();
        throw std::runtime_error("the keyring is locked; unlock it and try again");
    } catch (const SecureStoreUnavailable& failure) {
        _loadingToken = false;
        throw std::runtime_error(std::string("the keyring cannot be reached (") + failure.what()
                                 + ")");
    } catch (...) {
        _loadingToken = false;
        throw;
    }
    _loadingToken = false;
    _token = token;
    // Phones paired with the old token cannot reach this computer any more; listed, they would
    // only look as if they could.
    savePairedDevices({});
    LogService::instance().warn(QStringLiteral("app"),
                                QStringLiteral("Pairing was reset at the user's request: a new "
                                               "access token, and every paired phone removed"));
}

void PairingService::_noteLocked(const SecureStoreLocked& locked)
{
    _tokenUnavailable
        = TokenUnavailable {TokenUnavailable::Kind::locked, QString::fromUtf8(locked.what())};
    // Once: the desktop's prompt is not put in front of the user again and again.
    if (!_unlockRequested) {
        _unlockRequested = true;
        requestUnlock();
    }
}

void PairingService::_noteUnreadable(const SecureStoreUnavailable& failure)
{
    _tokenUnavailable
        = TokenUnavailable {TokenUnavailable::Kind::unreadable, QString::fromUtf8(failure.what())};
}

void PairingService::requestUnlock()
{
    _secureStore.requestUnlock();
}

QString PairingService::_tokenKey(const QString& deviceId)
{
    // One entry per installation, so two profiles on one keyring never share a token.
    return QStringLiteral("access-token-") + deviceId;
}

QCoro::Task<std::optional<QString>> PairingService::_readToken(const QString& key)
{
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

QCoro::Task<void> PairingService::_writeToken(const QString& key, const QString& token)
{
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
    _fallbackReason = QString::fromUtf8(reason.what());
    // Said once: the token is looked for again every few seconds while it is unavailable.
    if (_fallbackAnnounced)
        return;
    _fallbackAnnounced = true;
    LogService::instance().warn(
        QStringLiteral("app"),
        QStringLiteral("Secure credential store unavailable (") + _fallbackReason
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

QString PairingService::downloadFolder() const
{
    const QString configured = downloadPath();
    return configured.isEmpty() ? defaultDownloadFolder() : configured;
}

QString PairingService::defaultDownloadFolder() const
{
    if (!_defaultDownloadFolder)
        _defaultDownloadFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return *_defaultDownloadFolder;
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
    if (!stored) {
        _refreshesPending = false;
        return {};
    }
    if (_decodedText != stored) {
        _refreshesPending = false;
        _decoded = pairedDevicesFromJson(*stored);
        _decodedText = *stored;
    }
    return _decoded;
}

void PairingService::savePairedDevices(const QList<PairedDevice>& devices)
{
    _refreshesPending = false;
    const QString text = pairedDevicesToJson(devices);
    _setString(keys::pairedDevices, text);
    _keepDecoded(text, devices);
}

void PairingService::updatePairedDevices(const std::function<bool(QList<PairedDevice>&)>& change)
{
    QList<PairedDevice> devices = getPairedDevices();
    if (!change(devices))
        return;
    // Encoding the list costs more than the rest of a ping; refreshes are gathered instead.
    _decoded = devices;
    _refreshesPending = true;
    if (!_refreshWrite.isActive())
        _refreshWrite.start(refreshWriteInterval);
}

void PairingService::_storeRefreshes()
{
    _refreshWrite.stop();
    // Anything written in between has been read back already, and it won over the refreshes.
    if (!_refreshesPending || _getString(keys::pairedDevices) != _decodedText) {
        _refreshesPending = false;
        return;
    }
    _refreshesPending = false;
    const QString text = pairedDevicesToJson(_decoded);
    _prefs.setStringSoon(keys::pairedDevices, text);
    _decodedText = text;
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
