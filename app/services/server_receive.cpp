#include "http/errors.h"
#include "models/transfer_record.h"
#include "services/file_name.h"
#include "services/incoming_transfers.h"
#include "services/receive_target.h"
#include "services/receiving_pause.h"
#include "services/save_problem.h"
#include "services/server_service.h"
#include "services/sort_folder.h"
#include "text/home_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>

namespace tessaril {

namespace {

constexpr qint64 bytesPerMegabyte = 1'048'576;

const QString cancelledHere = QStringLiteral("cancelled on this computer");

// The user cancelled the upload while it waited for the disk.
class UploadCancelled : public std::runtime_error
{
public:
    UploadCancelled()
        : std::runtime_error(cancelledHere.toStdString())
    {
    }
};

void throwIfCancelled(const IncomingTransfers::Upload& upload)
{
    if (upload.cancelled())
        throw UploadCancelled();
}

// Why an upload failed, short and plain, for the window.
QString failureInWords(const std::exception& failure)
{
    const QString couldNotSave = ServerService::tr("Could not be saved: %1");
    if (dynamic_cast<const http::ConnectionError*>(&failure)
        || dynamic_cast<const ObjectGone*>(&failure))
        return IncomingTransfers::connectionLostReason();
    if (const auto* fileError = dynamic_cast<const ReceiveFileError*>(&failure))
        return couldNotSave.arg(QString::fromStdString(fileError->cause()));
    return couldNotSave.arg(QString::fromUtf8(failure.what()));
}

QString formUploadInWords()
{
    return ServerService::tr("Sent as a web form, which cannot be saved as a file");
}
QString unreadableNameInWords()
{
    return ServerService::tr("The file name could not be read");
}
QString noNameInWords()
{
    return ServerService::tr("The phone sent no file name");
}
constexpr const char* formUploadError
    = "multipart/form-data is not supported: send the file itself as the body";

// The name the upload's row shows: the decoded name, else what the phone sent, never with an
// invisible character that could make it read as something else.
QString shownName(const std::optional<QString>& decoded, const QByteArray& header)
{
    const QString name = decoded ? *decoded : QString::fromUtf8(header);
    if (name.isEmpty())
        return ServerService::tr("(no name)");
    return hasControlCharacter(name) ? logSafe(name) : name;
}

// A body in the shape of a browser form: "multipart/form-data", whatever its parameters.
bool isFormUpload(const http::Request& request)
{
    const auto type = request.header("content-type");
    if (!type)
        return false;
    const qsizetype end = type->indexOf(';');
    return type->left(end < 0 ? type->size() : end).trimmed().toLower() == "multipart/form-data";
}

QString tooLargeInWords(qint64 megabytes)
{
    return ServerService::tr("Larger than the %1 MB limit").arg(std::max<qint64>(0, megabytes));
}

// The upload limit in bytes for the setting in megabytes. The setting is stored as typed: one so
// large that the bytes would not fit in 64 bits means no practical limit, and a negative one
// means that only empty files are taken.
qint64 uploadLimitBytes(qint64 megabytes)
{
    if (megabytes < 0)
        return 0;
    if (megabytes > std::numeric_limits<qint64>::max() / bytesPerMegabyte)
        return std::numeric_limits<qint64>::max();
    return megabytes * bytesPerMegabyte;
}

// The bytes the download folder's file system can still give to a file, when it tells.
std::optional<quint64> freeSpace(const QString& folder)
{
    struct statvfs status = {};
    if (::statvfs(QFile::encodeName(folder).constData(), &status) != 0)
        return std::nullopt;
    const quint64 blocks = status.f_bavail;
    const quint64 blockSize = status.f_frsize;
    if (blockSize != 0 && blocks > std::numeric_limits<quint64>::max() / blockSize)
        return std::numeric_limits<quint64>::max();
    return blocks * blockSize;
}

// Makes `folder` and every folder above it that is missing, each readable by all and writable by
// its owner (0755, less the umask). The system's error number when one cannot be made.
std::optional<int> makeFolders(const QString& folder)
{
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? path : path.left(slash);
        if (::mkdir(part.constData(), 0755) != 0 && errno != EEXIST)
            return errno;
        if (slash < 0)
            return std::nullopt;
    }
}

// The earliest file date an upload may give its file: 1990-01-01, in milliseconds since the
// epoch. Anything older is a phone's clock that was never set.
constexpr qint64 earliestFileModified = 631'152'000'000;
constexpr qint64 millisecondsPerDay = 86'400'000;

// The file's own date from X-File-Modified (milliseconds since the epoch, decimal digits only),
// when it lies between 1990-01-01 and a day after `now`; otherwise nothing, and `ignored` says
// why, for the log. No header is no date and nothing to say.
std::optional<qint64> fileModified(const http::Request& request, const LocalDateTime& now,
                                   QString& ignored)
{
    const auto header = request.header("x-file-modified");
    if (!header)
        return std::nullopt;
    const bool digitsOnly = !header->isEmpty()
        && std::all_of(header->begin(), header->end(), [](char c) { return c >= '0' && c <= '9'; });
    bool fits = false;
    const qint64 milliseconds = digitsOnly ? header->toLongLong(&fits) : 0;
    if (!fits) {
        ignored = QStringLiteral("X-File-Modified ignored: \"%1\" is no number of milliseconds")
                      .arg(logSafe(QString::fromUtf8(header->left(40))));
        return std::nullopt;
    }
    const qint64 latest = now.toMicrosecondsSinceEpoch() / 1000 + millisecondsPerDay;
    if (milliseconds < earliestFileModified || milliseconds > latest) {
        ignored = QStringLiteral("X-File-Modified ignored: %1 is before 1990 or over a day ahead")
                      .arg(milliseconds);
        return std::nullopt;
    }
    return milliseconds;
}

} // namespace

