#pragma once

#include "http/https_server.h"
#include "http/request.h"
#include "http/response.h"
#include "http/router.h"
#include "models/transfer_record.h"
#include "platform/app_data_folder.h"
#include "platform/clock.h"
#include "services/incoming_transfers.h"
#include "services/lifetime.h"
#include "services/log_service.h"
#include "services/paired_device_registry.h"
#include "services/recent_saves.h"
#include "services/save_problem.h"
#include "services/settings.h"
#include "services/token_keeper.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <memory>
#include <optional>
#include <string>

namespace tessaril {

class BrowserInvitations;
class ReceiveTarget;
class ReceivingPause;

// The receiving server: one HTTPS listener on every IPv4 address of the machine, on the
// configured port or the first free one of the nine after it. Every request passes the request
// log and then a fixed route table: the presence ping, pairing and the upload.
//
// The service may be destroyed while requests are in flight (their connections are cut then).
// A handler therefore awaits only through its watch of the service's lifetime, which throws
// ObjectGone into a handler whose service went; what runs after a suspension on the way out
// (catch blocks, destructors) touches only the request and the handler's own frame.
//
// A saved file and a pairing are told as signals, to any number of listeners; a listener must
// not throw, since Qt carries no exception through a signal.
class ServerService : public QObject
{
    Q_OBJECT

public:
    // `incomingTransfers`, when given, hears of every upload that passed the token and device
    // checks.
    // `settings` give the port, the display name, the download folder and the upload limit as
    // they are at each request; `tokens` the access token; `registry` the paired phones.
    ServerService(const Settings& settings, const TokenKeeper& tokens,
                  PairedDeviceRegistry& registry, LogService& log, const AppDataFolder& dataFolder,
                  const Clock& clock, IncomingTransfers* incomingTransfers = nullptr);
    ~ServerService() override;

    // Opens the listener; does nothing while running. Throws when no port can be bound or the
    // TLS identity cannot be loaded.
    QCoro::Task<void> start();
    // Closes the listener; requests already being handled may finish.
    QCoro::Task<void> stop();

    bool isRunning() const { return _listener != nullptr; }
    // The port really held by the last successful start; kept after stop.
    std::optional<int> boundPort() const { return _boundPort; }

    QString version = QStringLiteral("dev");

    // Where to listen; the IPv4 any-address except in tests.
    QHostAddress bindAddress = QHostAddress::AnyIPv4;
    http::ServerLimits limits;
    // Whether an upload's bytes and name are on stable storage before the phone is told that it
    // was saved; off only where the benchmark measures what that costs.
    bool syncUploads = true;

    // The most a text sent to POST /text may take, in bytes of UTF-8.
    static constexpr qint64 textLimitBytes = 65536;
    // The name a received text is saved under: its first line's first 40 characters without
    // what no file name takes, plus ".txt"; "Text.txt" when nothing usable is left.
    static QString textFileName(const QString& text);
    // The text's first line that is not blank, without the line break.
    static QString firstLineOf(const QString& text);

    // Shared by the endpoints.
    static void _reason(http::Request& request, const QString& text);
    // An endpoint's failure answer: the JSON object {"error": error} with `status`.
    static http::Response errorResponse(int status, const std::string& error);
    static QString _shortId(const QString& id);
    // The answer to a phone or browser that would be one device more than the list holds.
    static http::Response _deviceListFull(http::Request& request);

    // Where the browser page's files are: served at "/" (index.html) and "/web/{name}".
    QString webRoot = QStringLiteral(":/web");
    // The one-time codes that let a browser pair; without them no browser can.
    void setBrowserInvitations(BrowserInvitations* invitations) { _invitations = invitations; }
    // While it is paused, uploads are turned away; without it the server always receives.
    void setReceivingPause(const ReceivingPause* pause) { _receivingPause = pause; }

    // Authentication. The shared token opens everything; a paired browser's own credential
    // (with its device identifier) opens only the ping and the upload.
    bool _validateToken(const http::Request& request) const;
    bool _isPairedBrowser(const http::Request& request) const;
    bool _validateSender(const http::Request& request) const;
    static bool _constantTimeEquals(const QString& a, const QString& b);
    static QString _authFailureReason(const http::Request& request);

signals:
    // A file was saved whole, while its upload is still being answered.
    void fileReceived(const tessaril::TransferRecord& record);
    // A text sent to POST /text was saved as the file of `record` (told by fileReceived just
    // before); `text` is the whole of it.
    void textReceived(const tessaril::TransferRecord& record, const QString& text);
    // A phone paired, or paired again (`repaired`) under the name it is listed by.
    void devicePaired(const QString& name, bool repaired);
    // An upload could not be saved for a reason the user can fix; once for every such upload.
    void saveFailed(const tessaril::SaveProblem& problem);

private:
    QCoro::Task<QSslConfiguration> _getSecurityContext();
    void _generateCertificate(const QString& certPath, const QString& keyPath);
    http::Handler _pipeline();
    QCoro::Task<http::Response> _logMiddleware(http::Request& request, const http::Handler& next);

