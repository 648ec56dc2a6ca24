#include "services/tls_identity.h"

#include "platform/state_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <ctime>
#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <string>

namespace tessaril {

namespace {

constexpr int keyBits = 2048;
constexpr unsigned long publicExponent = 65537;
constexpr int validityDays = 3650;
constexpr char commonName[] = "Tessaril Local";
constexpr qsizetype pemLineLength = 64;

template<auto release> struct Release
{
    template<typename T> void operator()(T* object) const { release(object); }
};

using BioPtr = std::unique_ptr<BIO, Release<BIO_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Release<BN_free>>;
using KeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, Release<EVP_PKEY_CTX_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Release<EVP_PKEY_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Release<X509_NAME_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Release<PKCS8_PRIV_KEY_INFO_free>>;
using X509Ptr = std::unique_ptr<X509, Release<X509_free>>;

std::string displayPath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdString();
}

std::string fileName(const QString& path)
{
    return QFileInfo(path).fileName().toStdString();
}

// Takes OpenSSL's queued errors with it, so a later failure never reports a stale reason.
[[noreturn]] void failWithOpenSslReason(const std::string& what)
{
    std::string reasons;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reasons += reasons.empty() ? " (" : "; ";
        reasons += text;
    }
    throw TlsIdentityError(reasons.empty() ? what : what + reasons + ")");
}

KeyPtr newRsaKey()
{
    const KeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    const BignumPtr exponent(BN_new());
    EVP_PKEY* key = nullptr;
    if (!context || !exponent || !BN_set_word(exponent.get(), publicExponent)
        || EVP_PKEY_keygen_init(context.get()) <= 0
        || EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), keyBits) <= 0
        || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) <= 0
        || EVP_PKEY_generate(context.get(), &key) <= 0)
        failWithOpenSslReason("cannot generate an RSA key");
    return KeyPtr(key);
}

X509Ptr newSelfSignedCertificate(EVP_PKEY* key)
{
    X509Ptr certificate(X509_new());
    const NamePtr name(X509_NAME_new());
    const std::time_t now = std::time(nullptr);
    // PrintableString is asked for by type: with MBSTRING_ASC OpenSSL would choose the string
    // type itself, and the certificate's names must not depend on that choice.
    // ASN1_TIME_set writes UTCTime for every date before 2050, which covers the whole validity.
    if (!certificate || !name || !X509_set_version(certificate.get(), X509_VERSION_3)
        || !ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1)
        || !X509_NAME_add_entry_by_NID(name.get(), NID_commonName, V_ASN1_PRINTABLESTRING,
                                       reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                       0)
        || !X509_set_issuer_name(certificate.get(), name.get())
        || !X509_set_subject_name(certificate.get(), name.get())
        || !ASN1_TIME_set(X509_getm_notBefore(certificate.get()), now)
        || !ASN1_TIME_adj(X509_getm_notAfter(certificate.get()), now, validityDays, 0)
        || !X509_set_pubkey(certificate.get(), key)
        || X509_sign(certificate.get(), key, EVP_sha256()) <= 0)
        failWithOpenSslReason("cannot create the certificate");
    return certificate;
}

