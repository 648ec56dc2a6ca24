#pragma once

#include <stdexcept>
#include <string>

namespace tessaril::http {

// A request's connection can no longer deliver its body: the peer went away, the body was
// malformed, it stalled past the body timeout, or the server shut the connection.
class ConnectionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Request::readAll() met more body than the caller allowed.
class BodyTooLargeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The listening socket could not be set up; osErrorCode() is the operating system's errno (so
// callers can tell "address already in use" from everything else) and what() its description.
class SocketError : public std::runtime_error
{
public:
    explicit SocketError(int osErrorCode);
    SocketError(int osErrorCode, const std::string& description);

    int osErrorCode() const { return _osErrorCode; }

private:
    int _osErrorCode;
};

} // namespace tessaril::http
