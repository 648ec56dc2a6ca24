#include "services/file_name.h"

#include "text/control_characters.h"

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

// Where the character that starts at `at` ends: a surrogate pair is one character.
qsizetype characterEnd(QStringView text, qsizetype at)
{
    const bool pair
        = text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate();
    return at + (pair ? 2 : 1);
}

// The bytes of the character that starts at `at`, in UTF-8. A lone surrogate, which no decoded
// name holds, is counted as the replacement character that an encoder writes for it.
qsizetype characterSize(QStringView text, qsizetype at)
{
    const char16_t u = text.at(at).unicode();
    if (u < 0x80)
        return 1;
    if (u < 0x800)
        return 2;
    // A surrogate pair takes 4 bytes; the rest of the range from 0x800 up takes 3.
    return characterEnd(text, at) - at == 2 ? 4 : 3;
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
        // Both digits must lie inside the input: "%4" fails the bound and is rejected, while "%41"
        // gives 4 * 16 + 1 = 65, the letter A.
        const int high = i + 2 < encoded.size() ? hexValue(encoded.at(i + 1)) : -1;
        const int low = i + 2 < encoded.size() ? hexValue(encoded.at(i + 2)) : -1;
        if (high < 0 || low < 0)
            throw std::invalid_argument("URI malformed: \"%\" is not followed by two hex digits");
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Stateless, so a sequence cut off at the end counts as an error instead of waiting for more
    // input. decode() converts only when its result becomes a QString, so hasError() must be asked
    // after that.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        throw std::invalid_argument("URI malformed: the decoded bytes are not UTF-8");
    return text;
}

QString lastPathComponent(const QString& name)
{
    // Without a "/" lastIndexOf() gives -1, so mid(0) keeps the whole name; a name ending in "/"
    // gives an empty string.
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

bool hasControlCharacter(const QString& name)
{
    return std::any_of(name.begin(), name.end(), [](QChar c) {
        return isControlCharacter(c.unicode()) || isBidiControl(c.unicode());
    });
}

qsizetype utf8Size(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype at = 0; at < text.size(); at = characterEnd(text, at))
        bytes += characterSize(text, at);
    return bytes;
}

// With a limit of 5, "aé€" counts 1, 3, then 6 bytes and is cut to "aé". A limit of zero or less
// gives an empty string.
QString fitToBytes(const QString& text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        bytes += characterSize(text, end);
        if (bytes > maxBytes)
            break;
        end = characterEnd(text, end);
    }
    return text.left(end);
}

QString numberedName(const QString& name, qint64 counter, qsizetype maxBytes)
{
    // The first attempt carries no number, so numbering starts at "_2".
    const QString number = counter > 1 ? QLatin1Char('_') + QString::number(counter) : QString();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString stem = dot < 0 ? name : name.left(dot);
    QString extension = dot < 0 ? QString() : name.mid(dot);
    // The number and the extension are kept whole; only the stem gives way. "photo.jpg" at counter
    // 2 with a limit of 10 has 2 + 4 fixed bytes, which leaves 4 for the stem: "phot_2.jpg".
    const qsizetype fixed = utf8Size(number) + utf8Size(extension);
    if (utf8Size(stem) + fixed <= maxBytes)
        return stem + number + extension;
    // An empty stem, as in ".profile", has no first character to measure; reading one would be out
    // of range.
    const qsizetype firstCharacter = stem.isEmpty() ? 0 : characterSize(stem, 0);
    if (fixed + firstCharacter > maxBytes) {
        stem = name;
        extension.clear();
    }
    return fitToBytes(stem, maxBytes - utf8Size(number) - utf8Size(extension)) + number + extension;
}

QString folderNameFor(const QString& phoneName, qsizetype maxBytes)
{
    QString name;
    for (const QChar c : phoneName) {
        if (isControlCharacter(c.unicode()) || isBidiControl(c.unicode()))
            continue;
        name += c == QLatin1Char('/') ? QLatin1Char('_') : c;
    }
    name = name.trimmed();
    qsizetype dots = 0;
    while (dots < name.size() && name.at(dots) == QLatin1Char('.'))
        ++dots;
    name = fitToBytes(name.mid(dots).trimmed(), maxBytes).trimmed();
    return name.isEmpty() ? QStringLiteral("Unknown") : name;
}

} // namespace tessaril
