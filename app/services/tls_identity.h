#pragma once

#include <QSslConfiguration>
#include <QString>

#include <stdexcept>

namespace tessaril {

// The receiving server's TLS identity: one self-signed certificate for the common name
// "Tessaril Local" and its RSA key, kept as "cert.pem" and "key.pem". Phones see the same
// certificate on every run, so the pair is created once and afterwards only loaded.

// A certificate or key that cannot be created, read or used. what() is the human description.
class TlsIdentityError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Creates a new RSA key pair (2048 bits, public exponent 65537) and a self-signed certificate
// valid for 3650 days from now, then writes the certificate to `certPath` and afterwards the
// PKCS#8 key to `keyPath` (readable by the owner only), replacing whatever was there. Throws
// TlsIdentityError with the reason on failure.
void generateTlsIdentity(const QString& certPath, const QString& keyPath);

// The server configuration built from the two files: the certificate is the whole chain, the
// key its private key, no certificate authorities are trusted and no client certificate is
// asked for. Throws TlsIdentityError when a file cannot be read, is damaged, or the key does not
// belong to the certificate. Never changes either file.
QSslConfiguration loadTlsConfiguration(const QString& certPath, const QString& keyPath);

} // namespace tessaril
