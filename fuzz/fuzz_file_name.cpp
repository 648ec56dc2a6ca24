// Decodes a sent file name the way the upload endpoint does. A name either fails with
// std::invalid_argument or decodes to text that encodes back to the same bytes' meaning; the
// last path component never holds a "/"; a name is refused exactly when it holds a control
// character or a bidirectional control. Then names it as the upload would be saved: every
// candidate fits the folder's limit, is whole UTF-8, holds no character that the name did not
// (so none that is refused), and is the sent name with only its stem shortened and a number
// added.

#include "services/file_name.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const char* what, const QByteArray& input)
{
    std::fprintf(stderr, "%s for input %s\n", what, input.toPercentEncoding().constData());
    std::abort();
}

// The characters that no saved name may hold, listed here by code point rather than taken from
// the code under test.
bool isRefused(char32_t c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x061c || c == 0x200e
        || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

bool holdsRefused(const QString& name)
{
    const auto characters = name.toUcs4();
    return std::any_of(characters.begin(), characters.end(), isRefused);
}

// A candidate keeps the number whole and takes its text from the name: a start of the stem, then
// the number, then the extension (unless the extension could not fit and went with the stem).
void checkCandidate(const QString& name, qint64 counter, qsizetype limit, const QByteArray& input)
{
    const QString candidate = tessaril::numberedName(name, counter, limit);
    const QByteArray bytes = candidate.toUtf8();
    if (QString::fromUtf8(bytes) != candidate)
        fail("a candidate is not whole UTF-8", input);
    if (bytes.size() != tessaril::utf8Size(candidate))
        fail("the UTF-8 size of a candidate is miscounted", input);
    if (bytes.size() > limit)
        fail("a candidate is longer than the limit", input);
    if (candidate.isEmpty())
        fail("a candidate is empty", input);
    if (holdsRefused(candidate) && !holdsRefused(name))
        fail("a candidate holds a refused character that the name did not", input);
    if (counter == 1 && tessaril::utf8Size(name) <= limit && candidate != name)
        fail("a name that fits was changed", input);
    const QString number = counter > 1 ? QStringLiteral("_%1").arg(counter) : QString();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    const bool keepsExtension = candidate.endsWith(number + extension);
    const QString whole = keepsExtension ? name.left(name.size() - extension.size()) : name;
    const QString tail = keepsExtension ? number + extension : number;
    if (!candidate.endsWith(tail) || !whole.startsWith(candidate.chopped(tail.size())))
        fail("a candidate is not a start of the name, the number and the extension", input);
    // Nothing was cut that would still have fitted.
    const QString kept = candidate.chopped(tail.size());
    if (kept.size() < whole.size()) {
        const qsizetype next = whole.at(kept.size()).isHighSurrogate() ? 2 : 1;
        if (tessaril::utf8Size(whole.left(kept.size() + next)) + tessaril::utf8Size(tail) <= limit)
            fail("a candidate was shortened more than needed", input);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString decoded;
    try {
        decoded = tessaril::decodeUriComponent(input);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    // Whatever decoded must decode again to the same text once encoded.
    const QByteArray encoded = decoded.toUtf8().toPercentEncoding();
    QString again;
    try {
        again = tessaril::decodeUriComponent(encoded);
    } catch (const std::invalid_argument&) {
        fail("a decoded name does not decode after encoding", input);
    }
    if (again != decoded)
        fail("a decoded name changes after encoding", input);
    if (!input.contains('%') && decoded.toLatin1() != input)
        fail("a name without escapes changed", input);

    const QString last = tessaril::lastPathComponent(decoded);
    if (last.contains(QLatin1Char('/')))
        fail("the last path component holds a slash", input);
    if (!decoded.endsWith(last))
        fail("the last path component is not the end of the name", input);
    if (tessaril::hasControlCharacter(last) != holdsRefused(last))
        fail("a name is refused or taken against the list of refused characters", input);

    // An empty name is refused before anything is named. For the others: the common limit, and
    // a short one that the input's length picks, so that short inputs are shortened too.
    if (last.isEmpty())
        return 0;
    for (const qsizetype limit : {qsizetype(255), qsizetype(24 + input.size() % 40)}) {
        for (const qint64 counter : {qint64(1), qint64(2), qint64(1234567)}) {
            checkCandidate(last, counter, limit, input);
        }
    }
    return 0;
}
