#include "services/browser_name.h"

#include <QStringList>
#include <utility>

namespace tessaril {

namespace {

// The first entry whose marker the text holds names it: the more particular markers go first
// (an iPad's text names "Macintosh" too, an Edge's "Chrome" and "Safari").
template<std::size_t N>
QString firstNamed(const QString& text, const std::pair<const char*, const char*> (&table)[N])
{
    for (const auto& [marker, name] : table) {
        if (text.contains(QLatin1String(marker)))
            return QLatin1String(name);
    }
    return {};
}

const std::pair<const char*, const char*> devices[] = {
    {"iPhone", "iPhone"},   {"iPad", "iPad"},       {"iPod", "iPod"},     {"Android", "Android"},
    {"CrOS", "Chromebook"}, {"Windows", "Windows"}, {"Macintosh", "Mac"}, {"Linux", "Linux"},
};

const std::pair<const char*, const char*> browsers[] = {
    {"EdgiOS/", "Edge"},       {"EdgA/", "Edge"},
    {"Edg/", "Edge"},          {"SamsungBrowser/", "Samsung Internet"},
    {"OPR/", "Opera"},         {"FxiOS/", "Firefox"},
    {"Firefox/", "Firefox"},   {"CriOS/", "Chrome"},
    {"Chromium/", "Chromium"}, {"Chrome/", "Chrome"},
    {"Epiphany/", "Epiphany"}, {"Safari/", "Safari"},
};

} // namespace

QString browserNameFromUserAgent(const QString& userAgent)
{
    // An iPad asks for desktop sites by default and says "Macintosh"; only its touch screen,
    // which the text does not tell, would give it away. It is called a Mac then.
    const QString device = firstNamed(userAgent, devices);
    const QString browser = firstNamed(userAgent, browsers);
    QStringList parts;
    if (!device.isEmpty())
        parts << device;
    if (!browser.isEmpty())
        parts << browser;
    return parts.isEmpty() ? QStringLiteral("Browser") : parts.join(QStringLiteral(" · "));
}

} // namespace tessaril