QString ServerService::_downloadFolder() const
{
    return _settings.downloadFolder();
}

std::unique_ptr<ReceiveTarget> ServerService::_createUniqueFile(const QString& name,
                                                                const QString& phoneName)
{
    if (hasControlCharacter(name))
        throw std::invalid_argument("the file name holds a control character");
    // The phone's name at this moment decides its folder: a renamed phone's older files stay.
    const SortIntoFolders sorting
        = sortIntoFoldersFrom(_settings.value(settingKeys::sortIntoFolders));
    const SortedFolder folder = sortFolder(_downloadFolder(), sorting, phoneName, _clock.now());
    return folder.fd < 0 ? ReceiveTarget::create(folder.path, name)
                         : ReceiveTarget::create(folder.fd, folder.path, name);
}

void ServerService::_prepareDownloadFolder()
{
    // Only the default folder is made: one chosen in Settings that has gone may be a disk that
    // is not mounted, and files written into an empty folder in its place would be lost to it.
    if (!_settings.downloadPath().isEmpty())
        return;
    const QString folder = _downloadFolder();
    if (QFileInfo(folder).isDir())
        return;
    // A link that leads nowhere, or a file, takes the folder's place: the upload then fails on
    // it with the system's words.
    const std::optional<int> error = makeFolders(folder);
    if (error || !QFileInfo(folder).isDir()) {
        _log.warn(QStringLiteral("server"),
                  QStringLiteral("Could not create the download folder %1: %2")
                      .arg(logSafe(folder),
                           QString::fromStdString(
                               std::generic_category().message(error.value_or(EEXIST)))));
        return;
    }
    _log.info(QStringLiteral("server"),
              QStringLiteral("Created the download folder %1").arg(logSafe(folder)));
}

void ServerService::_removeUploadLeftovers()
{
    for (const QString& name : ReceiveTarget::removeLeftovers(_downloadFolder()))
        _log.info(QStringLiteral("server"),
                  QStringLiteral("Removed the unfinished upload %1").arg(logSafe(name)));
}

IncomingTransfers::Upload ServerService::_trackUpload(http::Request& request, const QString& name)
{
    if (!_incomingTransfers)
        return {};
    std::optional<PairedDevice> sender;
    try {
        sender = _resolveSender(request);
    } catch (const std::exception&) {
        // A device list that cannot be read names no sender; the upload fails on it later.
    }
    std::optional<qint64> declared;
    if (const auto length = request.contentLength())
        declared = static_cast<qint64>(std::min<quint64>(*length, INT64_MAX));
    // The request outlives the upload's row while it is being received: the row lets go of
    // this as soon as the handler ends it.
    return _incomingTransfers->begin(sender ? sender->id : unknownDeviceId,
                                     sender ? sender->deviceName : unknownDeviceName, name,
                                     declared, [&request] { request.abort(); });
}

std::optional<PairedDevice> ServerService::_resolveSender(const http::Request& request)
{
    const QList<PairedDevice> devices = _registry.devices();
    if (const auto header = request.header("x-device-id")) {
        const QString id = QString::fromUtf8(*header);
        for (const PairedDevice& device : devices) {
            if (device.id == id)
                return device;
        }
    }
    if (const auto address = request.peerText()) {
        for (const PairedDevice& device : devices) {
            if (device.lastKnownIP == address)
                return device;
        }
    }
    return std::nullopt;
}

