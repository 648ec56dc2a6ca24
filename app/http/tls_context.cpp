#include "http/tls_context.h"

#include <QList>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslKey>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace tessaril::http {

namespace {

struct X509Free
{
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};

std::unique_ptr<X509, X509Free> x509Of(const QSslCertificate& certificate)
{
    const QByteArray der = certificate.toDer();
    // d2i_X509 advances the pointer it is given, so it gets this separate one; bytes that do not
    // parse give null.
    const auto* in = reinterpret_cast<const unsigned char*>(der.constData());
    return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
}

// Without a callback OpenSSL would ask for the passphrase of an encrypted key on the terminal and
// block the server; -1 makes the read fail instead.
int refusePassphrase(char*, int, int, void*)
{
    return -1;
}

std::unique_ptr<EVP_PKEY, KeyFree> keyOf(const QSslKey& key)
{
    const QByteArray pem = key.toPem();
    // The BIO reads pem in place without copying, so pem must outlive it.
    const std::unique_ptr<BIO, BioFree> bio(
        BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    if (!bio)
        return nullptr;
    return std::unique_ptr<EVP_PKEY, KeyFree>(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr));
}

int lowestVersion(QSsl::SslProtocol protocol)
{
    switch (protocol) {
    case QSsl::TlsV1_3:
    case QSsl::TlsV1_3OrLater:
        return TLS1_3_VERSION;
    default:
        return TLS1_2_VERSION;
    }
}

int highestVersion(QSsl::SslProtocol protocol)
{
    return protocol == QSsl::TlsV1_2 ? TLS1_2_VERSION : TLS1_3_VERSION;
}

// A phone that opens a connection per file resumes its TLS 1.3 session from the ticket it was
// given, and skips the certificate and its signature: the costly half of a handshake. The
// resumed handshake still agrees on a fresh key (a ticket never serves without it, and early
// data is never taken), so what one connection carried stays safe whatever becomes of another's
// keys. A TLS 1.2 ticket is never taken up: resuming one reuses the old session's keys as they
// are. Tickets are sealed with keys that live in this context only, so a new identity or a new
// start of the program turns every ticket handed out before into a full handshake.
SSL_TICKET_RETURN decideOnTicket(SSL*, SSL_SESSION* session, const unsigned char*, size_t,
                                 SSL_TICKET_STATUS status, void*)
{
    const bool resumable = session && SSL_SESSION_get_protocol_version(session) == TLS1_3_VERSION;
    switch (status) {
    case SSL_TICKET_SUCCESS:
        return resumable ? SSL_TICKET_RETURN_USE : SSL_TICKET_RETURN_IGNORE_RENEW;
    case SSL_TICKET_SUCCESS_RENEW:
        return resumable ? SSL_TICKET_RETURN_USE_RENEW : SSL_TICKET_RETURN_IGNORE_RENEW;
    default:
        return SSL_TICKET_RETURN_IGNORE_RENEW;
    }
}

QString openSslError(const char* what)
{
    QString text = QString::fromLatin1(what);
    // Takes the oldest queued error, then empties the queue so that later calls on this thread do
    // not report leftovers. With nothing queued the text is just `what`.
    if (const unsigned long code = ERR_get_error(); code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof(buffer));
        text += QStringLiteral(": ") + QString::fromLatin1(buffer);
    }
    ERR_clear_error();
    return text;
}

} // namespace

void TlsContext::Free::operator()(ssl_ctx_st* context) const
{
    SSL_CTX_free(context);
}

TlsContext::TlsContext(const QSslConfiguration& configuration)
{
    ERR_clear_error();
    std::unique_ptr<ssl_ctx_st, Free> context(SSL_CTX_new(TLS_server_method()));
    if (!context) {
        _error = openSslError("cannot create a TLS context");
        return;
    }
    SSL_CTX* ctx = context.get();
    SSL_CTX_set_min_proto_version(ctx, lowestVersion(configuration.protocol()));
    SSL_CTX_set_max_proto_version(ctx, highestVersion(configuration.protocol()));
    SSL_CTX_set_options(ctx,
                        SSL_OP_ALL | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE
                            | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_clear_options(ctx,
                          SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION
                              | SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS);
    // Answers are handed over whole and may be written in parts; the rest of a part may move.
    // A connection between requests holds no record buffers.
    SSL_CTX_set_mode(ctx,
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER
                         | SSL_MODE_RELEASE_BUFFERS);
    // Session identifiers are still handed out, but nothing is stored, so nothing grows with the
    // number of connections and no identifier can be resumed: sessions resume from tickets alone.
    SSL_CTX_set_session_cache_mode(ctx,
                                   SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL);
    SSL_CTX_set_session_ticket_cb(ctx, nullptr, decideOnTicket, nullptr);
    SSL_CTX_set_max_early_data(ctx, 0);
    SSL_CTX_clear_options(ctx, SSL_OP_ALLOW_NO_DHE_KEX);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // Whole records in as few reads as the socket allows.
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, 64UL * 1024);

    QByteArray tls12;
    QByteArray tls13;
    for (const QSslCipher& cipher : configuration.ciphers()) {
        if (cipher.isNull())
            continue;
        QByteArray& list = cipher.protocol() == QSsl::TlsV1_3 ? tls13 : tls12;
        if (!list.isEmpty())
            list += ':';
        list += cipher.name().toLatin1();
    }
    if (!tls12.isEmpty() && SSL_CTX_set_cipher_list(ctx, tls12.constData()) != 1) {
        _error = openSslError("no usable TLS 1.2 cipher");
        return;
    }
    if (!tls13.isEmpty() && SSL_CTX_set_ciphersuites(ctx, tls13.constData()) != 1) {
        _error = openSslError("no usable TLS 1.3 cipher suite");
        return;
    }
    const QList<QSslCertificate> chain = configuration.localCertificateChain();
    if (chain.isEmpty() || chain.first().isNull()) {
        _error = QStringLiteral("no certificate");
        return;
    }
    const auto leaf = x509Of(chain.first());
    if (!leaf || SSL_CTX_use_certificate(ctx, leaf.get()) != 1) {
        _error = openSslError("the certificate cannot be used");
        return;
    }
    for (qsizetype i = 1; i < chain.size(); ++i) {
        const auto link = x509Of(chain.at(i));
        if (!link || SSL_CTX_add1_chain_cert(ctx, link.get()) != 1) {
            _error = openSslError("the certificate chain cannot be used");
            return;
        }
    }
    const auto key = keyOf(configuration.privateKey());
    if (!key || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1
        || SSL_CTX_check_private_key(ctx) != 1) {
        _error = openSslError("the private key cannot be used with the certificate");
        return;
    }
    ERR_clear_error();
    _context = std::move(context);
}

TlsContext::~TlsContext() = default;

} // namespace tessaril::http
