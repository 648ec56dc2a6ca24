// The server's TLS identity: the files that generation leaves on disk, read back byte by byte and
// with OpenSSL, and the configuration that loading builds, proven by a real handshake on loopback.

#include "services/tls_identity.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <memory>

using namespace tessaril;

namespace {

// Turns an OpenSSL free function into a stateless deleter type. The function is a template
// argument, so the pointer aliases below need no deleter object, and unique_ptr skips the call
// when it holds null.
template<auto release> struct Release
{
    // Drops whatever release returns, so BIO_free, which returns int, and BN_free, which returns
    // void, both fit.
    template<typename T> void operator()(T* object) const { release(object); }
};

using BioPtr = std::unique_ptr<BIO, Release<BIO_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Release<BN_free>>;
using KeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, Release<EVP_PKEY_CTX_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Release<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Release<X509_free>>;

// AlgorithmIdentifier DER, NULL parameters included.
const QByteArray sha256WithRsaEncryption = QByteArray::fromHex("300d06092a864886f70d01010b0500");
// Both constants are 15 bytes: 30 0d opens a 13-byte SEQUENCE made of an 11-byte OID element and
// the 2-byte NULL. They differ in the last OID byte, 0b against 01.
const QByteArray rsaEncryption = QByteArray::fromHex("300d06092a864886f70d0101010500");
// Name DER: one RDN, commonName as PrintableString (tag 0x13) "Tessaril Local".
const QByteArray tessarilLocalName
    = QByteArray::fromHex("3019311730150603550403130e") + QByteArrayLiteral("Tessaril Local");

// An upper bound, not a delay: the wait ends as soon as its condition holds.
constexpr int handshakeTimeoutMs = 10'000;

// An unreadable file gives the same empty array as an empty one. Callers compare the content, so a
// failed read shows up as a mismatch there.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Creates the file or truncates an existing one. The file object closes on return, so the bytes
// are flushed before a caller reads them back.
bool writeAll(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Returns the permission bits, or -1 when stat fails. The mask keeps real modes at zero or above,
// so -1 cannot equal an expected mode.
int fileMode(const QString& path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // Drops the file type: a regular file's 0100600 becomes 0600. The setuid, setgid and sticky
    // bits stay, so a stray one would fail the comparison.
    return static_cast<int>(status.st_mode & 07777);
}

// The DER between a PEM file's two marker lines. Line breaks are skipped, anything else that is not
// Base64 makes it fail; the exact layout is checked on its own.
QByteArray derFromPem(const QByteArray& pem)
{
    // Without a line break indexOf gives -1 and bodyStart becomes 0, which the check below
    // rejects. A missing end marker gives -1 as well, which is less than bodyStart.
    const qsizetype bodyStart = pem.indexOf('\n') + 1;
    const qsizetype bodyEnd = pem.lastIndexOf("-----END ");
    if (bodyStart <= 0 || bodyEnd < bodyStart)
        return {};
    QByteArray base64 = pem.mid(bodyStart, bodyEnd - bodyStart);
    // Both characters have to go: the certificate separates its Base64 lines with CRLF, the key
    // with LF, and the strict decoder below accepts neither.
    base64.replace('\r', QByteArray()).replace('\n', QByteArray());
    const auto decoded
        = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

// One tag-length-value unit. The identifier is the raw first octet with its class and constructed
// bits, such as 0x30 for a SEQUENCE. The encoding holds header and content, the content leaves the
// header out, and both are copies that outlive the parsed buffer.
struct DerElement
{
    quint8 identifier = 0;
    QByteArray encoding;
    QByteArray content;
};

// The consecutive DER elements in `der`, e.g. the fields inside a SEQUENCE's content; empty when
// the bytes are not well-formed DER.
QList<DerElement> derElements(const QByteArray& der)
{
    QList<DerElement> elements;
    const auto* begin = reinterpret_cast<const unsigned char*>(der.constData());
    const unsigned char* at = begin;
    const unsigned char* const end = begin + der.size();
    // Each round consumes one element. The bytes 02 01 01 05 00 give identifier 0x02 with content
    // 01, then identifier 0x05 with empty content. Nested elements are not entered; callers pass a
    // content back in to go one level down.
    while (at < end) {
        const auto* start = at;
        long length = 0;
        int tag = 0;
        int tagClass = 0;
        // ASN1_get_object moves `at` past the header and sets bit 0x80 for a bad header or a
        // length beyond the remaining bytes. Stopping here keeps the jump over the content inside
        // the buffer.
        if (ASN1_get_object(&at, &length, &tag, &tagClass, end - at) & 0x80)
            return {};
        const auto* content = at;
        at += length;
        elements.append({*start, QByteArray(reinterpret_cast<const char*>(start), at - start),
                         QByteArray(reinterpret_cast<const char*>(content), length)});
    }
    return elements;
}

// Reduces the elements to their tags, so one comparison checks number, order and types together.
// The tests do this before indexing, which also stops them when derElements returned an empty
// list.
QList<quint8> identifiers(const QList<DerElement>& elements)
{
    QList<quint8> result;
    for (const DerElement& element : elements)
        result.append(element.identifier);
    return result;
}

// d2i_X509 moves `in` past what it parsed, so comparing it with the end turns a certificate
// followed by extra bytes into null. A failed parse gives null too, also for empty input.
X509Ptr x509FromPem(const QByteArray& pem)
{
    const QByteArray der = derFromPem(pem);
    const auto* in = reinterpret_cast<const unsigned char*>(der.constData());
    X509Ptr certificate(d2i_X509(nullptr, &in, der.size()));
    if (in != reinterpret_cast<const unsigned char*>(der.constData()) + der.size())
        return nullptr;
    return certificate;
}

// d2i_AutoPrivateKey detects the key format itself and would also take a plain RSAPrivateKey. A
// non-null result therefore does not prove PKCS#8; the test of the key file checks that structure
// separately.
KeyPtr keyFromPkcs8Pem(const QByteArray& pem)
{
    const QByteArray der = derFromPem(pem);
    const auto* in = reinterpret_cast<const unsigned char*>(der.constData());
    return KeyPtr(d2i_AutoPrivateKey(nullptr, &in, der.size()));
}

// UTCTime content "YYMMDDHHMMSSZ"; every date this product writes lies in 20YY.
QDateTime utcTime(const QByteArray& content)
{
    // "250102030405Z" becomes "20250102030405Z" and parses to 2025-01-02 03:04:05. The quoted Z is
    // matched as plain text and sets no time zone, so the date and time are rebuilt as UTC below.
    // Text that does not parse stays invalid.
    const QDateTime parsed = QDateTime::fromString(
        QStringLiteral("20") + QString::fromLatin1(content), QStringLiteral("yyyyMMddHHmmss'Z'"));
    return QDateTime(parsed.date(), parsed.time(), Qt::UTC);
}

// Re-encodes the key as PKCS#8 encrypted with AES-256-CBC, which gives the loading test a
// well-formed key it must refuse. Any OpenSSL failure returns an empty array.
QByteArray passwordProtected(const QByteArray& keyPem)
{
    // The BIO reads straight from keyPem without copying it, so keyPem has to outlive it.
    const BioPtr in(BIO_new_mem_buf(keyPem.constData(), static_cast<int>(keyPem.size())));
    const KeyPtr key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    const BioPtr out(BIO_new(BIO_s_mem()));
    char passphrase[] = "correct horse";
    if (!key
        || !PEM_write_bio_PKCS8PrivateKey(out.get(), key.get(), EVP_aes_256_cbc(), passphrase,
                                          static_cast<int>(qstrlen(passphrase)), nullptr, nullptr))
        return {};
    char* data = nullptr;
    // The data pointer refers to memory that `out` still owns, so the bytes are copied before the
    // BIO is freed on return.
    const long size = BIO_get_mem_data(out.get(), &data);
    return QByteArray(data, size);
}

// One identity generated into a folder of its own.
struct GeneratedIdentity
{
    // Has to stay the first member: the two path initializers below call it, and members are
    // initialized in declaration order. Its destructor removes the folder, so the files last as
    // long as this object.
    QTemporaryDir dir;
    QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    QByteArray certPem;
    QByteArray keyPem;
    // Together with finishedAt this brackets the generation in whole seconds, the resolution of
    // the certificate's dates.
    qint64 startedAt = 0;
    qint64 finishedAt = 0;

    // Reports an exception as a warning and false, so that initTestCase can stop on it. A failed
    // read-back is not reported here; it leaves the PEM empty for the tests to trip over.
    bool generate()
    {
        startedAt = QDateTime::currentSecsSinceEpoch();
        try {
            generateTlsIdentity(certPath, keyPath);
        } catch (const std::exception& error) {
            qWarning("generation failed: %s", error.what());
            return false;
        }
        finishedAt = QDateTime::currentSecsSinceEpoch();
        certPem = readAll(certPath);
        keyPem = readAll(keyPath);
        return true;
    }
};

} // namespace

// Qt Test runs initTestCase first, and skips the test functions if it fails. The _data slots run
// after it, so their rows can use the PEM texts of the two shared identities. Tests read those
// identities and write only into temporary folders of their own.
class TestTlsIdentity : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void certificateHasExactlyTheFixedFields_data();
    void certificateHasExactlyTheFixedFields();
    void certificateIsValidFor3650DaysFromNow();
    void certificateCarriesA2048BitKeyAndSignsItself();
    void keyFileIsPkcs8OfTheCertificatesKey();
    void keyFileIsReadableByTheOwnerOnly_data();
    void keyFileIsReadableByTheOwnerOnly();
    void filesHaveTheFixedPemLayout_data();
    void filesHaveTheFixedPemLayout();
    void generationReplacesOldFilesWithANewKeyPair();
    void generationFailsWhenAFileCannotBeWritten_data();
    void generationFailsWhenAFileCannotBeWritten();

    void loadedConfigurationServesTheCertificateOverTls();
    void loadingRejectsUnusableFilesAndLeavesThemAlone_data();
    void loadingRejectsUnusableFilesAndLeavesThemAlone();

private:
    // Generated into an empty folder.
    GeneratedIdentity _fresh;
    // Generated over an older certificate and a world-readable key file.
    GeneratedIdentity _replaced;
    // Kept as members because initTestCase writes them and a later test checks that they are gone.
    const QByteArray _oldCertificate = QByteArrayLiteral("an older certificate\n");
    const QByteArray _oldKey = QByteArrayLiteral("an older key\n");
};

void TestTlsIdentity::initTestCase()
{
    QVERIFY(_fresh.dir.isValid());
    QVERIFY(_replaced.dir.isValid());
    QVERIFY(_fresh.generate());

    // The old files and their mode have to be in place before generate() runs, or the replacement
    // case would be just a second fresh one.
    QVERIFY(writeAll(_replaced.certPath, _oldCertificate));
    QVERIFY(writeAll(_replaced.keyPath, _oldKey));
    // Set explicitly because the mode of a newly created file depends on the process umask.
    QVERIFY(QFile::setPermissions(_replaced.keyPath,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // Confirms the starting point; without it, a later 0600 would not show that generation
    // tightened the mode.
    QCOMPARE(fileMode(_replaced.keyPath), 0644);
    QVERIFY(_replaced.generate());
}

void TestTlsIdentity::certificateHasExactlyTheFixedFields_data()
{
    QTest::addColumn<QByteArray>("certPem");
    QTest::newRow("fresh folder") << _fresh.certPem;
    QTest::newRow("over old files") << _replaced.certPem;
}

// Walks the DER from the outside in. Each level's tags are compared before its elements are
// indexed, so a mismatch ends the test rather than reading past a list.
void TestTlsIdentity::certificateHasExactlyTheFixedFields()
{
    QFETCH(QByteArray, certPem);

    const QList<DerElement> outer = derElements(derFromPem(certPem));
    // Exactly one outer SEQUENCE, so nothing may follow the certificate in the file's DER.
    QCOMPARE(identifiers(outer), QList<quint8> {0x30});
    const QList<DerElement> certificate = derElements(outer[0].content);
    // The signed part, the signature algorithm and the signature as a BIT STRING.
    QCOMPARE(identifiers(certificate), (QList<quint8> {0x30, 0x30, 0x03}));
    QCOMPARE(certificate[1].encoding, sha256WithRsaEncryption);

    // version, serial, signature, issuer, validity, subject, key: no unique identifiers and no
    // extensions after them.
    const QList<DerElement> tbs = derElements(certificate[0].content);
    QCOMPARE(identifiers(tbs), (QList<quint8> {0xa0, 0x02, 0x30, 0x30, 0x30, 0x30, 0x30}));
    // The 0xa0 wrapper holds a whole INTEGER, 02 01 02. Its value 2 means version 3, since X.509
    // counts versions from zero.
    QCOMPARE(tbs[0].content.toHex(), QByteArray("020102"));
    QCOMPARE(tbs[1].content.toHex(), QByteArray("01"));
    // X.509 names the signature algorithm inside the signed part as well, and the two have to
    // agree.
    QCOMPARE(tbs[2].encoding, sha256WithRsaEncryption);
    // The lengths in the expected name nest: 0x0e is the 14 characters, 0x15 is 5 + 2 + 14 = 21,
    // and 0x17 and 0x19 each add a 2-byte header. Issuer and subject must both match it, as the
    // certificate is self-signed.
    QCOMPARE(tbs[3].encoding, tessarilLocalName);
    QCOMPARE(tbs[5].encoding, tessarilLocalName);

    const QList<DerElement> validity = derElements(tbs[4].content);
    // Both dates are UTCTime, tag 0x17.
    QCOMPARE(identifiers(validity), (QList<quint8> {0x17, 0x17}));
    for (const DerElement& time : validity) {
        // Twelve digits and the Z, so the seconds are present and there is no zone offset.
        QCOMPARE(time.content.size(), 13);
        QVERIFY2(time.content.endsWith('Z'), time.content.constData());
    }

    const QList<DerElement> publicKeyInfo = derElements(tbs[6].content);
    QCOMPARE(identifiers(publicKeyInfo), (QList<quint8> {0x30, 0x03}));
    QCOMPARE(publicKeyInfo[0].encoding, rsaEncryption);
}

void TestTlsIdentity::certificateIsValidFor3650DaysFromNow()
{
    const X509Ptr certificate = x509FromPem(_fresh.certPem);
    QVERIFY(certificate);
    // The text is copied with its explicit length, and the ASN1_TIME stays owned by the
    // certificate.
    const auto timeOf = [](const ASN1_TIME* time) {
        return utcTime(QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                                  ASN1_STRING_length(time)));
    };
    const QDateTime notBefore = timeOf(X509_get0_notBefore(certificate.get()));
    const QDateTime notAfter = timeOf(X509_get0_notAfter(certificate.get()));
    QVERIFY(notBefore.isValid());
    QVERIFY(notAfter.isValid());

    // The exact second is unknown, so notBefore only has to lie between the times taken before and
    // after generation, both ends included.
    QVERIFY2(notBefore.toSecsSinceEpoch() >= _fresh.startedAt
                 && notBefore.toSecsSinceEpoch() <= _fresh.finishedAt,
             qPrintable(notBefore.toString(Qt::ISODate)));
    // 3650 × 86,400 = 315,360,000 seconds. These are counted days, not ten calendar years, so leap
    // days bring the end date forward. The LL suffix matches the 64-bit type of secsTo, which
    // QCOMPARE needs.
    QCOMPARE(notBefore.secsTo(notAfter), 3650LL * 24 * 60 * 60);
}

void TestTlsIdentity::certificateCarriesA2048BitKeyAndSignsItself()
{
    const X509Ptr certificate = x509FromPem(_fresh.certPem);
    QVERIFY(certificate);
    // Borrowed from the certificate, so it gets no owning pointer.
    EVP_PKEY* publicKey = X509_get0_pubkey(certificate.get());
    QVERIFY(publicKey);
    QCOMPARE(EVP_PKEY_get_base_id(publicKey), EVP_PKEY_RSA);
    QCOMPARE(EVP_PKEY_get_bits(publicKey), 2048);
    // Has to start as null: EVP_PKEY_get_bn_param then allocates the number, and ownedExponent
    // frees it.
    BIGNUM* exponent = nullptr;
    QVERIFY(EVP_PKEY_get_bn_param(publicKey, OSSL_PKEY_PARAM_RSA_E, &exponent));
    const BignumPtr ownedExponent(exponent);
    QCOMPARE(BN_get_word(exponent), 65537UL);

    // With sha256WithRSAEncryption as the algorithm, a valid result means a PKCS#1 v1.5 signature.
    QCOMPARE(X509_verify(certificate.get(), publicKey), 1);
}

// Checks the container first, then the RSA numbers as encoded, and last lets OpenSSL confirm that
// they form a working key belonging to the certificate.
void TestTlsIdentity::keyFileIsPkcs8OfTheCertificatesKey()
{
    const QList<DerElement> outer = derElements(derFromPem(_fresh.keyPem));
    QCOMPARE(identifiers(outer), QList<quint8> {0x30});
    const QList<DerElement> privateKeyInfo = derElements(outer[0].content);
    // Version, algorithm and an OCTET STRING holding the key, with no optional attributes after
    // them.
    QCOMPARE(identifiers(privateKeyInfo), (QList<quint8> {0x02, 0x30, 0x04}));
    QCOMPARE(privateKeyInfo[0].content.toHex(), QByteArray("00"));
    QCOMPARE(privateKeyInfo[1].encoding, rsaEncryption);

    // RSAPrivateKey: version 0, then n, e, d, p, q, d mod (p-1), d mod (q-1), q^-1 mod p.
    const QList<DerElement> rsaKeyOuter = derElements(privateKeyInfo[2].content);
    // The OCTET STRING's content is itself DER, so it is parsed once more.
    QCOMPARE(identifiers(rsaKeyOuter), QList<quint8> {0x30});
    const QList<DerElement> rsaKey = derElements(rsaKeyOuter[0].content);
    // Nine INTEGERs: the version and the eight numbers of a two-prime key.
    QCOMPARE(identifiers(rsaKey), QList<quint8>(9, 0x02));
    QCOMPARE(rsaKey[0].content.toHex(), QByteArray("00"));
    // Index 2 is e, after the version and n; 0x010001 is 65537, as in the certificate.
    QCOMPARE(rsaKey[2].content.toHex(), QByteArray("010001"));

    const KeyPtr key = keyFromPkcs8Pem(_fresh.keyPem);
    QVERIFY(key);
    // Checks the numbers against each other, the CRT values included.
    const KeyContextPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    QCOMPARE(EVP_PKEY_check(context.get()), 1);
    const X509Ptr certificate = x509FromPem(_fresh.certPem);
    QVERIFY(certificate);
    // Compares the public halves. The result is 1 for a match, 0 for different keys and negative
    // when they cannot be compared, hence the exact 1.
    QCOMPARE(EVP_PKEY_eq(X509_get0_pubkey(certificate.get()), key.get()), 1);
}

void TestTlsIdentity::keyFileIsReadableByTheOwnerOnly_data()
{
    QTest::addColumn<QString>("keyPath");
    QTest::newRow("new file") << _fresh.keyPath;
    QTest::newRow("replacing a world-readable file") << _replaced.keyPath;
}

void TestTlsIdentity::keyFileIsReadableByTheOwnerOnly()
{
    QFETCH(QString, keyPath);
    // Read and write for the owner, nothing for group or others, whatever mode the file had
    // before.
    QCOMPARE(fileMode(keyPath), 0600);
}

void TestTlsIdentity::filesHaveTheFixedPemLayout_data()
{
    QTest::addColumn<QByteArray>("pem");
    QTest::addColumn<QByteArray>("label");
    // The break between Base64 lines only. The lines next to the markers end in a plain LF in both
    // files, so the certificate mixes the two styles.
    QTest::addColumn<QByteArray>("lineBreak");
    QTest::newRow("certificate") << _fresh.certPem << QByteArray("CERTIFICATE")
                                 << QByteArray("\r\n");
    QTest::newRow("private key") << _fresh.keyPem << QByteArray("PRIVATE KEY") << QByteArray("\n");
}

// Rebuilds the whole text from the decoded DER and compares every byte, which catches the line
// width and break style that derFromPem ignores.
void TestTlsIdentity::filesHaveTheFixedPemLayout()
{
    QFETCH(QByteArray, pem);
    QFETCH(QByteArray, label);
    QFETCH(QByteArray, lineBreak);

    const QByteArray der = derFromPem(pem);
    QVERIFY(!der.isEmpty());
    const QByteArray base64 = der.toBase64();
    QList<QByteArray> lines;
    // Cuts lines of 64 characters with the rest in the last one: 132 characters give 64, 64 and 4.
    for (qsizetype at = 0; at < base64.size(); at += 64)
        lines.append(base64.mid(at, 64));
    // With a single line the join would insert no break, and the lineBreak column would go
    // untested.
    QVERIFY(lines.size() > 1);

    // Nothing follows the end marker, not even a line break.
    const QByteArray expected = "-----BEGIN " + label + "-----\n" + lines.join(lineBreak)
        + "\n-----END " + label + "-----";
    QCOMPARE(pem, expected);
}

void TestTlsIdentity::generationReplacesOldFilesWithANewKeyPair()
{
    QVERIFY(_replaced.certPem != _oldCertificate);
    QVERIFY(_replaced.keyPem != _oldKey);
    QVERIFY(_replaced.keyPem != _fresh.keyPem);

    const X509Ptr fresh = x509FromPem(_fresh.certPem);
    const X509Ptr replaced = x509FromPem(_replaced.certPem);
    const KeyPtr replacedKey = keyFromPkcs8Pem(_replaced.keyPem);
    QVERIFY(fresh && replaced && replacedKey);
    // The certificate and key on disk belong together, so both files were replaced, not just one.
    QCOMPARE(EVP_PKEY_eq(X509_get0_pubkey(replaced.get()), replacedKey.get()), 1);
    // Zero means different keys: the second generation made a new pair.
    QCOMPARE(EVP_PKEY_eq(X509_get0_pubkey(fresh.get()), replacedKey.get()), 0);
    // Only the two expected names may be listed, so a visible temporary or backup file left behind
    // would fail here.
    QCOMPARE(QDir(_replaced.dir.path()).entryList(QDir::Files),
             (QStringList {QStringLiteral("cert.pem"), QStringLiteral("key.pem")}));
}

void TestTlsIdentity::generationFailsWhenAFileCannotBeWritten_data()
{
    QTest::addColumn<QString>("certName");
    QTest::addColumn<QString>("keyName");
    QTest::addColumn<QString>("unwritable");
    // Records the order of writing: the certificate comes first, so a key that cannot be written
    // leaves a new certificate behind, while a failing certificate stops before the key.
    QTest::addColumn<bool>("certificateWritten");

    QTest::newRow("certificate folder missing")
        << QStringLiteral("missing/cert.pem") << QStringLiteral("key.pem")
        << QStringLiteral("missing/cert.pem") << false;
    QTest::newRow("key folder missing")
        << QStringLiteral("cert.pem") << QStringLiteral("missing/key.pem")
        << QStringLiteral("missing/key.pem") << true;
}

void TestTlsIdentity::generationFailsWhenAFileCannotBeWritten()
{
    QFETCH(QString, certName);
    QFETCH(QString, keyName);
    QFETCH(QString, unwritable);
    QFETCH(bool, certificateWritten);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString certPath = dir.filePath(certName);
    const QString keyPath = dir.filePath(keyName);
    try {
        generateTlsIdentity(certPath, keyPath);
        QFAIL("generation did not fail");
    } catch (const TlsIdentityError& error) {
        const QString message = QString::fromStdString(error.what());
        // Compares the start only, up to the path; the text after it is left open.
        QVERIFY2(message.startsWith(QStringLiteral("cannot write ") + dir.filePath(unwritable)),
                 qPrintable(message));
    }
    QCOMPARE(QFileInfo::exists(certPath), certificateWritten);
    // The key must be absent in both rows, as its own write failed or was not reached.
    QVERIFY(!QFileInfo::exists(keyPath));
}

void TestTlsIdentity::loadedConfigurationServesTheCertificateOverTls()
{
    QSslConfiguration configuration;
    try {
        configuration = loadTlsConfiguration(_fresh.certPath, _fresh.keyPath);
    } catch (const std::exception& error) {
        QFAIL(error.what());
    }
    const QSslCertificate expected(_fresh.certPem, QSsl::Pem);
    QVERIFY(!expected.isNull());
    // The chain holds the certificate alone, without any issuer.
    QCOMPARE(configuration.localCertificateChain(), QList<QSslCertificate> {expected});
    QVERIFY(configuration.caCertificates().isEmpty());
    QCOMPARE(configuration.peerVerifyMode(), QSslSocket::VerifyNone);

    QSslServer server;
    server.setSslConfiguration(configuration);
    QStringList failures;
    // The errors are collected because a QVERIFY inside the lambda would return from the lambda,
    // not from the test.
    connect(&server, &QSslServer::errorOccurred, &server,
            [&](QSslSocket* socket, QAbstractSocket::SocketError) {
                failures << QStringLiteral("server: ") + socket->errorString();
            });
    // Port 0 lets the system pick a free port, which the client reads from serverPort() below.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    // The client offers a certificate of its own: had the server asked for one, it would have it.
    QSslConfiguration clientConfiguration = QSslConfiguration::defaultConfiguration();
    // The server's certificate is self-signed, so a verifying client would refuse it before the
    // checks below could run.
    clientConfiguration.setPeerVerifyMode(QSslSocket::VerifyNone);
    clientConfiguration.setLocalCertificate(QSslCertificate(_replaced.certPem, QSsl::Pem));
    clientConfiguration.setPrivateKey(QSslKey(_replaced.keyPem, QSsl::Rsa));
    // Without a usable key the client could not present its certificate, and the server's lack of
    // a peer certificate would prove nothing.
    QVERIFY(!clientConfiguration.privateKey().isNull());
    QSslSocket client;
    client.setSslConfiguration(clientConfiguration);
    connect(&client, &QSslSocket::errorOccurred, &client, [&](QAbstractSocket::SocketError) {
        failures << QStringLiteral("client: ") + client.errorString();
    });
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.serverPort());

    // Client and server share this thread, so the wait has to run the event loop for both. It
    // needs both ends ready, or an error, which ends it early instead of using up the timeout.
    QTRY_VERIFY_WITH_TIMEOUT(!failures.isEmpty()
                                 || (client.isEncrypted() && server.hasPendingConnections()),
                             handshakeTimeoutMs);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));
    QCOMPARE(client.peerCertificate(), expected);
    QCOMPARE(client.peerCertificateChain(), QList<QSslCertificate> {expected});

    // The server created this socket as its child. The pointer is declared after the server and so
    // deletes the socket first, which removes it from the server's children and avoids a second
    // delete.
    const std::unique_ptr<QSslSocket> accepted(
        qobject_cast<QSslSocket*>(server.nextPendingConnection()));
    QVERIFY(accepted);
    QVERIFY(accepted->isEncrypted());
    // The client had a certificate to give, so null means the server did not request it.
    QVERIFY(accepted->peerCertificate().isNull());
    client.abort();
}