template<typename T>
QByteArray derOf(const T* object, int (*encode)(const T*, unsigned char**), const char* what)
{
    const int size = encode(object, nullptr);
    if (size <= 0)
        failWithOpenSslReason(std::string("cannot encode the ") + what);
    QByteArray der(size, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (encode(object, &out) != size)
        failWithOpenSslReason(std::string("cannot encode the ") + what);
    return der;
}

QByteArray pkcs8DerOf(EVP_PKEY* key)
{
    const Pkcs8Ptr info(EVP_PKEY2PKCS8(key));
    if (!info)
        failWithOpenSslReason("cannot encode the private key");
    return derOf<PKCS8_PRIV_KEY_INFO>(info.get(), i2d_PKCS8_PRIV_KEY_INFO, "private key");
}

// The files keep one fixed layout: Base64 lines of 64 characters between the markers, broken with
// `lineBreak` (the certificate and the key differ there), and nothing after the closing marker.
// OpenSSL's PEM writers cannot produce that, so the text is assembled here.
QByteArray pemText(const QByteArray& der, const QByteArray& label, const QByteArray& lineBreak)
{
    const QByteArray base64 = der.toBase64();
    QByteArray text = QByteArrayLiteral("-----BEGIN ") + label + QByteArrayLiteral("-----\n");
    for (qsizetype at = 0; at < base64.size(); at += pemLineLength) {
        if (at > 0)
            text += lineBreak;
        text += base64.mid(at, pemLineLength);
    }
    text += QByteArrayLiteral("\n-----END ") + label + QByteArrayLiteral("-----");
    return text;
}

void writeIdentityFile(const QString& path, const QByteArray& content,
                       QFileDevice::Permissions permissions)
{
    try {
        writeStateFile(path, content, permissions);
    } catch (const std::exception& error) {
        throw TlsIdentityError("cannot write " + displayPath(path) + ": " + error.what());
    }
}

QByteArray readIdentityFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw TlsIdentityError("cannot read " + displayPath(path) + ": "
                               + file.errorString().toStdString());
    QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw TlsIdentityError("cannot read " + displayPath(path) + ": "
                               + file.errorString().toStdString());
    return content;
}

// Nobody is there to type a passphrase while the server starts, so a protected key is unusable
// rather than a reason to prompt on a terminal.
int refusePassphrase(char*, int, int, void*)
{
    return -1;
}

// Qt loads the certificate and the key separately and would only notice a mismatch in the first
// handshake; OpenSSL compares the certificate's public key with the key's public half.
bool keyBelongsTo(const QSslCertificate& certificate, const QByteArray& keyPem)
{
    const QByteArray certificateDer = certificate.toDer();
    const auto* in = reinterpret_cast<const unsigned char*>(certificateDer.constData());
    const X509Ptr x509(d2i_X509(nullptr, &in, static_cast<long>(certificateDer.size())));
    const BioPtr bio(BIO_new_mem_buf(keyPem.constData(), static_cast<int>(keyPem.size())));
    const KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr)
                         : nullptr);
    const bool belongs = x509 && key && X509_check_private_key(x509.get(), key.get()) == 1;
    ERR_clear_error();
    return belongs;
}

} // namespace

void generateTlsIdentity(const QString& certPath, const QString& keyPath)
{
    ERR_clear_error();
    const KeyPtr key = newRsaKey();
    const X509Ptr certificate = newSelfSignedCertificate(key.get());

    const QByteArray certificatePem
        = pemText(derOf<X509>(certificate.get(), i2d_X509, "certificate"),
                  QByteArrayLiteral("CERTIFICATE"), QByteArrayLiteral("\r\n"));
    const QByteArray keyPem
        = pemText(pkcs8DerOf(key.get()), QByteArrayLiteral("PRIVATE KEY"), QByteArrayLiteral("\n"));

    // The certificate is public anyway; only the key is kept from other users.
    writeIdentityFile(certPath, certificatePem,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                          | QFileDevice::ReadOther);
    writeIdentityFile(keyPath, keyPem, ownerOnly);
}

QSslConfiguration loadTlsConfiguration(const QString& certPath, const QString& keyPath)
{
    const QByteArray certificatePem = readIdentityFile(certPath);
    const QByteArray keyPem = readIdentityFile(keyPath);

    const QSslCertificate certificate(certificatePem, QSsl::Pem);
    if (certificate.isNull())
        throw TlsIdentityError(fileName(certPath) + " is not a usable certificate");
    const QSslKey key(keyPem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    if (key.isNull())
        throw TlsIdentityError(fileName(keyPath) + " is not a usable RSA private key");
    if (!keyBelongsTo(certificate, keyPem))
        throw TlsIdentityError(fileName(keyPath) + " does not match " + fileName(certPath));

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setCaCertificates({});
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

} // namespace tessaril
