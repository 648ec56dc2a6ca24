#include "services/server_service.h"

namespace tessaril {

namespace {

const QString bearer = QStringLiteral("Bearer");

} // namespace

bool ServerService::_validateToken(const http::Request& request) const
{
    const auto header = request.header("authorization");
    if (!header)
        return false;
    const QStringList parts = QString::fromUtf8(*header).split(QLatin1Char(' '));
    if (parts.size() != 2 || parts.at(0) != bearer)
        return false;
    const QString token = _tokens.token();
    if (token.isEmpty())
        return false;
    return _constantTimeEquals(parts.at(1), token);
}

bool ServerService::_constantTimeEquals(const QString& a, const QString& b)
{
    const QByteArray left = a.toUtf8();
    const QByteArray right = b.toUtf8();
    if (left.size() != right.size())
        return false;
    // Differences are gathered without leaving the loop early, so its duration does not tell where
    // the first one is: 0x61 against 0x63 leaves 0x02, which later equal bytes cannot clear.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < left.size(); ++i)
        difference |= static_cast<unsigned char>(left[i] ^ right[i]);
    return difference == 0;
}

QString ServerService::_authFailureReason(const http::Request& request)
{
    const auto header = request.header("authorization");
    if (!header)
        return QStringLiteral("no Authorization header");
    const QStringList parts = QString::fromUtf8(*header).split(QLatin1Char(' '));
    // The tokens are not compared again: this relies on validation having failed already.
    if (parts.size() == 2 && parts.at(0) == bearer)
        return QStringLiteral("token mismatch (client token does not match this Mac's token)");
    return QStringLiteral("malformed Authorization header");
}

std::optional<http::Response> ServerService::_checkDevice(http::Request& request)
{
    const auto header = request.header("x-device-id");
    if (!header)
        return std::nullopt;
    const QString deviceId = QString::fromUtf8(*header);
    const QList<PairedDevice> devices = _registry.devices();
    const bool paired
        = std::any_of(devices.begin(), devices.end(),
                      [&](const PairedDevice& device) { return device.id == deviceId; });
    if (paired)
        return std::nullopt;
    _reason(request, QStringLiteral("device not in paired list (%1 paired)").arg(devices.size()));
    return errorResponse(403, "device_removed");
}

void ServerService::_updateLastSeen(http::Request& request)
{
    const auto address = request.peerText();
    if (!address)
        return;
    const auto header = request.header("x-device-id");
    const std::optional<QString> deviceId
        = header ? std::optional<QString>(QString::fromUtf8(*header)) : std::nullopt;
    const LocalDateTime now = _clock.now();

    // One read-change-write with no wait inside, so concurrent requests never lose an update.
    _registry.update([&](QList<PairedDevice>& devices) {
        bool changed = false;
        for (PairedDevice& device : devices) {
            const bool named = deviceId && *deviceId == device.id;
            const bool sameAddress = device.lastKnownIP == address;
            if (!named && !sameAddress)
                continue;
            if (named && !sameAddress) {
                _reason(
                    request,
                    QStringLiteral("device IP changed %1 -> %2")
                        .arg(logSafe(device.lastKnownIP.value_or(QStringLiteral("-"))), *address));
                device.lastKnownIP = address;
            }
            device.lastSeen = now;
            changed = true;
        }
        return changed;
    });
}

std::optional<http::Response> ServerService::_admitSender(http::Request& request)
{
    if (!_validateSender(request)) {
        _reason(request, _authFailureReason(request));
        return errorResponse(401, "unauthorized");
    }
    if (auto refused = _checkDevice(request))
        return refused;
    _updateLastSeen(request);
    return std::nullopt;
}

QCoro::Task<http::Response> ServerService::_handlePing(http::Request& request)
{
    if (auto refused = _admitSender(request))
        co_return *refused;
    co_return http::Response::json(
        200,
        {{"deviceName", _settings.deviceName().toStdString()}, {"version", version.toStdString()}});
}

} // namespace tessaril
