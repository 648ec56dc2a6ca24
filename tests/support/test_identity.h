#pragma once

#include "services/tls_identity.h"
#include "support/temp_folder.h"

#include <QFile>
#include <QSslCertificate>

namespace tessaril::test {

// The folder holding the tests' TLS identity, cert.pem and key.pem: made once per test program,
// so that not every test pays for an RSA key.
inline const TempDataFolder& testIdentityFolder()
{
    static const TempDataFolder shared;
    static const bool made = [] {
        generateTlsIdentity(shared.file(QStringLiteral("cert.pem")),
                            shared.file(QStringLiteral("key.pem")));
        return true;
    }();
    Q_UNUSED(made);
    return shared;
}

// Puts the tests' TLS identity into `folder`, where the server looks for its own.
inline void installTestIdentity(const TempDataFolder& folder)
{
    for (const char* name : {"cert.pem", "key.pem"})
        QFile::copy(testIdentityFolder().file(QString::fromLatin1(name)),
                    folder.file(QString::fromLatin1(name)));
}

// The certificate of the tests' TLS identity, for a client that trusts the server by it.
inline QSslCertificate testCertificate()
{
    return QSslCertificate::fromPath(testIdentityFolder().file(QStringLiteral("cert.pem")))
        .value(0);
}

} // namespace tessaril::test
