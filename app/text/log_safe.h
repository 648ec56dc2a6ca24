#pragma once

#include <QString>

namespace tessaril {

// Text that came from the network, made safe for a log line: control characters are written as
// escapes (\n, \t, \x1b …), so that one entry always stays one line, and so are the line
// separators and the bidirectional controls (\u2028, \u202e …), so that it reads as it is.
QString logSafe(const QString& text);

} // namespace tessaril