void TestTlsIdentity::loadingRejectsUnusableFilesAndLeavesThemAlone_data()
{
    QTest::addColumn<QByteArray>("certPem");
    QTest::addColumn<QByteArray>("keyPem");
    // Names the file to delete after both are written; empty keeps both.
    QTest::addColumn<QString>("missing");
    // "{dir}" stands for the folder holding the two files.
    QTest::addColumn<QString>("message");

    const QByteArray cert = _fresh.certPem;
    const QByteArray key = _fresh.keyPem;
    const QString none;
    const QString unusableCertificate = QStringLiteral("cert.pem is not a usable certificate");
    const QString unusableKey = QStringLiteral("key.pem is not a usable RSA private key");

    QTest::newRow("cert.pem missing") << cert << key << QStringLiteral("cert.pem")
                                      << QStringLiteral("cannot read {dir}/cert.pem: ");
    QTest::newRow("key.pem missing") << cert << key << QStringLiteral("key.pem")
                                     << QStringLiteral("cannot read {dir}/key.pem: ");
    QTest::newRow("cert.pem garbage")
        << QByteArray("not a certificate\n") << key << none << unusableCertificate;
    // Half the text still has the opening marker but neither the end marker nor the whole body.
    QTest::newRow("cert.pem cut short")
        << cert.left(cert.size() / 2) << key << none << unusableCertificate;
    QTest::newRow("key.pem garbage") << cert << QByteArray("not a key\n") << none << unusableKey;
    QTest::newRow("key.pem protected by a passphrase")
        << cert << passwordProtected(key) << none << unusableKey;
    // Each file is valid by itself, so only a comparison of the two keys can reject this row.
    QTest::newRow("key.pem of another pair")
        << cert << _replaced.keyPem << none << QStringLiteral("key.pem does not match cert.pem");
}

