#pragma once

#include <QString>

namespace tessaril {

// A random version-4 UUID in lower-case hyphenated text (36 characters), drawn from the
// operating system's cryptographically secure source.
QString newUuidV4();

} // namespace tessaril
