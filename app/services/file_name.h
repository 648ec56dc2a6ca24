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

// The number of bytes of the text in UTF-8, the encoding of file names on disk.
qsizetype utf8Size(QStringView text);

// The longest start of `text` that takes at most `maxBytes` bytes of UTF-8; it ends between two
// characters, never inside one (nor between the two halves of a surrogate pair).
QString fitToBytes(const QString& text, qsizetype maxBytes);

// The name tried at the `counter`th attempt to save a file sent as `name`: the name itself, then
// the stem numbered before the extension (photo.jpg, photo_2.jpg, photo_3.jpg, …). The extension
// is what follows the last "."; a name without one is all stem. Where the candidate would take
// more than `maxBytes` bytes of UTF-8, the stem is shortened on whole characters until it fits;
// an extension so long that not even the stem's first character fits beside it counts as part
// of the stem.
QString numberedName(const QString& name, qint64 counter, qsizetype maxBytes);

// A phone's name made fit to name a folder of `maxBytes` bytes at most: a "/" becomes "_",
// control and bidirectional characters go, as do leading dots (no hidden folder, no "." or
// "..") and surrounding spaces; what is left empty becomes "Unknown".
QString folderNameFor(const QString& phoneName, qsizetype maxBytes);

} // namespace tessaril
