// Decodes a sent file name the way the upload endpoint does. A name either fails with
// std::invalid_argument or decodes to text that encodes back to the same bytes' meaning; the
// last path component never holds a "/".

#include "services/file_name.h"

#include <QByteArray>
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
    static_cast<void>(tessaril::hasControlCharacter(last));
    return 0;
}
