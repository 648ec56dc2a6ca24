#pragma once

#include "support/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <optional>

namespace tessaril::test {

// HOME, and the desktop's list of named folders below it, moved to `home` while the guard lives;
// `downloads`, when given, is the desktop's download folder ("$HOME/…" as user-dirs.dirs writes).
class HomeFolder
{
public:
    explicit HomeFolder(const QString& home, const QString& downloads = {})
    {
        QDir().mkpath(home + QStringLiteral("/.config"));
        if (!downloads.isEmpty())
            writeFile(home + QStringLiteral("/.config/user-dirs.dirs"),
                      "XDG_DOWNLOAD_DIR=\"" + downloads.toUtf8() + "\"\n");
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    }
    ~HomeFolder()
    {
        _restore("HOME", _home);
        _restore("XDG_CONFIG_HOME", _configHome);
    }

private:
    static std::optional<QByteArray> _saved(const char* name)
    {
        return qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    }
    static void _restore(const char* name, const std::optional<QByteArray>& value)
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

    std::optional<QByteArray> _home = _saved("HOME");
    std::optional<QByteArray> _configHome = _saved("XDG_CONFIG_HOME");
};

} // namespace tessaril::test
