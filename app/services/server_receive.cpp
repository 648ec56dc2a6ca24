#include "http/errors.h"
#include "models/transfer_record.h"
#include "services/file_name.h"
#include "services/incoming_transfers.h"
#include "services/receive_target.h"
#include "services/server_service.h"

#include <QFile>
#include <limits>
#include <sys/statvfs.h>

namespace tessaril {

namespace {

constexpr qint64 bytesPerMegabyte = 1'048'576;

const QString unknownDeviceId = QStringLiteral("unknown");
const QString unknownDeviceName = QStringLiteral("Unknown Device");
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
    const QString couldNotSave = QStringLiteral("Could not be saved: ");
    if (dynamic_cast<const http::ConnectionError*>(&failure)
        || dynamic_cast<const ObjectGone*>(&failure))
        return IncomingTransfers::connectionLostReason;
    if (const auto* fileError = dynamic_cast<const ReceiveFileError*>(&failure))
        return couldNotSave + QString::fromStdString(fileError->cause());
    return couldNotSave + QString::fromUtf8(failure.what());
}

QString tooLargeInWords(qint64 megabytes)
{
    return QStringLiteral("Larger than the %1 MB limit").arg(std::max<qint64>(0, megabytes));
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

// Counts one upload in for as long as it lives.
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

http::Response errorResponse(int status, const std::string& error)
{
    return http::Response::json(status, {{"error", error}});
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

} // namespace

QString ServerService::_downloadFolder() const
{
    return _pairingService.downloadFolder();
}

std::unique_ptr<ReceiveTarget> ServerService::_createUniqueFile(const QString& name)
{
    if (hasControlCharacter(name))
        throw std::invalid_argument("the file name holds a control character");
    return ReceiveTarget::create(_downloadFolder(), name);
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
    const auto sender = _resolveSender(request);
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
    const QList<PairedDevice> devices = _pairingService.getPairedDevices();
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

QCoro::Task<http::Response> ServerService::_handleReceive(http::Request& request)
{
    const Lifetime::Watch service = _lifetime.watch();
    if (!_validateToken(request)) {
        _reason(request, _authFailureReason(request));
        co_await service(request.drain());
        co_return errorResponse(401, "unauthorized");
    }
    if (auto refused = _checkDevice(request)) {
        co_await service(request.drain());
        co_return *refused;
    }
    _updateLastSeen(request);

    const qint64 limitMegabytes = _pairingService.maxFileSizeMB();
    const qint64 limit = uploadLimitBytes(limitMegabytes);
    if (const auto declared = request.contentLength();
        declared && static_cast<qint64>(std::min<quint64>(*declared, INT64_MAX)) > limit) {
        _reason(request,
                QStringLiteral("Content-Length %1 exceeds limit of %2 bytes")
                    .arg(*declared)
                    .arg(limit));
        co_await service(request.drain());
        co_return errorResponse(413, "file too large");
    }
    // Refused before a file exists, rather than cut off with a 500 once the disk is full.
    if (const auto declared = request.contentLength()) {
        if (const auto free = freeSpace(_downloadFolder()); free && *declared > *free) {
            _reason(request,
                    QStringLiteral("Content-Length %1 exceeds free space of %2 bytes")
                        .arg(*declared)
                        .arg(*free));
            co_await service(request.drain());
            co_return errorResponse(507, "insufficient storage");
        }
    }

    // A name that is no valid percent-encoding fails here, before anything is created.
    const QString name = lastPathComponent(
        decodeUriComponent(request.header("x-filename").value_or(QByteArray("unnamed_file"))));
    if (name.isEmpty()) {
        _reason(request, QStringLiteral("missing X-Filename header"));
        co_await service(request.drain());
        co_return errorResponse(400, "missing X-Filename header");
    }

    // Declared before the target, so that it counts until the target is gone.
    const UploadInProgress counted(_uploadsInProgress);
    std::unique_ptr<ReceiveTarget> target;
    IncomingTransfers::Upload upload;
    try {
        target = _createUniqueFile(name);
        if (syncUploads)
            target->writeBehind();
        upload = _trackUpload(request, name);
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
            upload.setReceived(total);
        }

        if (tooLarge) {
            _reason(request,
                    QStringLiteral("upload \"%1\" exceeded limit of %2 bytes mid-stream")
                        .arg(logSafe(name))
                        .arg(limit));
            co_return errorResponse(413, "file too large");
        }

        // The file is named only once its bytes are on disk, and the phone is answered only once
        // the name is too: a 200 is a file that survives a power cut. So two uploads of one name
        // take their numbers in the order in which they finish, not in which they started.
        // A cancel that came while the disk was busy still leaves nothing behind.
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
                                     savedPath};
        _reason(request,
                QStringLiteral("saved \"%1\" (%2 bytes) from %3")
                    .arg(logSafe(savedName))
                    .arg(total)
                    .arg(sender ? logSafe(sender->deviceName) : QStringLiteral("unknown device")));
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
        upload.fail(failureInWords(failure));
        if (target)
            target->remove();
        // The log names the file's full path; the phone learns nothing of this desktop's folders.
        const auto* fileError = dynamic_cast<const ReceiveFileError*>(&failure);
        const std::string told = fileError ? fileError->phoneText() : std::string(failure.what());
        // The rest of the body is not read: the connection closes after this answer.
        http::Response response = errorResponse(500, "failed to process file: " + told);
        response.headers.append(std::pair<QByteArray, QByteArray>("Connection", "close"));
        co_return response;
    }
}

} // namespace tessaril
