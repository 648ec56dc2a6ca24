/*
 * Socket errors keep the numeric code beside its text, the one-argument constructor delegating to
 * the other.
 */
#include "http/errors.h"

#include <system_error>

namespace tessaril::http {

// generic_category() reads the code as a POSIX errno value.
SocketError::SocketError(int osErrorCode)
    : SocketError(osErrorCode, std::generic_category().message(osErrorCode))
{
}

SocketError::SocketError(int osErrorCode, const std::string& description)
    : std::runtime_error(description)
    , _osErrorCode(osErrorCode)
{
}

} // namespace tessaril::http
