/*
 * Checks how a pairing service obtains, keeps and reloads its identity, token and settings across
 * starts. Most tests prepare a fake secure store, a fallback file or an INI file, call start(),
 * and inspect both the service and what was stored; calling start() again on the same fixture
 * plays the next launch. The central rule is that a token phones may already hold is not silently
 * replaced: a locked or emptied keyring leaves the service without a token until it is unlocked or
 * a replacement is requested. Two final tests use a real Secret Service and are skipped where none
 * is running.
 */
#include "services/log_service.h"
#include "services/pairing_service.h"
#include "support/pairing_fixture.h"
#include "support/test_keyring.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <sys/stat.h>

using namespace tessaril;
using namespace tessaril::test;

namespace {

using Fixture = PairingFixture;

// Accepts only the lowercase form without braces. The third group must start with 4, the version,
// and the fourth with 8, 9, a or b, the variant, so a UUID of another version is rejected.
bool isUuidV4(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return pattern.match(text).hasMatch();
}

int fileMode(const QString& path)
{
    // Zeroed at the start, so a path that does not exist yields mode 0, which cannot pass for
    // 0600.
    struct stat info
    {
    };
    ::stat(QFile::encodeName(path).constData(), &info);
    // The mask drops the file type bits: a regular file with mode 0100600 comes back as 0600.
    return static_cast<int>(info.st_mode & 0777);
}

int warningsMentioning(const QString& text)
{
    int count = 0;
    // Each entry adds 1 or 0, because the whole condition is evaluated before the addition.
    for (const LogEntry& entry : LogService::instance().entries())
        count += entry.level == LogLevel::warn && entry.message.contains(text);
    return count;
}

} // namespace

