#pragma once

#include <QByteArray>
#include <QString>

namespace tessaril {

// Decodes a percent-encoded URI component (UTF-8 bytes as %XX), as phones send file names.
// Throws std::invalid_argument when "%" is not followed by two hexadecimal digits, when the
// decoded bytes are not UTF-8, or when the text holds a byte outside ASCII that was not encoded.
QString decodeUriComponent(const QByteArray& encoded);

// The text after the last "/", so that a sent name can never name a folder.
QString lastPathComponent(const QString& name);

// Whether the name holds a control character (NUL included) or a bidirectional control, which
// no saved file may carry.
bool hasControlCharacter(const QString& name);

} // namespace tessaril
