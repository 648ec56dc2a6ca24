// The settings store on a real INI file: what written() waits for is in the file on the disk
// when it ends, however the changes and the writes come together; a write that fails is told to
// whoever waits for it, and what it held goes with the next write.

#include "platform/preferences_store.h"
#include "support/coro.h"
#include "support/pairing_fixture.h"
#include "support/wait.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace tessaril;
using namespace tessaril::test;
using namespace Qt::StringLiterals;

namespace {

using Steps = std::function<void(SettingsPreferencesStore&)>;

// A store opened on an INI file of its own folder.
struct Store
{
    QTemporaryDir folder;
    QString path = folder.filePath(u"settings.ini"_s);
    std::unique_ptr<SettingsPreferencesStore> store
        = std::make_unique<SettingsPreferencesStore>(path);

    Store() { store->open(); }

    QString onDisk(const QString& key) const
    {
        return PairingFixture::settingsFileHolds(path, key).toString();
    }
};

} // namespace

Q_DECLARE_METATYPE(Steps)

class TestPreferencesStore : public QObject
{
    Q_OBJECT

private slots:
    // Whatever comes between the changes and the end of the wait, the file holds them all.
    void writtenEndsWithTheChangesOnTheDisk_data()
    {
        QTest::addColumn<Steps>("between");
        QTest::newRow("nothing") << Steps([](SettingsPreferencesStore&) {});
        QTest::newRow("more changes, waited for together")
            << Steps([](SettingsPreferencesStore& store) {
                   store.setStringSoon(u"b"_s, u"2"_s);
                   await(store.written());
                   store.setStringSoon(u"c"_s, u"3"_s);
               });
        QTest::newRow("a write that waits for nothing")
            << Steps([](SettingsPreferencesStore& store) { store.setString(u"c"_s, u"3"_s); });
        QTest::newRow("a write that waits for nothing, once the other one is under way")
            << Steps([](SettingsPreferencesStore& store) {
                   QVERIFY(nextTurn());
                   store.setInteger(u"c"_s, 3);
               });
        QTest::newRow("a key removed") << Steps([](SettingsPreferencesStore& store) {
            store.setStringSoon(u"c"_s, u"3"_s);
            store.remove(u"a"_s);
        });
    }
    void writtenEndsWithTheChangesOnTheDisk()
    {
        QFETCH(Steps, between);
        Store fixture;
        SettingsPreferencesStore& store = *fixture.store;
        store.setStringSoon(u"a"_s, u"[{\"id\":\"a, b\"}]"_s);
        store.setStringSoon(u"b"_s, u"2"_s);
        // Started here; it waits on its own while the steps run.
        QCoro::Task<void> waiting = store.written();
        between(store);
        await(std::move(waiting));
        await(store.written());
        const bool removed = QByteArray(QTest::currentDataTag()) == "a key removed";
        QCOMPARE(fixture.onDisk(u"a"_s), removed ? QString() : u"[{\"id\":\"a, b\"}]"_s);
        QCOMPARE(fixture.onDisk(u"b"_s), u"2"_s);
        if (QByteArray(QTest::currentDataTag()) != "nothing")
            QCOMPARE(fixture.onDisk(u"c"_s), u"3"_s);
        QCOMPARE(store.string(u"b"_s).value_or(QString()), u"2"_s);
    }

    // A write the file cannot take is told to whoever waits for it; what it held is written
    // with the next one, once it can be.
    void aFailedWriteIsToldAndTriedAgain()
    {
        Store fixture;
        SettingsPreferencesStore& store = *fixture.store;
        store.setString(u"kept"_s, u"1"_s);
        // A folder where the file was: QSettings can neither read nor replace it.
        QVERIFY(QFile::remove(fixture.path));
        QVERIFY(QDir().mkdir(fixture.path));
        store.setStringSoon(u"a"_s, u"1"_s);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(store.written()));
        try {
            await(store.written());
            QFAIL("the second wait ended as if written");
        } catch (const std::runtime_error& failure) {
            QCOMPARE(QString::fromUtf8(failure.what()),
                     u"cannot access the settings file "_s + fixture.path);
        }
        QCOMPARE(store.string(u"a"_s).value_or(QString()), u"1"_s);

        QVERIFY(QDir().rmdir(fixture.path));
        store.setString(u"b"_s, u"2"_s);
        QCOMPARE(fixture.onDisk(u"a"_s), u"1"_s);
        QCOMPARE(fixture.onDisk(u"b"_s), u"2"_s);
    }

    // The write under way, and the changes still waiting for theirs, reach the file when the
    // store closes; whoever waited is let go.
    void closingWritesWhatIsLeft()
    {
        Store fixture;
        fixture.store->setStringSoon(u"a"_s, u"1"_s);
        QCoro::Task<void> waiting = fixture.store->written();
        QVERIFY(nextTurn());
        fixture.store->setStringSoon(u"b"_s, u"2"_s);
        fixture.store.reset();
        QCOMPARE(fixture.onDisk(u"a"_s), u"1"_s);
        QCOMPARE(fixture.onDisk(u"b"_s), u"2"_s);
        QVERIFY_THROWS_EXCEPTION(ObjectGone, await(std::move(waiting)));
    }
};

QTEST_GUILESS_MAIN(TestPreferencesStore)
#include "test_preferences_store.moc"
