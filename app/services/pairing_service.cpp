#include "services/pairing_service.h"

#include "services/log_service.h"

namespace tessaril {

PairingService::PairingService(PreferencesStore& preferences, SecureStore& secureStore,
                               SecureStore& fallbackStore, NetworkInterfaces& network)
    : _settings(preferences)
    , _tokens(_settings, secureStore, fallbackStore)
    , _registry(_settings)
    , _payload(_settings, _tokens, network)
{
}

QCoro::Task<void> PairingService::init()
{
    // Nothing may be written into settings that cannot be read; what could be read stays.
    if (!_settings.open())
        co_return;
    if (const auto& damaged = _settings.damagedSettings())
        LogService::instance().error(
            QStringLiteral("app"),
            QStringLiteral("The settings file ") + damaged->file
                + QStringLiteral(" could not be read; it was kept as ") + damaged->keptAs
                + QStringLiteral(" and Tessaril starts with new settings"));

    // The face lives as long as its parts: what resumes here finds them.
    co_await _tokens.load();

    if (_settings.deviceName().isEmpty())
        _settings.setDeviceName(defaultDeviceName);
}

QCoro::Task<void> PairingService::resetPairing()
{
    co_await _tokens.replace();
    // Phones paired with the old token cannot reach this computer any more; listed, they would
    // only look as if they could.
    _registry.save({});
    LogService::instance().warn(QStringLiteral("app"),
                                QStringLiteral("Pairing was reset at the user's request: a new "
                                               "access token, and every paired phone removed"));
}

} // namespace tessaril
