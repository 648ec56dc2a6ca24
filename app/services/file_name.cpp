#include "services/file_name.h"

#include "services/control_characters.h"

#include <QStringDecoder>
#include <algorithm>
#include <stdexcept>

namespace tessaril {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QString decodeUriComponent(const QByteArray& encoded)
{
    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded.at(i);
        if (static_cast<unsigned char>(c) >= 0x80)
            throw std::invalid_argument("URI malformed: a character outside ASCII is not encoded");
        if (c != '%') {
            bytes += c;
            continue;
        }
        const int high = i + 2 < encoded.size() ? hexValue(encoded.at(i + 1)) : -1;
        const int low = i + 2 < encoded.size() ? hexValue(encoded.at(i + 2)) : -1;
        if (high < 0 || low < 0)
            throw std::invalid_argument("URI malformed: \"%\" is not followed by two hex digits");
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        throw std::invalid_argument("URI malformed: the decoded bytes are not UTF-8");
    return text;
}

QString lastPathComponent(const QString& name)
{
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

bool hasControlCharacter(const QString& name)
{
    return std::any_of(name.begin(), name.end(), [](QChar c) {
        return isControlCharacter(c.unicode()) || isBidiControl(c.unicode());
    });
}

} // namespace tessaril
