#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace tessaril {

// Replaces a file's whole content atomically (temporary file in the same folder, then rename),
// so a crash or a full disk never leaves a damaged or empty file behind. The new file gets
// `permissions` before any byte is written. Throws std::runtime_error with the reason on failure.
void writeStateFile(const QString& path, const QByteArray& content,
                    QFileDevice::Permissions permissions = QFileDevice::ReadOwner
                        | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther);

// A free name next to `path` for what a damaged state file held: "{path}.damaged-{UTC time}"
// (yyyyMMddTHHmmssZ; "-2", "-3" … appended when that name is taken).
QString damagedCopyName(const QString& path);

// Copies a damaged state file to damagedCopyName() before anything replaces it, so that what the
// user had is never lost. Returns the copy's path; throws std::runtime_error when it cannot be
// made.
QString keepDamagedCopy(const QString& path);

inline constexpr QFileDevice::Permissions ownerOnly
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace tessaril