    // The device check: a 403 answer when "x-device-id" names no paired device.
    std::optional<http::Response> _checkDevice(http::Request& request);
    void _updateLastSeen(http::Request& request);
    // What every request of a phone or browser passes first: its token or credential (401),
    // then the device check (403), the reason logged; none when it passed, its device then
    // marked as seen. The body is the caller's to drain.
    std::optional<http::Response> _admitSender(http::Request& request);
    // The same for what a sender sends (an upload, a text), and while receiving is paused the
    // 503 that tells it to come back later (with Retry-After while the pause has an end); the
    // body of a refused request is read.
    QCoro::Task<std::optional<http::Response>> _admitUpload(http::Request& request);
    QCoro::Task<http::Response> _handlePing(http::Request& request);
    QCoro::Task<http::Response> _handlePair(http::Request& request);
    QCoro::Task<http::Response> _handleReceive(http::Request& request);
    // POST /text: a text from a phone, saved as a .txt file in the download folder.
    QCoro::Task<http::Response> _handleText(http::Request& request);
    // POST /browser/claim: a one-time code traded for a browser's own credential.
    QCoro::Task<http::Response> _handleBrowserClaim(http::Request& request);
    void _addWebRoutes(http::Router& router);
    QString _downloadFolder() const;
    // Makes the default download folder when it is missing; a folder chosen in Settings is
    // never made behind the user's back.
    void _prepareDownloadFolder();
    // A new, empty file in the download folder that will be named `name` or a numbered variant
    // of it once it is whole.
    std::unique_ptr<ReceiveTarget> _createUniqueFile(const QString& name, const QString& phoneName);
    // What uploads cut off by a crash left in the download folder goes at the next start.
    void _removeUploadLeftovers();
    std::optional<PairedDevice> _resolveSender(const http::Request& request);
    // The upload's row in the window, from the moment the sender passed its checks; an empty
    // hold without incomingTransfers.
    IncomingTransfers::Upload _trackUpload(http::Request& request, const QString& name);
    // Fails the row with the problem's words, and tells whoever shows the user what to do.
    void _reportSaveProblem(IncomingTransfers::Upload& upload, const SaveProblem& problem);
    std::unique_ptr<RecentSaves::Candidate> _retryCandidate(const http::Request& request,
                                                            const QString& name);
    http::Response _answerRetry(http::Request& request, IncomingTransfers::Upload& upload,
                                ReceiveTarget& target, const QString& earlier);

    const Settings& _settings;
    const TokenKeeper& _tokens;
    PairedDeviceRegistry& _registry;
    LogService& _log;
    const AppDataFolder& _dataFolder;
    const Clock& _clock;
    IncomingTransfers* _incomingTransfers;
    BrowserInvitations* _invitations = nullptr;
    const ReceivingPause* _receivingPause = nullptr;
    std::unique_ptr<http::HttpsServer> _listener;
    std::optional<int> _boundPort;
    // The sender a record names when no paired device matches the request.
    static inline const QString unknownDeviceId = QStringLiteral("unknown");
    static inline const QString unknownDeviceName = QStringLiteral("Unknown Device");
    // Uploads (and texts) whose file exists now. Shared, so that a handler may count itself out
    // after the service is gone.
    std::shared_ptr<int> _uploadsInProgress = std::make_shared<int>(0);
    // Counts one upload or text in _uploadsInProgress for as long as it lives.
    class UploadInProgress
    {
    public:
        explicit UploadInProgress(std::shared_ptr<int> count)
            : _count(std::move(count))
        {
            ++*_count;
        }
        ~UploadInProgress() { --*_count; }
        UploadInProgress(const UploadInProgress&) = delete;
        UploadInProgress& operator=(const UploadInProgress&) = delete;

    private:
        std::shared_ptr<int> _count;
    };
    RecentSaves _recentSaves;
    Lifetime _lifetime;
};

} // namespace tessaril