QCoro::Task<std::optional<http::Response>> ServerService::_admitUpload(http::Request& request)
{
    const Lifetime::Watch service = _lifetime.watch();
    if (auto refused = _admitSender(request)) {
        co_await service(request.drain());
        co_return refused;
    }
    // The user asked for quiet: nothing of the upload shows on its phone's screen, since no
    // transfer failed.
    if (!_receivingPause || !_receivingPause->isPaused())
        co_return std::nullopt;
    _reason(request, QStringLiteral("receiving paused"));
    co_await service(request.drain());
    http::Response refused = errorResponse(503, "receiving paused");
    // As it is once the body has been read: the pause may have changed meanwhile.
    if (const auto left = _receivingPause->secondsLeft())
        refused.headers.append(
            std::pair<QByteArray, QByteArray>("Retry-After", QByteArray::number(*left)));
    co_return refused;
}

QCoro::Task<http::Response> ServerService::_handleReceive(http::Request& request)
{
    const Lifetime::Watch service = _lifetime.watch();
    if (auto refused = co_await service(_admitUpload(request)))
        co_return *refused;

    // From here on the sender holds the token and is not a removed phone: whatever becomes of
    // the upload shows on its phone's screen, refusals included. The name is decoded now for
    // that row; a name that cannot be decoded is still refused only after the size checks.
    const QByteArray nameHeader = request.header("x-filename").value_or(QByteArray("unnamed_file"));
    std::optional<QString> decodedName;
    try {
        decodedName = lastPathComponent(decodeUriComponent(nameHeader));
    } catch (const std::invalid_argument&) {
        // Refused below, in its turn.
    }
    IncomingTransfers::Upload upload = _trackUpload(request, shownName(decodedName, nameHeader));

    // A browser form's body is the file wrapped in boundaries and part headers: saved as it
    // is, it would be a corrupt file that looks like a received one.
    if (isFormUpload(request)) {
        _reason(request, QStringLiteral("multipart/form-data body refused"));
        upload.fail(formUploadInWords());
        co_await service(request.drain());
        co_return errorResponse(415, formUploadError);
    }

    const qint64 limitMegabytes = _settings.maxFileSizeMB();
    const qint64 limit = uploadLimitBytes(limitMegabytes);
    if (const auto declared = request.contentLength();
        declared && static_cast<qint64>(std::min<quint64>(*declared, INT64_MAX)) > limit) {
        _reason(request,
                QStringLiteral("Content-Length %1 exceeds limit of %2 bytes")
                    .arg(*declared)
                    .arg(limit));
        upload.fail(tooLargeInWords(limitMegabytes));
        co_await service(request.drain());
        co_return errorResponse(413, "file too large");
    }
    _prepareDownloadFolder();
    // Refused before a file exists, rather than cut off with a 500 once the disk is full.
    if (const auto declared = request.contentLength()) {
        if (const auto free = freeSpace(_downloadFolder()); free && *declared > *free) {
            _reason(request,
                    QStringLiteral("Content-Length %1 exceeds free space of %2 bytes")
                        .arg(*declared)
                        .arg(*free));
            _reportSaveProblem(upload,
                               {SaveProblem::Kind::diskFull, homeRelativePath(_downloadFolder())});
            co_await service(request.drain());
            co_return errorResponse(507, "insufficient storage");
        }
    }

    if (!decodedName) {
        upload.fail(unreadableNameInWords());
        // Throws what the first decoding threw: a name that is no valid percent-encoding fails
        // here, before anything is created.
        decodeUriComponent(nameHeader);
    }
    const QString name = *decodedName;
    if (name.isEmpty()) {
        _reason(request, QStringLiteral("missing X-Filename header"));
        upload.fail(noNameInWords());
        co_await service(request.drain());
        co_return errorResponse(400, "missing X-Filename header");
    }

    QString modifiedIgnored;
    const std::optional<qint64> modified = fileModified(request, _clock.now(), modifiedIgnored);
    if (!modifiedIgnored.isEmpty())
        _reason(request, modifiedIgnored);

    // Declared before the target, so that it counts until the target is gone.
    const UploadInProgress counted(_uploadsInProgress);
    std::unique_ptr<ReceiveTarget> target;
    try {
        const auto phone = _resolveSender(request);
        target = _createUniqueFile(name, phone ? phone->deviceName : unknownDeviceName);
        std::unique_ptr<RecentSaves::Candidate> retry = _retryCandidate(request, name);
        if (syncUploads)
            target->writeBehind();
        qint64 total = 0;
        bool tooLarge = false;
        while (const auto chunk = co_await service(request.readChunk())) {
            if (tooLarge)
                continue;
            // Compared before it is added, so that a limit near the largest number cannot
            // overflow the total.
            if (chunk->size() > limit - total) {
                tooLarge = true;
                // The rest is read and dropped; the window shows the failure from now on.
                target.reset();
                upload.fail(tooLargeInWords(limitMegabytes));
                continue;
            }
            total += chunk->size();
            target->write(*chunk);
            if (retry)
                retry->add(*chunk);
            upload.setReceived(total);
        }

        if (tooLarge) {
            _reason(request,
                    QStringLiteral("upload \"%1\" exceeded limit of %2 bytes mid-stream")
                        .arg(logSafe(name))
                        .arg(limit));
            co_return errorResponse(413, "file too large");
        }

        if (retry) {
            if (auto earlier = co_await service(retry->sameAs()))
                co_return _answerRetry(request, upload, *target, *earlier);
        }

        // The file is named only once its bytes are on disk, and the phone is answered only once
        // the name is too: a 200 is a file that survives a power cut. So two uploads of one name
        // take their numbers in the order in which they finish, not in which they started.
        // A cancel that came while the disk was busy still leaves nothing behind.
        if (modified)
            target->setModified(*modified);
        if (syncUploads)
            co_await service(target->syncData());
        throwIfCancelled(upload);
        target->name();
        if (syncUploads)
            co_await service(target->syncFolder());
        throwIfCancelled(upload);

        const QString savedPath = target->path();
        const QString savedName = lastPathComponent(savedPath);
        const auto sender = _resolveSender(request);
        const LocalDateTime idTime = _clock.now();
        const TransferRecord record {QString::number(idTime.toMicrosecondsSinceEpoch()),
                                     savedName,
                                     total,
                                     sender ? sender->id : unknownDeviceId,
                                     sender ? sender->deviceName : unknownDeviceName,
                                     _clock.now(),
                                     savedPath,
                                     modified};
        _reason(request,
                QStringLiteral("saved \"%1\" (%2 bytes) from %3")
                    .arg(logSafe(savedName))
                    .arg(total)
                    .arg(sender ? logSafe(sender->deviceName) : QStringLiteral("unknown device")));
        if (sender && request.contentLength())
            _recentSaves.remember(sender->id, name, total, savedPath, idTime);
        emit fileReceived(record);
        target->keep();
        upload.finish();
        co_return http::Response::json(200,
                                       {{"success", true}, {"filename", savedName.toStdString()}});
    } catch (const std::exception& failure) {
        const QString error = QString::fromUtf8(failure.what());
        if (upload.cancelled())
            _reason(request, QStringLiteral("receive \"%1\" %2").arg(logSafe(name), cancelledHere));
        else
            _reason(request,
                    QStringLiteral("receive \"%1\" failed: %2").arg(logSafe(name), logSafe(error)));
        // The log names the file's full path; the phone learns nothing of this desktop's folders.
        const auto* fileError = dynamic_cast<const ReceiveFileError*>(&failure);
        const std::optional<SaveProblem> problem = fileError
            ? SaveProblem::fromError(fileError->errorCode(), _downloadFolder())
            : std::nullopt;
        if (problem && !upload.cancelled())
            _reportSaveProblem(upload, *problem);
        else
            upload.fail(failureInWords(failure));
        if (target)
            target->remove();
        const std::string told = fileError ? fileError->phoneText() : std::string(failure.what());
        // The rest of the body is not read: the connection closes after this answer.
        http::Response response = errorResponse(500, "failed to process file: " + told);
        response.headers.append(std::pair<QByteArray, QByteArray>("Connection", "close"));
        co_return response;
    }
}

std::unique_ptr<RecentSaves::Candidate> ServerService::_retryCandidate(const http::Request& request,
                                                                       const QString& name)
{
    const auto sender = _resolveSender(request);
    if (!sender)
        return nullptr;
    return _recentSaves.candidate(sender->id, name, request.contentLength(), _clock.now());
}

// The phone sent again a file it had just sent, because its answer was lost: it gets the answer
// it missed, and the copy goes as a cancelled upload's would.
http::Response ServerService::_answerRetry(http::Request& request,
                                           IncomingTransfers::Upload& upload, ReceiveTarget& target,
                                           const QString& earlier)
{
    throwIfCancelled(upload);
    _reason(request, QStringLiteral("same as %1, not saved again").arg(logSafe(earlier)));
    target.remove();
    upload.finish();
    return http::Response::json(200, {{"success", true}, {"filename", earlier.toStdString()}});
}

void ServerService::_reportSaveProblem(IncomingTransfers::Upload& upload,
                                       const SaveProblem& problem)
{
    upload.fail(problem.reason());
    emit saveFailed(problem);
}

} // namespace tessaril