class TestPairingService : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() before each test function and each data row. The log service is shared
    // by the whole process, so without clearing it, warnings from earlier tests would be counted
    // too.
    void init() { LogService::instance().clear(); }

    void emptyStoreGetsIdentityAndDefaults()
    {
        Fixture fixture;
        PairingService* service = &fixture.start();
        QVERIFY(isUuidV4(service->deviceId()));
        QVERIFY(isUuidV4(service->token()));
        QVERIFY(service->deviceId() != service->token());
        QCOMPARE(service->deviceName(), QStringLiteral("Tessaril Device"));
        QCOMPARE(service->port(), 7777);
        QCOMPARE(service->downloadPath(), QString());
        QCOMPARE(service->maxFileSizeMB(), 1024);
        // The token never lands in the preferences file.
        QVERIFY(!readFile(fixture.iniPath()).contains(service->token().toUtf8()));
    }

    void secondInitChangesNothing()
    {
        Fixture fixture;
        PairingService* first = &fixture.start();
        // The values are copied here, so the comparisons after the second start do not depend on
        // the first service.
        const QString id = first->deviceId();
        const QString token = first->token();
        first->setDeviceName(QStringLiteral("Studio"));
        PairingService* second = &fixture.start();
        QCOMPARE(second->deviceId(), id);
        QCOMPARE(second->token(), token);
        QCOMPARE(second->deviceName(), QStringLiteral("Studio"));
    }

    // An empty device_id counts as having no identity. The service then makes a new identifier and
    // token together, and the leftover auth_token is removed from the preferences instead of being
    // adopted for the new identity.
    void emptyIdentifierMeansNewIdentity()
    {
        Fixture fixture;
        const QString oldToken = fixture.start().token();
        fixture.preset(QStringLiteral("device_id"), QString());
        fixture.preset(QStringLiteral("auth_token"), QStringLiteral("stale"));
        PairingService* service = &fixture.start();
        QVERIFY(isUuidV4(service->deviceId()));
        QVERIFY(isUuidV4(service->token()));
        QVERIFY(service->token() != oldToken);
        QVERIFY(!fixture.stored(QStringLiteral("auth_token")).isValid());
    }

    void emptyNameGetsTheDefault()
    {
        Fixture fixture;
        fixture.start();
        fixture.preset(QStringLiteral("device_name"), QString());
        QCOMPARE(fixture.start().deviceName(), QStringLiteral("Tessaril Device"));
    }

    // With a known device_id, an auth_token in the preferences is the token to keep. It moves to
    // the secure store, its preferences entry is deleted, and the next start reads it from the new
    // place.
    void tokenInPreferencesIsTakenOver()
    {
        Fixture fixture;
        fixture.preset(QStringLiteral("device_id"), QStringLiteral("desk-1"));
        fixture.preset(QStringLiteral("auth_token"), QStringLiteral("phones-know-this"));
        PairingService* service = &fixture.start();
        QCOMPARE(service->deviceId(), QStringLiteral("desk-1"));
        QCOMPARE(service->token(), QStringLiteral("phones-know-this"));
        QVERIFY(!fixture.stored(QStringLiteral("auth_token")).isValid());
        QCOMPARE(fixture.secure.secrets.values(), QStringList {QStringLiteral("phones-know-this")});
        QCOMPARE(fixture.start().token(), QStringLiteral("phones-know-this"));
    }

    // Setters neither check ranges nor trim text: port 0, a size of -5, a relative folder and
    // surrounding spaces all come back unchanged after a reload. Any validation therefore has to
    // happen before a setter is called.
    void settersStoreExactlyWhatTheyAreGiven()
    {
        Fixture fixture;
        PairingService* service = &fixture.start();
        service->setPort(0);
        service->setMaxFileSizeMB(-5);
        service->setDownloadPath(QStringLiteral("relative/folder"));
        service->setDeviceName(QStringLiteral("  Spaced  "));
        PairingService* reloaded = &fixture.start();
        QCOMPARE(reloaded->port(), 0);
        QCOMPARE(reloaded->maxFileSizeMB(), -5);
        QCOMPARE(reloaded->downloadPath(), QStringLiteral("relative/folder"));
        QCOMPARE(reloaded->deviceName(), QStringLiteral("  Spaced  "));
    }

    void unreachableSecureStoreKeepsTokenInPrivateFile()
    {
        Fixture fixture;
        // Set before the first start, so the new token has to go to the fallback from the
        // beginning.
        fixture.secure.unavailable = true;
        PairingService* service = &fixture.start();
        QVERIFY(isUuidV4(service->token()));
        QCOMPARE(warningsMentioning(QStringLiteral("Secure credential store unavailable")), 1);

        // The fallback names the file after the same key the secure store uses, "access-token-"
        // plus the device identifier.
        const QString file
            = fixture.fallback.filePath(QStringLiteral("access-token-") + service->deviceId());
        QCOMPARE(readFile(file), service->token().toUtf8());
        // Only the owner may read or write the file, since it holds the token as plain text.
        QCOMPARE(fileMode(file), 0600);
        QVERIFY(!readFile(fixture.iniPath()).contains(service->token().toUtf8()));

        // The next start finds the same token; once the secure store is back it moves there.
        const QString token = service->token();
        QCOMPARE(fixture.start().token(), token);
        fixture.secure.unavailable = false;
        QCOMPARE(fixture.start().token(), token);
        // The move leaves a single copy: one secret in the store, and the file is deleted.
        QCOMPARE(fixture.secure.secrets.values(), QStringList {token});
        QVERIFY(!QFile::exists(file));
    }

    // Settings that can be neither read nor written are left as they are: no identity is made,
    // so nothing goes into the keyring either, and every write is refused.
    void unusablePreferencesMakeNoIdentity()
    {
        Fixture fixture;
        // Creating a folder at the INI file's own path makes the settings impossible to read or
        // write as a file.
        QDir().mkpath(fixture.iniPath());
        PairingService* service = &fixture.start();
        QCOMPARE(service->settingsUnavailable(),
                 std::optional(fixture.iniPath() + QStringLiteral(" is a folder")));
        QVERIFY(service->token().isEmpty());
        QVERIFY(service->deviceId().isEmpty());
        QCOMPARE(fixture.secure.writes, 0);
        QVERIFY_THROWS_EXCEPTION(SettingsUnavailable,
                                 service->setDeviceName(QStringLiteral("Studio")));
        QVERIFY(QFileInfo(fixture.iniPath()).isDir());
    }

    // A locked keyring cannot say whether it holds the token, so it is never a reason to make
    // one: the token is read once the keyring is unlocked, and a first identity made only then.
    void lockedKeyringNeverGetsANewToken_data()
    {
        QTest::addColumn<bool>("paired");
        QTest::newRow("identity made earlier") << true;
        QTest::newRow("first start") << false;
    }
    void lockedKeyringNeverGetsANewToken()
    {
        QFETCH(bool, paired);
        Fixture fixture;
        if (paired) {
            fixture.preset(QStringLiteral("device_id"), QStringLiteral("desk-1"));
            fixture.secure.secrets.insert(QStringLiteral("access-token-desk-1"),
                                          QStringLiteral("phones-know-this"));
        }
        // Locked before the start, so the service meets the locked keyring on its first attempt to
        // read the token.
        fixture.secure.locked = true;
        PairingService* service = &fixture.start();
        QVERIFY(service->token().isEmpty());
        QVERIFY(service->tokenUnavailable());
        QCOMPARE(service->tokenUnavailable()->kind, PairingService::TokenUnavailable::Kind::locked);
        QCOMPARE(service->tokenUnavailable()->reason, QStringLiteral("the keyring is locked"));
        // An identifier without its token would be an identity no phone can ever reach.
        QCOMPARE(service->deviceId(), paired ? QStringLiteral("desk-1") : QString());
        // While the keyring stays locked, loadToken() reports false and writes nothing. The single
        // unlock request is the total for the start and this call together.
        QVERIFY(!await(service->loadToken()));
        QCOMPARE(fixture.secure.writes, 0);
        QCOMPARE(fixture.secure.unlockRequests, 1);

        fixture.secure.locked = false;
        // Calling loadToken() again on the same service is enough once the keyring is open; no
        // restart is needed. With an earlier identity it only reads, so the write count stays 0.
        // On a first start it now makes the identifier and the token.
        QVERIFY(await(service->loadToken()));
        QVERIFY(!service->tokenUnavailable());
        if (paired) {
            QCOMPARE(service->token(), QStringLiteral("phones-know-this"));
            QCOMPARE(fixture.secure.writes, 0);
        } else {
            QVERIFY(isUuidV4(service->deviceId()));
            QVERIFY(isUuidV4(service->token()));
            // Comparing the whole hash proves there is exactly one entry, stored under the new
            // identifier. The extra parentheses keep the commas inside the braces from splitting
            // the macro's arguments.
            QCOMPARE(
                fixture.secure.secrets,
                (QHash<QString, QString> {
                    {QStringLiteral("access-token-") + service->deviceId(), service->token()}}));
        }
    }

    // A token kept outside the keyring needs no unlocking, and is still what phones hold.
    void tokenKeptOutsideTheKeyringServesWhileItIsLocked_data()
    {
        QTest::addColumn<bool>("inFile");
        QTest::newRow("in the file kept when there was no keyring") << true;
        QTest::newRow("in the preferences") << false;
    }
    void tokenKeptOutsideTheKeyringServesWhileItIsLocked()
    {
        QFETCH(bool, inFile);
        Fixture fixture;
        fixture.preset(QStringLiteral("device_id"), QStringLiteral("desk-1"));
        // Written under the key the service will look up for desk-1, as if an earlier run without
        // a keyring had left it there.
        if (inFile)
            await(fixture.fallback.write(QStringLiteral("access-token-desk-1"),
                                         QStringLiteral("phones-know-this")));
        else
            fixture.preset(QStringLiteral("auth_token"), QStringLiteral("phones-know-this"));
        fixture.secure.locked = true;
        PairingService* service = &fixture.start();
        QCOMPARE(service->token(), QStringLiteral("phones-know-this"));
        QVERIFY(!service->tokenUnavailable());
        // Finding the token elsewhere must not bother the user with an unlock prompt.
        QCOMPARE(fixture.secure.unlockRequests, 0);
    }

    // A keyring that answers without this desktop's token (reset, or the entry deleted): the
    // token is gone for good, and a new one is made only when the user asks.
    void missingTokenIsReplacedOnlyWhenAsked_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("nothing in the keyring") << QVariant();
        // An empty string stored under the right key is treated like no entry at all, so the
        // service does not run with an empty token.
        QTest::newRow("an empty token in the keyring") << QVariant(QString());
    }
    void missingTokenIsReplacedOnlyWhenAsked()
    {
        QFETCH(QVariant, stored);
        Fixture fixture;
        fixture.preset(QStringLiteral("device_id"), QStringLiteral("desk-1"));
        if (stored.isValid())
            fixture.secure.secrets.insert(QStringLiteral("access-token-desk-1"), stored.toString());
        PairingService* service = &fixture.start();
        QVERIFY(service->token().isEmpty());
        QCOMPARE(service->tokenUnavailable()->kind,
                 PairingService::TokenUnavailable::Kind::missing);
        // Starting again does not create a token either, and the write count of 0 covers both
        // starts.
        QVERIFY(fixture.start().token().isEmpty());
        QCOMPARE(fixture.secure.writes, 0);

        service = &fixture.start();
        // Only this explicit request makes a new token, with exactly one write to the keyring. The
        // device identifier stays desk-1, so the desktop remains the same device with a different
        // token.
        await(service->replaceMissingToken());
        QVERIFY(isUuidV4(service->token()));
        QCOMPARE(fixture.secure.writes, 1);
        QCOMPARE(fixture.start().token(), service->token());
        QCOMPARE(fixture.start().deviceId(), QStringLiteral("desk-1"));
    }

    void realKeychainRoundTrip()
    {
        auto* bus = QDBusConnection::sessionBus().interface();
        // The interface pointer is null when there is no session bus connection, so it is tested
        // before use. A missing service skips the test rather than failing it.
        if (!bus || !bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")))
            QSKIP("no Secret Service on the session bus; scripts/test provides one");
        KeychainSecureStore keychain(QStringLiteral("Tessaril tests"));
        // The process id keeps runs going on at the same time from touching each other's entry.
        const QString key
            = QStringLiteral("round-trip-") + QString::number(QCoreApplication::applicationPid());
        // A missing key reads as nullopt rather than an error, both before the write and after the
        // removal.
        QCOMPARE(await(keychain.read(key)), std::nullopt);
        await(keychain.write(key, QStringLiteral("s3cret")));
        QCOMPARE(await(keychain.read(key)), std::optional<QString>(QStringLiteral("s3cret")));
        await(keychain.remove(key));
        QCOMPARE(await(keychain.read(key)), std::nullopt);
    }

    // A locked collection answers a lookup as if the secret were not there (its prompt cannot
    // be shown, or is dismissed). The store says it is locked instead, and reads the secret
    // again once the keyring is unlocked.
    void realKeychainSaysWhenItIsLocked()
    {
        if (!TestKeyring::isAvailable())
            QSKIP("no Secret Service on the session bus; scripts/test provides one");
        TestKeyring keyring;
        KeychainSecureStore keychain(QStringLiteral("Tessaril tests"));
        const QString key
            = QStringLiteral("locked-") + QString::number(QCoreApplication::applicationPid());
        // Stored while the keyring is still open, so the failed read below can only come from the
        // lock, not from a missing entry.
        await(keychain.write(key, QStringLiteral("s3cret")));
        {
            LockedKeyring locked(keyring);
            // Confirms that the lock took effect; otherwise the two checks below would say nothing
            // about a locked keyring.
            QVERIFY(locked.isLocked());
            QVERIFY_THROWS_EXCEPTION(SecureStoreLocked, await(keychain.read(key)));
            // A write is refused in the same way. The read after unlocking still returns "s3cret",
            // which shows that "other" was not stored.
            QVERIFY_THROWS_EXCEPTION(SecureStoreLocked,
                                     await(keychain.write(key, QStringLiteral("other"))));
            QVERIFY(keyring.unlock());
        }
        QCOMPARE(await(keychain.read(key)), std::optional<QString>(QStringLiteral("s3cret")));
        await(keychain.remove(key));
    }
};

// No display is needed here either, as a QCoreApplication is enough for these tests.
QTEST_GUILESS_MAIN(TestPairingService)
#include "test_pairing_service.moc"
