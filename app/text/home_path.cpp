#include "text/home_path.h"

#include <QDir>

namespace tessaril {

namespace {

// The home folder without a trailing separator; empty where it says nothing ("/", unset).
QString homeFolder()
{
    QString home = QDir::cleanPath(qEnvironmentVariable("HOME"));
    if (home == QLatin1String("/") || home == QLatin1String("."))
        return {};
    return home;
}

} // namespace

QString homeRelativePath(const QString& path)
{
    const QString home = homeFolder();
    if (home.isEmpty())
        return path;
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(home) && path.at(home.size()) == QLatin1Char('/'))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QString expandHomePath(const QString& text)
{
    if (text != QLatin1String("~") && !text.startsWith(QLatin1String("~/")))
        return text;
    const QString home = homeFolder();
    if (home.isEmpty())
        return text;
    return home + text.mid(1);
}

} // namespace tessaril
