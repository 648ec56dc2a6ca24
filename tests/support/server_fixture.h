#pragma once

#include "services/server_service.h"
#include "support/https_client.h"
#include "support/pairing_fixture.h"
#include "support/test_identity.h"

#include <QRegularExpression>

namespace tessaril::test {

// A started pairing service and a receiving server over a real TLS identity in a temporary
// folder, with its own log and a fixed clock.
struct ServerFixture : PairingFixture
{
    PairingService& pairing {start()};
    FakeClock clock;
    LogService log {&clock};
    // The uploads in progress and failed, as the window would show them.
    IncomingTransfers incoming {clock};
    ServerService server {
        pairing.settings(), pairing.tokens(), pairing.registry(), log, folder, clock, &incoming};

    // Without `withIdentity` the server makes its own identity at its first start.
    explicit ServerFixture(bool withIdentity = true)
    {
        pairing.setPort(0);
        server.bindAddress = QHostAddress::LocalHost;
        if (withIdentity)
            installTestIdentity(folder);
    }

    // Requests still in flight end before the server goes, as when the program quits.
    ~ServerFixture()
    {
        try {
            await(server.stop());
        } catch (const std::exception&) {
            // A test that left a handler hanging has failed already.
        }
    }

    quint16 port() const { return static_cast<quint16>(server.boundPort().value_or(0)); }
    QByteArray bearer() const { return "Bearer " + pairing.token().toUtf8(); }

    HttpReply get(const QByteArray& target,
                  const QList<std::pair<QByteArray, QByteArray>>& headers = {},
                  const QByteArray& method = "GET")
    {
        HttpsClient client(port());
        return client.request(method, target, headers);
    }

    // Every log line of `category`, with the elapsed milliseconds written as "(Nms)".
    QStringList lines(const QString& category) const
    {
        static const QRegularExpression elapsed(QStringLiteral("\\(\\d+ms\\)"));
        QStringList result;
        for (const LogEntry& entry : log.entries()) {
            if (entry.category == category)
                result << logLevelText(entry.level) + QLatin1Char(' ')
                        + QString(entry.message).replace(elapsed, QStringLiteral("(Nms)"));
        }
        return result;
    }
};

} // namespace tessaril::test
