#pragma once

#include "services/tls_identity.h"
#include "support/temp_folder.h"

namespace tessaril::test {

// Puts a TLS identity into `folder`: one made per test program and copied, so that not every
// test pays for an RSA key.
inline void installTestIdentity(const TempDataFolder& folder)
{
    static const TempDataFolder shared;
    static const bool made = [] {
        generateTlsIdentity(shared.file(QStringLiteral("cert.pem")),
                            shared.file(QStringLiteral("key.pem")));
        return true;
    }();
    Q_UNUSED(made);
    for (const char* name : {"cert.pem", "key.pem"})
        QFile::copy(shared.file(QString::fromLatin1(name)), folder.file(QString::fromLatin1(name)));
}

} // namespace tessaril::test
