#pragma once

#include <QString>

namespace tessaril {

// What a paired browser is called until the user renames it: the kind of device and the
// browser, read from its User-Agent text ("iPhone · Safari", "Android · Chrome",
// "Mac · Firefox"); "Browser" for what cannot be told.
QString browserNameFromUserAgent(const QString& userAgent);

} // namespace tessaril
