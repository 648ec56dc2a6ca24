#include "http/errors.h"
#include "models/transfer_record.h"
#include "services/file_name.h"
#include "services/receive_target.h"
#include "services/receiving_pause.h"
#include "services/server_service.h"

#include <QStringDecoder>

namespace tessaril {

namespace {

// The longest start of the first line that names the file.
constexpr qsizetype nameCharacters = 40;

// Characters that no file name on the desktops the file may be copied to takes.
bool unsafeInName(QChar character)
{
    static const QString reserved = QStringLiteral("/\\:*?\"<>|");
    return reserved.contains(character) || hasControlCharacter(QString(character));
}

} // namespace

QString ServerService::textFileName(const QString& text)
{
    QString line = firstLineOf(text).trimmed();
    // A link is named by where it leads: "example.com recipes soup.txt".
    for (const QLatin1String scheme : {QLatin1String("https://"), QLatin1String("http://")}) {
        if (line.startsWith(scheme, Qt::CaseInsensitive)) {
            line.remove(0, scheme.size());
            break;
        }
    }
    line.truncate(nameCharacters);
    // A character cut in two halves by the limit goes whole.
    if (!line.isEmpty() && line.back().isHighSurrogate())
        line.chop(1);
    QString name;
    for (const QChar character : std::as_const(line))
        name += unsafeInName(character) ? QLatin1Char(' ') : character;
    name = name.simplified();
    // A leading dot would hide the file.
    while (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char(' ')))
        name.remove(0, 1);
    if (name.isEmpty())
        name = QStringLiteral("Text");
    return name + QStringLiteral(".txt");
}

QString ServerService::firstLineOf(const QString& text)
{
    const QString trimmed = text.trimmed();
    const qsizetype end = trimmed.indexOf(QLatin1Char('\n'));
    QString line = end < 0 ? trimmed : trimmed.left(end);
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

QCoro::Task<http::Response> ServerService::_handleText(http::Request& request)
{
    const Lifetime::Watch service = _lifetime.watch();
    if (auto refused = co_await service(_admitUpload(request)))
        co_return *refused;

    if (const auto declared = request.contentLength(); declared && *declared > textLimitBytes) {
        _reason(request,
                QStringLiteral("Content-Length %1 exceeds the text limit of %2 bytes")
                    .arg(*declared)
                    .arg(textLimitBytes));
        co_await service(request.drain());
        co_return errorResponse(413, "text too large");
    }
    QByteArray body;
    bool tooLarge = false;
    try {
        body = co_await service(request.readAll(textLimitBytes));
    } catch (const http::BodyTooLargeError&) {
        tooLarge = true;
    }
    if (tooLarge) {
        _reason(request, QStringLiteral("text body over %1 bytes").arg(textLimitBytes));
        co_await service(request.drain());
        co_return errorResponse(413, "text too large");
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError()) {
        _reason(request, QStringLiteral("text is not valid UTF-8"));
        co_return errorResponse(400, "text is not valid UTF-8");
    }
    if (text.isEmpty()) {
        _reason(request, QStringLiteral("empty text"));
        co_return errorResponse(400, "empty text");
    }

    _prepareDownloadFolder();
    const QString name = textFileName(text);
    const UploadInProgress counted(_uploadsInProgress);
    const auto sender = _resolveSender(request);
    std::unique_ptr<ReceiveTarget> target;
    try {
        target = _createUniqueFile(name, sender ? sender->deviceName : unknownDeviceName);
        target->write(body);
        if (syncUploads)
            co_await service(target->syncData());
        target->name();
        if (syncUploads)
            co_await service(target->syncFolder());

        const QString savedPath = target->path();
        const QString savedName = lastPathComponent(savedPath);
        const LocalDateTime now = _clock.now();
        TransferRecord record {QString::number(now.toMicrosecondsSinceEpoch()),
                               savedName,
                               body.size(),
                               sender ? sender->id : unknownDeviceId,
                               sender ? sender->deviceName : unknownDeviceName,
                               now,
                               savedPath};
        record.kind = TransferRecord::textKind;
        _reason(request,
                QStringLiteral("saved text \"%1\" (%2 bytes) from %3")
                    .arg(logSafe(savedName))
                    .arg(body.size())
                    .arg(sender ? logSafe(sender->deviceName) : QStringLiteral("unknown device")));
        emit fileReceived(record);
        emit textReceived(record, text);
        target->keep();
        co_return http::Response::json(200,
                                       {{"success", true}, {"filename", savedName.toStdString()}});
    } catch (const ObjectGone&) {
        throw;
    } catch (const std::exception& failure) {
        _reason(request,
                QStringLiteral("text \"%1\" failed: %2")
                    .arg(logSafe(name), logSafe(QString::fromUtf8(failure.what()))));
        const auto* fileError = dynamic_cast<const ReceiveFileError*>(&failure);
        if (fileError) {
            if (const auto problem
                = SaveProblem::fromError(fileError->errorCode(), _downloadFolder()))
                emit saveFailed(*problem);
        }
        if (target)
            target->remove();
        const std::string told = fileError ? fileError->phoneText() : std::string(failure.what());
        co_return errorResponse(500, "failed to process file: " + told);
    }
}

} // namespace tessaril
