#include "models/transfer_record.h"
#include "services/file_name.h"
#include "services/server_service.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tessaril {

namespace {

constexpr qint64 bytesPerMegabyte = 1'048'576;

http::Response errorResponse(int status, const std::string& error)
{
    return http::Response::json(status, {{"error", error}});
}

[[noreturn]] void throwErrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

// A new file in the download folder, open for writing; closed when it goes.
class ReceiveTarget
{
public:
    ReceiveTarget(int fd, QString path)
        : _fd(fd)
        , _path(std::move(path))
    {
    }
    ~ReceiveTarget() { close(); }
    ReceiveTarget(const ReceiveTarget&) = delete;
    ReceiveTarget& operator=(const ReceiveTarget&) = delete;

    const QString& path() const { return _path; }

    // Straight from the socket's buffer to the file: the one copy the upload path makes.
    void write(const QByteArray& bytes)
    {
        const char* data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(_fd, data, static_cast<size_t>(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throwErrno("cannot write " + _path.toStdString());
            }
            data += written;
            left -= written;
        }
    }

    // The folder, or the file, may be removed while the upload is written: the bytes then went
    // to a file without a name, and the phone must not be told that they were saved.
    void checkStillNamed() const
    {
        struct stat status = {};
        if (::fstat(_fd, &status) != 0)
            throwErrno("cannot check " + _path.toStdString());
        if (status.st_nlink == 0)
            throw std::runtime_error(_path.toStdString() + " was removed while it was written");
    }

    void close()
    {
        if (_fd >= 0) {
            ::close(_fd);
            _fd = -1;
        }
    }

    void remove()
    {
        close();
        QFile::remove(_path);
    }

private:
    int _fd;
    QString _path;
};

std::unique_ptr<ReceiveTarget> ServerService::_createUniqueFile(const QString& name)
{
    if (hasControlCharacter(name))
        throw std::invalid_argument("the file name holds a control character");
    const QString configured = _pairingService.downloadPath();
    const QString folder = configured.isEmpty()
        ? QString::fromLocal8Bit(qgetenv("HOME")) + QStringLiteral("/Downloads")
        : configured;

    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    for (qint64 counter = 1;; ++counter) {
        const QString path = folder + QLatin1Char('/')
            + (counter == 1 ? name
                            : stem + QLatin1Char('_') + QString::number(counter) + extension);
        // O_EXCL fails on anything that exists at the path, a link or a folder included, so an
        // upload never follows a link and never touches a file that was there before.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0)
            return std::make_unique<ReceiveTarget>(fd, path);
        if (errno != EEXIST)
            throwErrno("cannot create " + path.toStdString());
    }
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
    if (const auto address = _remoteIP(request)) {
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

    const qint64 limit = _pairingService.maxFileSizeMB() * bytesPerMegabyte;
    if (const auto declared = request.contentLength();
        declared && static_cast<qint64>(std::min<quint64>(*declared, INT64_MAX)) > limit) {
        _reason(request,
                QStringLiteral("Content-Length %1 exceeds limit of %2 bytes")
                    .arg(*declared)
                    .arg(limit));
        co_await service(request.drain());
        co_return errorResponse(413, "file too large");
    }

    // A name that is no valid percent-encoding fails here, before anything is created.
    const QString name = lastPathComponent(
        decodeUriComponent(request.header("x-filename").value_or(QByteArray("unnamed_file"))));
    if (name.isEmpty()) {
        _reason(request, QStringLiteral("missing X-Filename header"));
        co_await service(request.drain());
        co_return errorResponse(400, "missing X-Filename header");
    }

    std::unique_ptr<ReceiveTarget> target;
    try {
        target = _createUniqueFile(name);
        qint64 total = 0;
        bool tooLarge = false;
        try {
            while (const auto chunk = co_await service(request.readChunk())) {
                if (tooLarge)
                    continue;
                total += chunk->size();
                if (total > limit)
                    tooLarge = true;
                else
                    target->write(*chunk);
            }
            if (!tooLarge)
                target->checkStillNamed();
        } catch (...) {
            target->close();
            throw;
        }
        target->close();

        if (tooLarge) {
            target->remove();
            target.reset();
            _reason(request,
                    QStringLiteral("upload \"%1\" exceeded limit of %2 bytes mid-stream")
                        .arg(logSafe(name))
                        .arg(limit));
            co_return errorResponse(413, "file too large");
        }

        const QString savedPath = target->path();
        const QString savedName = lastPathComponent(savedPath);
        const auto sender = _resolveSender(request);
        const LocalDateTime idTime = _clock.now();
        const TransferRecord record {QString::number(idTime.toMicrosecondsSinceEpoch()),
                                     savedName,
                                     total,
                                     sender ? sender->id : QStringLiteral("unknown"),
                                     sender ? sender->deviceName : QStringLiteral("Unknown Device"),
                                     _clock.now(),
                                     savedPath};
        _reason(request,
                QStringLiteral("saved \"%1\" (%2 bytes) from %3")
                    .arg(logSafe(savedName))
                    .arg(total)
                    .arg(sender ? logSafe(sender->deviceName) : QStringLiteral("unknown device")));
        // The file stays the guard's until the handler has taken it: a handler that fails
        // leaves no file behind.
        if (onFileReceived)
            onFileReceived(record);
        co_return http::Response::json(200,
                                       {{"success", true}, {"filename", savedName.toStdString()}});
    } catch (const std::exception& failure) {
        const QString error = QString::fromUtf8(failure.what());
        _reason(request,
                QStringLiteral("receive \"%1\" failed: %2").arg(logSafe(name), logSafe(error)));
        if (target)
            target->remove();
        // The rest of the body is not read: the connection closes after this answer.
        http::Response response
            = errorResponse(500, "failed to process file: " + error.toStdString());
        response.headers.append(std::pair<QByteArray, QByteArray>("Connection", "close"));
        co_return response;
    }
}

} // namespace tessaril
