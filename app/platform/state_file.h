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

inline constexpr QFileDevice::Permissions ownerOnly
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace tessaril
