#pragma once

#include <QString>

namespace tessaril {

// A random version-4 UUID in lower-case hyphenated text (36 characters), drawn from the
// operating system's cryptographically secure source.
QString newUuidV4();

// `bytes` random bytes from the same source, as base64url text without padding: a secret that
// fits a URL's fragment or a header unchanged.
QString newRandomToken(int bytes);

} // namespace tessaril