void TestTlsIdentity::loadingRejectsUnusableFilesAndLeavesThemAlone()
{
    QFETCH(QByteArray, certPem);
    QFETCH(QByteArray, keyPem);
    QFETCH(QString, missing);
    QFETCH(QString, message);
    // Guards the passphrase-protected key, which the table makes with OpenSSL.
    QVERIFY(!keyPem.isEmpty());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    QVERIFY(writeAll(certPath, certPem));
    QVERIFY(writeAll(keyPath, keyPem));
    // Both files are written first and one is then removed, so the rows share the same setup.
    QVERIFY(missing.isEmpty() || QFile::remove(dir.filePath(missing)));

    // Any write would move the modification time away from this day in the past.
    const QDateTime past(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC);
    QDir folder(dir.path());
    // Listed after the removal, so loading that created the missing file would change the list
    // compared at the end.
    const QStringList files = folder.entryList(QDir::Files);
    for (const QString& name : files) {
        QFile file(folder.filePath(name));
        // setFileTime needs an open file. Read-only is enough and leaves the content alone.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.setFileTime(past, QFileDevice::FileModificationTime));
    }

    try {
        loadTlsConfiguration(certPath, keyPath);
        QFAIL("loading did not fail");
    } catch (const TlsIdentityError& error) {
        const QString text = QString::fromStdString(error.what());
        // Works on a copy because replace() changes the string in place.
        const QString expected = QString(message).replace(QStringLiteral("{dir}"), dir.path());
        QVERIFY2(text.startsWith(expected), qPrintable(text));
    }

    QCOMPARE(folder.entryList(QDir::Files), files);
    for (const QString& name : files) {
        const QString path = folder.filePath(name);
        // Content and time are both checked: rewriting the same bytes would pass the first
        // comparison but not the second.
        QCOMPARE(readAll(path), name == QStringLiteral("cert.pem") ? certPem : keyPem);
        // QDateTime compares instants, so the local time from lastModified() can equal the UTC
        // value.
        QCOMPARE(QFileInfo(path).lastModified(), past);
    }
}

// Runs the tests with a QCoreApplication, which supplies the event loop the sockets need without
// requiring a display.
QTEST_GUILESS_MAIN(TestTlsIdentity)
#include "test_tls_identity.moc"
