#pragma once

#include <QSslConfiguration>
#include <QString>

#include <memory>

struct ssl_ctx_st;

namespace tessaril::http {

// The server side of TLS, built once per server from its identity: one OpenSSL context that every
// accepted connection shares, instead of one per connection with its own copy of the certificate,
// the key and the cipher tables. It offers what the configuration says (protocol versions,
// ciphers in their order, the certificate chain) and nothing more: the server's cipher order
// decides, renegotiation is refused, client certificates are never asked for, and no session is
// remembered on the server: tickets carry it to the client, and a TLS 1.3 session resumes from
// its ticket.
class TlsContext
{
public:
    explicit TlsContext(const QSslConfiguration& configuration);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // Null when the configuration cannot serve TLS (no certificate, no key, a key that does not
    // belong to the certificate, no usable cipher); error() says why. Every handshake then fails.
    ssl_ctx_st* get() const { return _context.get(); }
    const QString& error() const { return _error; }

private:
    struct Free
    {
        void operator()(ssl_ctx_st* context) const;
    };
    std::unique_ptr<ssl_ctx_st, Free> _context;
    QString _error;
};

} // namespace tessaril::http
