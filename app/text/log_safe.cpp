#include "text/log_safe.h"

#include "text/control_characters.h"

namespace tessaril {

QString logSafe(const QString& text)
{
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n')
            safe += QStringLiteral("\\n");
        else if (u == u'\r')
            safe += QStringLiteral("\\r");
        else if (u == u'\t')
            safe += QStringLiteral("\\t");
        else if (isControlCharacter(u))
            safe += QStringLiteral("\\x%1").arg(static_cast<int>(u), 2, 16, QLatin1Char('0'));
        // Line and paragraph separators break a line; bidirectional controls turn what follows
        // around, so that a name would read other than it is.
        else if (u == 0x2028 || u == 0x2029 || isBidiControl(u))
            safe += QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0'));
        else
            safe += c;
    }
    return safe;
}

} // namespace tessaril
