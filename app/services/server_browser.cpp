#include "http/errors.h"
#include "models/json_text.h"
#include "platform/secure_random.h"
#include "services/browser_invitations.h"
#include "services/browser_name.h"
#include "services/server_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace tessaril {

namespace {

// A code is 22 characters; anything much longer is no claim.
constexpr qint64 claimBodyLimit = 4096;
// 256 bits.
constexpr int credentialBytes = 32;

// What every answer of the page carries: nothing but its own files may run or load, it may be
// framed by no one, it tells no other site where it came from, and nothing of it is kept. There
// is deliberately no Strict-Transport-Security: a browser told that a self-signed host must use
// HTTPS would refuse the warning's way through for good.
const QList<std::pair<QByteArray, QByteArray>> pageHeaders {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
     "connect-src 'self'; form-action 'none'; base-uri 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

QByteArray contentTypeOf(const QString& name)
{
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".webmanifest", "application/manifest+json"},
    };
    for (const auto& [extension, type] : types) {
        if (name.endsWith(QLatin1String(extension)))
            return type;
    }
    return "application/octet-stream";
}

QString sha256Hex(const QString& text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<QString> bearerOf(const http::Request& request)
{
    const auto header = request.header("authorization");
    if (!header || !header->startsWith("Bearer "))
        return std::nullopt;
    return QString::fromUtf8(header->mid(7));
}

} // namespace

bool ServerService::_isPairedBrowser(const http::Request& request) const
{
    const auto deviceId = request.header("x-device-id");
    const std::optional<QString> credential = bearerOf(request);
    if (!deviceId || !credential || credential->isEmpty())
        return false;
    std::optional<PairedDevice> device;
    try {
        device = _registry.find(QString::fromUtf8(*deviceId));
    } catch (const std::exception&) {
        // A device list that cannot be read vouches for nobody; the request is refused as one
        // without the token would be.
        return false;
    }
    return device && device->credentialSha256
        && _constantTimeEquals(sha256Hex(*credential), *device->credentialSha256);
}

bool ServerService::_validateSender(const http::Request& request) const
{
    return _validateToken(request) || _isPairedBrowser(request);
}

QCoro::Task<http::Response> ServerService::_handleBrowserClaim(http::Request& request)
{
    const Lifetime::Watch service = _lifetime.watch();
    QByteArray body;
    try {
        body = co_await service(request.readAll(claimBodyLimit));
    } catch (const http::BodyTooLargeError&) {
        _reason(request, QStringLiteral("claim body too large"));
        co_return errorResponse(413, "claim too large");
    }
    const auto json = nlohmann::ordered_json::parse(body.cbegin(), body.cend(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        _reason(request, QStringLiteral("invalid JSON body"));
        co_return errorResponse(400, "invalid JSON body");
    }
    const auto code = json.find("code");
    if (code == json.end() || !code->is_string()) {
        _reason(request, QStringLiteral("missing code"));
        co_return errorResponse(400, "missing code");
    }
    // The code itself never reaches the log: its first characters are enough to tell two apart.
    const QString offered = qStringFromJson(*code);
    if (!_invitations || !_invitations->redeem(offered)) {
        _reason(request, QStringLiteral("code %1… refused").arg(logSafe(offered.left(4))));
        co_return errorResponse(403, "invalid_code");
    }

    const QString credential = newRandomToken(credentialBytes);
    PairedDevice browser;
    browser.id = newUuidV4();
    browser.deviceName = browserNameFromUserAgent(
        QString::fromUtf8(request.header("user-agent").value_or(QByteArray())));
    browser.lastKnownIP = request.peerText();
    browser.lastSeen = _clock.now();
    browser.credentialSha256 = sha256Hex(credential);
    try {
        // A used code stays used: the screen shows a new one to scan once there is room.
        if (!_registry.pair(browser).listed)
            co_return _deviceListFull(request);
        // A browser told it is paired stays paired, whatever happens to this process next.
        co_await service(_registry.saved());
    } catch (const ObjectGone&) {
        throw;
    } catch (const std::exception& failure) {
        const QString error = QString::fromUtf8(failure.what());
        _reason(request, QStringLiteral("pairing failed: ") + logSafe(error));
        co_return errorResponse(500, "failed to process pairing: " + error.toStdString());
    }
    _reason(request,
            QStringLiteral("paired browser \"%1\" dev=%2")
                .arg(logSafe(browser.deviceName), _shortId(browser.id)));
    emit devicePaired(browser.deviceName, false);
    co_return http::Response::json(200,
                                   {{"deviceId", browser.id.toStdString()},
                                    {"credential", credential.toStdString()},
                                    {"deviceName", browser.deviceName.toStdString()}});
}

void ServerService::_addWebRoutes(http::Router& router)
{
    // Only the names the page's folder holds, each a route of its own: no path a request names
    // is ever looked up on its own.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9._-]+$"));
    const QStringList names = QDir(webRoot).entryList(QDir::Files);
    for (const QString& name : names) {
        if (!plainName.match(name).hasMatch() || name.startsWith(QLatin1Char('.')))
            continue;
        const QString path = webRoot + QLatin1Char('/') + name;
        const auto serve = [path, name](http::Request&) -> QCoro::Task<http::Response> {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                co_return http::Response::text(404, QByteArrayLiteral("Route not found"));
            http::Response response {200, pageHeaders, file.readAll()};
            response.headers.prepend({"Content-Type", contentTypeOf(name)});
            co_return response;
        };
        if (name == QLatin1String("index.html")) {
            router.add("GET", QStringLiteral("/"), serve);
            router.add("HEAD", QStringLiteral("/"), serve);
        }
        router.add("GET", QStringLiteral("/web/") + name, serve);
        router.add("HEAD", QStringLiteral("/web/") + name, serve);
    }
}

} // namespace tessaril
