#pragma once

// What the HTTPS server tests share: the tests' TLS identity as the HTTPS layer takes it; the
// client, curl and the waits come from the test support.

#include "support/curl.h"
#include "support/https_client.h"
#include "support/test_identity.h"
#include "support/wait.h"

#include <QSslConfiguration>
#include <QSslKey>

namespace tessaril::test {

inline QSslConfiguration serverTlsConfiguration()
{
    static const QSslConfiguration configuration = [] {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(testCertificate());
        QFile key(testIdentityFolder().file(QStringLiteral("key.pem")));
        if (key.open(QIODevice::ReadOnly))
            tls.setPrivateKey(QSslKey(&key, QSsl::Rsa, QSsl::Pem));
        return tls;
    }();
    return configuration;
}

} // namespace tessaril::test
