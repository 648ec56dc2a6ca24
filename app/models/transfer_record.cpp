#include "models/transfer_record.h"

#include "models/json_text.h"

#include <cmath>
#include <stdexcept>

namespace tessaril {

namespace {

const nlohmann::ordered_json& member(const nlohmann::ordered_json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end())
        throw std::runtime_error(std::string("transfer record without \"") + name + "\"");
    return *it;
}

QString text(const nlohmann::ordered_json& object, const char* name)
{
    const auto& value = member(object, name);
    if (!value.is_string())
        throw std::runtime_error(std::string("transfer record member \"") + name
                                 + "\" is not a string but " + value.type_name());
    return qStringFromJson(value);
}

} // namespace

TransferRecord TransferRecord::fromJson(const nlohmann::ordered_json& object)
{
    if (!object.is_object())
        throw std::runtime_error(std::string("transfer record is not an object but ")
                                 + object.type_name());
    TransferRecord record;
    record.id = text(object, "id");
    record.filename = text(object, "filename");
    const auto& size = member(object, "fileSizeBytes");
    if (!size.is_number_integer())
        throw std::runtime_error("transfer record member \"fileSizeBytes\" is not an integer");
    record.fileSizeBytes = size.get<qint64>();
    record.deviceId = text(object, "deviceId");
    record.deviceName = text(object, "deviceName");
    const auto receivedAt = LocalDateTime::fromIsoString(text(object, "receivedAt"));
    if (!receivedAt)
        throw std::runtime_error("transfer record member \"receivedAt\" is not a date-time");
    record.receivedAt = *receivedAt;
    record.savedPath = text(object, "savedPath");
    if (const auto modified = object.find("fileModified"); modified != object.end()) {
        if (!modified->is_number_integer())
            throw std::runtime_error("transfer record member \"fileModified\" is not an integer");
        record.fileModified = modified->get<qint64>();
    }
    if (object.contains("kind"))
        record.kind = text(object, "kind");
    return record;
}

nlohmann::ordered_json TransferRecord::toJson() const
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["id"] = id.toStdString();
    object["filename"] = filename.toStdString();
    object["fileSizeBytes"] = fileSizeBytes;
    object["deviceId"] = deviceId.toStdString();
    object["deviceName"] = deviceName.toStdString();
    object["receivedAt"] = receivedAt.toIsoString().toStdString();
    object["savedPath"] = savedPath.toStdString();
    // Written only when known, so that a history without dates reads and writes as before.
    if (fileModified)
        object["fileModified"] = *fileModified;
    if (!kind.isEmpty())
        object["kind"] = kind.toStdString();
    return object;
}

QString formatFileSize(qint64 bytes)
{
    constexpr double kib = 1024.0;
    constexpr double mib = kib * 1024.0;
    constexpr double gib = mib * 1024.0;
    const auto oneDecimal = [](double quotient, const char* unit) -> QString {
        // An exact half rounds up: 1280 bytes is 1.3 KB.
        const double rounded = std::floor(quotient * 10.0 + 0.5) / 10.0;
        return QString::number(rounded, 'f', 1) + QLatin1Char(' ') + QLatin1String(unit);
    };
    // The unit is chosen from the exact byte count, before rounding. 1048575 bytes therefore stays
    // in the KB branch and rounds up to "1024.0 KB", while 1048576 gives "1.0 MB".
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1'048'576)
        return oneDecimal(static_cast<double>(bytes) / kib, "KB");
    if (bytes < 1'073'741'824)
        return oneDecimal(static_cast<double>(bytes) / mib, "MB");
    return oneDecimal(static_cast<double>(bytes) / gib, "GB");
}

} // namespace tessaril
