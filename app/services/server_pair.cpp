#include "http/errors.h"
#include "models/json_text.h"
#include "services/server_service.h"

#include <QStringDecoder>

namespace tessaril {

namespace {

// A pairing request names a phone; anything longer than this is no pairing request.
constexpr qint64 pairBodyLimit = 64LL * 1024;

// The body as UTF-8, from the charset its Content-Type names (UTF-8 when it names none).
QByteArray bodyAsUtf8(const http::Request& request, const QByteArray& body)
{
    const QByteArray contentType = request.header("content-type").value_or(QByteArray());
    QByteArray charset;
    for (const QByteArray& parameter : contentType.split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        // Only the parameter's name is matched without regard to case; 8 is the length of
        // "charset=". From charset="ISO-8859-1" the quotes are dropped, leaving ISO-8859-1. When
        // the parameter is repeated, the last one counts.
        if (trimmed.toLower().startsWith("charset="))
            charset = trimmed.mid(8).trimmed().replace('"', "");
    }
    if (charset.isEmpty() || charset.toLower() == "utf-8" || charset.toLower() == "utf8")
        return body;
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid())
        throw std::runtime_error("unsupported charset " + charset.toStdString());
    return QString(decoder.decode(body)).toUtf8();
}

} // namespace

http::Response ServerService::_deviceListFull(http::Request& request)
{
    _reason(request,
            QStringLiteral("device list full (%1 devices)").arg(PairedDeviceRegistry::capacity));
    return errorResponse(409, "too many paired devices");
}

QCoro::Task<http::Response> ServerService::_handlePair(http::Request& request)
{
    const Lifetime::Watch service = _lifetime.watch();
    if (!_validateToken(request)) {
        _reason(request, _authFailureReason(request));
        co_return errorResponse(401, "unauthorized");
    }
    try {
        const QByteArray body
            = bodyAsUtf8(request, co_await service(request.readAll(pairBodyLimit)));
        const auto json = nlohmann::ordered_json::parse(body.cbegin(), body.cend(), nullptr, false);
        if (json.is_discarded() || !json.is_object()) {
            _reason(request, QStringLiteral("invalid JSON body"));
            co_return errorResponse(400, "invalid JSON body");
        }

        QString name = QStringLiteral("Unknown");
        if (const auto it = json.find("deviceName"); it != json.end() && !it->is_null())
            name = QString::fromStdString(it->get<std::string>());
        const auto idMember = json.find("deviceId");
        if (idMember == json.end() || idMember->is_null()) {
            _reason(request, QStringLiteral("missing deviceId"));
            co_return errorResponse(400, "missing deviceId");
        }
        const QString id = QString::fromStdString(idMember->get<std::string>());

        // The check for room and the change are one read-change-write, with no wait between.
        const PairedDeviceRegistry::Pairing pairing
            = _registry.pair(PairedDevice {id, name, 0, request.peerText(), _clock.now()});
        if (!pairing.listed)
            co_return _deviceListFull(request);
        const bool repaired = pairing.outcome == PairedDeviceRegistry::PairingOutcome::refreshed;
        // Pairing again keeps the name the phone is listed by.
        const QString reported = pairing.listed->deviceName;
        // A phone told it is paired stays paired, whatever happens to this process next.
        co_await service(_registry.saved());
        _reason(request,
                (repaired ? QStringLiteral("re-paired \"") : QStringLiteral("paired \""))
                    + logSafe(reported) + QStringLiteral("\" dev=") + logSafe(_shortId(id)));
        emit devicePaired(reported, repaired);
        co_return http::Response::json(200, {{"success", true}});
    } catch (const ObjectGone&) {
        throw;
    } catch (const std::exception& failure) {
        const QString error = QString::fromUtf8(failure.what());
        _reason(request, QStringLiteral("pairing failed: ") + logSafe(error));
        co_return errorResponse(500, "failed to process pairing: " + error.toStdString());
    }
}

} // namespace tessaril
