#pragma once

#include "models/local_date_time.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace tessaril {

// One received file, as the history keeps it.
struct TransferRecord
{
    QString id; // microseconds since the Unix epoch at saving, in decimal
    QString filename; // the name it was saved under
    qint64 fileSizeBytes = 0;
    QString deviceId; // the sender's identifier, or "unknown"
    QString deviceName; // the sender's name at the time, or "Unknown Device"
    LocalDateTime receivedAt;
    QString savedPath;
    // The file's own modification time as the phone gave it, in milliseconds since the Unix
    // epoch; none where it gave none (and in records older than this member).
    std::optional<qint64> fileModified {};
    // What came: empty for a file, textKind for a text sent to POST /text. Kept in the history
    // only when set, so that the records of files read and write as they always did.
    QString kind {};

    static inline const QString textKind = QStringLiteral("text");
    bool isText() const { return kind == textKind; }

    // Throws std::runtime_error naming the member when the object has the wrong shape.
    static TransferRecord fromJson(const nlohmann::ordered_json& object);
    nlohmann::ordered_json toJson() const;

    bool operator==(const TransferRecord&) const = default;
};

// A short size text: "1023 B", "1.3 KB", "1024.0 KB", "1.0 MB", "2.5 GB".
QString formatFileSize(qint64 bytes);

} // namespace tessaril
