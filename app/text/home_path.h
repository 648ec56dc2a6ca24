#pragma once

#include <QString>

namespace tessaril {

// Folders as people write them: the home folder as "~". Only a path that starts with the home
// folder is shortened; a folder named like it further in ("/mnt/home/jane") is left as it is.
// "/home/jane/Inbox" → "~/Inbox", "/home/jane" → "~", "/srv/in" → "/srv/in".
QString homeRelativePath(const QString& path);

// The reverse: "~" and "~/…" name the home folder and what is in it; anything else, "~jane"
// included, is returned unchanged.
QString expandHomePath(const QString& text);

} // namespace tessaril
