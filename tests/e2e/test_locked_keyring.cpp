// The real program on a desktop whose keyring is still locked when it starts (autologin, an
// autostart before the keyring is unlocked): it waits for the keyring rather than make a new
// token, and starts its server by itself, with the token the phones hold, once it is unlocked.

#include "platform/secure_store.h"
#include "support/coro.h"
#include "support/https_client.h"
#include "support/program.h"
#include "support/test_keyring.h"

#include <QSettings>
#include <QTest>

using namespace tessaril;
using namespace tessaril::test;

namespace {

int ping(quint16 port, const QString& token)
{
    HttpsClient client(port);
    return client.request("GET", "/ping", {{"Authorization", "Bearer " + token.toUtf8()}}).status;
}

} // namespace

class TestLockedKeyring : public QObject
{
    Q_OBJECT

private slots:
    void serverStartsOnceTheKeyringIsUnlocked()
    {
        if (!TestKeyring::isAvailable())
            QSKIP("no Secret Service on the session bus; scripts/test provides one");
        TestKeyring keyring;
        Program program;
        const auto port = freePortRange(10);
        QVERIFY(port);
        QVERIFY(program.presetSettings({{QStringLiteral("server_port"), *port}}));

        // A first start makes the identity and keeps its token in the keyring.
        QVERIFY(program.start());
        QVERIFY2(program.waitForLog("HTTPS server listening"), program.log().constData());
        QCOMPARE(program.stop(), 0);
        const auto stored = [&](const QString& key) {
            return QSettings(program.settingsPath(), QSettings::NativeFormat).value(key).toString();
        };
        const QString deviceId = stored(QStringLiteral("device_id"));
        QCOMPARE(deviceId.size(), 36);
        KeychainSecureStore keychain(QStringLiteral("Tessaril"));
        const QString key = QStringLiteral("access-token-") + deviceId;
        const std::optional<QString> token = await(keychain.read(key));
        QVERIFY(token && token->size() == 36);

        LockedKeyring locked(keyring);
        QVERIFY(locked.isLocked());
        QVERIFY(program.start());
        QVERIFY2(program.waitForLog("Failed to start server: access token not available: the "
                                    "keyring is locked"),
                 program.log().constData());
        // Start-up goes on past the server (the tray comes after it), and nobody answers on the
        // port.
        QVERIFY2(program.waitForLog("No system tray available"), program.log().constData());
        QCOMPARE(program.log().count("HTTPS server listening"), 1);
        QVERIFY(!HttpsClient(*port).connect(1000));

        QVERIFY(keyring.unlock());
        QVERIFY2(QTest::qWaitFor([&] { return program.log().count("HTTPS server listening") == 2; },
                                 15000),
                 program.log().constData());
        QCOMPARE(ping(*port, *token), 200);
        QCOMPARE(await(keychain.read(key)), token);
        QCOMPARE(stored(QStringLiteral("device_id")), deviceId);
        QCOMPARE(program.stop(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLockedKeyring)
#include "test_locked_keyring.moc"
