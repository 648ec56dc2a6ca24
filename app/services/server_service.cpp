#include "services/server_service.h"

#include "http/errors.h"
#include "http/pipeline.h"
#include "http/router.h"
#include "services/tls_identity.h"

#include <QElapsedTimer>
#include <QFile>
#include <cerrno>

namespace tessaril {

namespace {

const QString serverCategory = QStringLiteral("server");
const QString httpCategory = QStringLiteral("http");
constexpr int portAttempts = 10;

// Only this error moves start() on to the next port; another one, such as a missing permission,
// ends the start.
bool isAddressInUse(int osErrorCode)
{
    return osErrorCode == EADDRINUSE;
}

// The HTTPS layer's warnings, as lines of the service's log, which outlives its listeners.
http::WarningSink httpWarnings(LogService& log)
{
    return [&log](const QString& warning) {
        log.warn(httpCategory, warning);
    };
}

} // namespace

ServerService::ServerService(const Settings& settings, const TokenKeeper& tokens,
                             PairedDeviceRegistry& registry, LogService& log,
                             const AppDataFolder& dataFolder, const Clock& clock,
                             IncomingTransfers* incomingTransfers)
    : _settings(settings)
    , _tokens(tokens)
    , _registry(registry)
    , _log(log)
    , _dataFolder(dataFolder)
    , _clock(clock)
    , _incomingTransfers(incomingTransfers)
{
}

// Members go in reverse order of declaration, so _lifetime ends before _listener: a handler cut
// off as the listener goes finds the service already gone. Keep _lifetime declared last.
ServerService::~ServerService() = default;

QCoro::Task<void> ServerService::start()
{
    if (_listener)
        co_return;
    const QSslConfiguration tls = co_await _getSecurityContext();
    const http::Handler pipeline = _pipeline();
    // A start that moves the server to another port may come while uploads on the closing
    // listener are still written under their hidden names: those are no crash's leftovers.
    if (*_uploadsInProgress == 0)
        _removeUploadLeftovers();

    const int first = _settings.port();
    for (int attempt = 0; attempt < portAttempts; ++attempt) {
        const int port = first + attempt;
        auto listener
            = std::make_unique<http::HttpsServer>(tls, pipeline, limits, httpWarnings(_log));
        try {
            if (port < 0 || port > 65535)
                throw http::SocketError(EINVAL, "port number out of range");
            listener->listen(bindAddress, static_cast<quint16>(port));
        } catch (const http::SocketError& failure) {
            if (isAddressInUse(failure.osErrorCode())) {
                _log.warn(serverCategory,
                          QStringLiteral("Port %1 is in use, trying next port...").arg(port));
                continue;
            }
            _log.error(serverCategory,
                       QStringLiteral("Failed to bind port %1: %2")
                           .arg(port)
                           .arg(QString::fromUtf8(failure.what())));
            throw;
        }
        // With port 0 the system chooses: report what the socket really holds.
        _boundPort = listener->port();
        _listener = std::move(listener);
        if (attempt > 0)
            _log.warn(serverCategory,
                      QStringLiteral("Port %1 was in use, fell back to port %2")
                          .arg(first)
                          .arg(*_boundPort));
        _log.info(serverCategory,
                  QStringLiteral("HTTPS server listening on port %1").arg(*_boundPort));
        co_return;
    }
    const QString message = QStringLiteral("Could not find an available port (tried %1-%2)")
                                .arg(first)
                                .arg(first + portAttempts - 1);
    _log.error(serverCategory, message);
    throw http::SocketError(EADDRINUSE, message.toStdString());
}

QCoro::Task<void> ServerService::stop()
{
    if (!_listener)
        co_return;
    _log.info(serverCategory, QStringLiteral("HTTPS server stopped"));
    // Moved out before the wait, so isRunning() is false at once and a new start() need not wait
    // for the close. The coroutine's frame owns the old listener until then.
    auto listener = std::move(_listener);
    co_await listener->close();
}

QCoro::Task<QSslConfiguration> ServerService::_getSecurityContext()
{
    const QString folder = _dataFolder.path();
    const QString certPath = folder + QStringLiteral("/cert.pem");
    const QString keyPath = folder + QStringLiteral("/key.pem");
    // One missing file replaces both, since a key fits only its own certificate. Files that exist
    // but cannot be used are not replaced: loading them throws.
    if (!QFile::exists(certPath) || !QFile::exists(keyPath))
        _generateCertificate(certPath, keyPath);
    co_return loadTlsConfiguration(certPath, keyPath);
}

void ServerService::_generateCertificate(const QString& certPath, const QString& keyPath)
{
    generateTlsIdentity(certPath, keyPath);
    _log.info(serverCategory, QStringLiteral("TLS: generated self-signed certificate"));
}

http::Handler ServerService::_pipeline()
{
    http::Router router;
    const auto ping = [this](http::Request& request) {
        return _handlePing(request);
    };
    router.add("GET", QStringLiteral("/ping"), ping);
    router.add("HEAD", QStringLiteral("/ping"), ping);
    router.add("POST", QStringLiteral("/pair"),
               [this](http::Request& request) { return _handlePair(request); });
    router.add("POST", QStringLiteral("/receive"),
               [this](http::Request& request) { return _handleReceive(request); });
    router.add("POST", QStringLiteral("/text"),
               [this](http::Request& request) { return _handleText(request); });
    router.add("POST", QStringLiteral("/browser/claim"),
               [this](http::Request& request) { return _handleBrowserClaim(request); });
    _addWebRoutes(router);
    return http::withMiddlewares({[this](http::Request& request, const http::Handler& next) {
                                     return _logMiddleware(request, next);
                                 }},
                                 router.handler());
}

QCoro::Task<http::Response> ServerService::_logMiddleware(http::Request& request,
                                                          const http::Handler& next)
{
    QElapsedTimer stopwatch;
    stopwatch.start();

    QString client = request.peerText().value_or(QStringLiteral("?"));
    if (const auto deviceId = request.header("x-device-id"))
        client += QStringLiteral(" dev=") + logSafe(_shortId(QString::fromUtf8(*deviceId)));
    const QString method = logSafe(QString::fromLatin1(request.method()));
    const QString path = logSafe(request.path().mid(1));
    const QString head = method + QStringLiteral(" /") + path + QStringLiteral(" from ") + client
        + QStringLiteral(" -> ");

    const Lifetime::Watch service = _lifetime.watch();
    http::Response response;
    try {
        response = co_await next(request);
    } catch (const std::exception& failure) {
        // A handler cut off by the end of its service has nobody left to log for.
        if (!service.alive())
            throw;
        _log.error(httpCategory,
                   head + QStringLiteral("500 (%1ms) uncaught: ").arg(stopwatch.elapsed())
                       + QString::fromUtf8(failure.what()));
        throw;
    }
    const qint64 elapsed = stopwatch.elapsed();
    if (!service.alive())
        co_return response;

    QString line = head + QStringLiteral("%1 (%2ms)").arg(response.status).arg(elapsed);
    if (const http::RequestReasons& reasons = request.reasons(); !reasons.isEmpty())
        line += QLatin1Char(' ') + reasons.joined();
    // A 503 is the user's own choice (receiving paused), not a failure of the server.
    const LogLevel level = response.status >= 500 && response.status != 503 ? LogLevel::error
        : response.status >= 400                                            ? LogLevel::warn
                                                                            : LogLevel::info;
    _log.add(level, httpCategory, line);
    co_return response;
}

void ServerService::_reason(http::Request& request, const QString& text)
{
    request.reasons().add(text);
}

http::Response ServerService::errorResponse(int status, const std::string& error)
{
    return http::Response::json(status, {{"error", error}});
}

QString ServerService::_shortId(const QString& id)
{
    return id.left(8);
}

} // namespace tessaril
