// Settings files that went wrong before the program started: cut short or filled with noise by
// a full disk or a careless hand, empty, a folder in their place, on a read-only disk. The
// program starts every time and no later write crashes it. A file it cannot parse is kept whole
// next to where it was and the program starts afresh; a file it cannot read or write is never
// replaced, and the server stays off while the banner says why.

#include "support/screen_fixture.h"
#include "support/shell_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

using namespace tessaril;
using namespace tessaril::test;

namespace {

// This id is planted in every settings file the test writes that gets as far as an id. A running
// program that reports another one has taken nothing over from that file.
const QString earlierDeviceId = QStringLiteral("0b0f8a52-6c1e-4d7b-9b53-1f2a3c4d5e6f");
// Must match the id inside the paired_devices text below. Only the rows that write
// earlierSettings() hold this phone; after a damaged or empty file nothing is stored under it.
const QString phoneId = QStringLiteral("phone-1");

// The settings an earlier run left, with a name of their own and one phone.
QByteArray earlierSettings(const QString& scratch)
{
    const QString path = scratch + QStringLiteral("/earlier.ini");
    {
        // QSettings writes its changes out in its destructor at the latest, so this block has to
        // end before readFile() runs; read earlier, the file could still be missing or lack keys.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(QStringLiteral("device_id"), earlierDeviceId);
        settings.setValue(QStringLiteral("device_name"), QStringLiteral("Desk"));
        settings.setValue(QStringLiteral("server_port"), 0);
        settings.setValue(QStringLiteral("paired_devices"),
                          QStringLiteral("[{\"id\":\"phone-1\",\"deviceName\":\"Jane's phone\","
                                         "\"port\":0,\"lastKnownIP\":null,\"lastSeen\":null}]"));
    }
    QByteArray content = readFile(path);
    QFile::remove(path);
    return content;
}

// A small tmpfs of the test's own at `path`, which the test fills and then makes read-only. It
// is unmounted when it goes, also when the test fails. Mounting needs root or CAP_SYS_ADMIN.
class ReadOnlyDisk
{
public:
    explicit ReadOnlyDisk(const QString& path)
        : _path(QFile::encodeName(path))
    {
        // A mount needs an existing folder to sit on. Whatever that folder held is hidden while
        // the mount lasts, so files for the test are written only afterwards.
        QDir().mkpath(path);
        _mounted = ::mount("tmpfs", _path.constData(), "tmpfs", 0, "size=1m,mode=0755") == 0;
        // errno is read straight after the failed mount, before another call can overwrite it.
        if (!_mounted)
            _error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~ReadOnlyDisk()
    {
        // Without the check, a refused mount would lead to detaching something this object never
        // mounted. MNT_DETACH takes the disk out of the tree even while a file on it is still
        // open, where a plain unmount would fail as busy.
        if (_mounted)
            ::umount2(_path.constData(), MNT_DETACH);
    }
    // A copy would unmount the same path a second time.
    ReadOnlyDisk(const ReadOnlyDisk&) = delete;
    ReadOnlyDisk& operator=(const ReadOnlyDisk&) = delete;

    bool isMounted() const { return _mounted; }
    QString error() const { return _error; }
    // Changes the flags of the existing mount, so the files already on it stay. The kernel refuses
    // this while a file there is open for writing, hence the result the caller must check.
    bool makeReadOnly()
    {
        return ::mount("tmpfs", _path.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QByteArray _path;
    bool _mounted = false;
    QString _error;
};

// The copies of a damaged settings file kept next to it.
QStringList keptCopies(const QString& settingsFile)
{
    const QFileInfo info(settingsFile);
    QStringList copies;
    // The name is matched as a wildcard pattern: for settings.ini it finds settings.ini.damaged-
    // followed by anything. Folders are left out, and a missing parent folder gives an empty list.
    for (const QString& name :
         info.dir().entryList({info.fileName() + QStringLiteral(".damaged-*")}, QDir::Files))
        copies << info.dir().filePath(name);
    return copies;
}

} // namespace

class TestSettingsFaults : public QObject
{
    Q_OBJECT

private slots:
    void settingsFileGoneWrong_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QByteArray>("content");
        const QByteArray head = "[General]\ndevice_id=" + earlierDeviceId.toUtf8() + "\n";
        QTest::newRow("cut in its section header") << "damaged" << QByteArray("[General");
        QTest::newRow("cut in a key") << "damaged" << head + "device_na";
        QTest::newRow("zeros after a full disk") << "damaged" << head + QByteArray(64, '\0');
        QTest::newRow("binary noise")
            << "damaged" << QByteArray("\x00\x01[General\xff\nport=\x00\x02\n\n=\n[[[", 24);
        QTest::newRow("empty") << "empty" << QByteArray();
        QTest::newRow("a folder in its place") << "folder" << QByteArray();
        QTest::newRow("on a read-only file system") << "read-only" << QByteArray();
        QTest::newRow("without permission to read it") << "no permission" << QByteArray();
    }
    // Each case is followed by a save, a rename and a delete, as the settings screen and the
    // sidebar make them.
    void settingsFileGoneWrong()
    {
        QFETCH(QString, fault);
        QFETCH(QByteArray, content);
        ShellFixture fixture;
        std::optional<ReadOnlyDisk> disk;
        if (fault == QLatin1String("damaged") || fault == QLatin1String("empty")) {
            writeFile(fixture.iniPath(), content);
            // QSettings keeps the files it parsed in this process and takes one of the same size
            // and modification time for unchanged: the fixture's own settings, written a moment
            // ago, must not pass for the damaged file (binary noise is as long as they are).
            QFile written(fixture.iniPath());
            QVERIFY(written.open(QIODevice::ReadWrite));
            QVERIFY(written.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60),
                                        QFileDevice::FileModificationTime));
        } else if (fault == QLatin1String("folder")) {
            QVERIFY(QFile::remove(fixture.iniPath()));
            QVERIFY(QDir().mkpath(fixture.iniPath()));
        } else if (fault == QLatin1String("read-only")) {
            disk.emplace(fixture.folder.file(QStringLiteral("config")));
            if (!disk->isMounted())
                QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs (") + disk->error()
                                 + QStringLiteral("); this case needs root or CAP_SYS_ADMIN")));
            fixture.settingsFile = fixture.folder.file(QStringLiteral("config/settings.ini"));
            writeFile(fixture.iniPath(), earlierSettings(fixture.folder.path()));
            QVERIFY(disk->makeReadOnly());
        } else {
            if (::geteuid() == 0)
                QSKIP("root reads any file; the folder and read-only cases bind root too");
            writeFile(fixture.iniPath(), earlierSettings(fixture.folder.path()));
            QVERIFY(QFile::setPermissions(fixture.iniPath(), QFileDevice::Permissions()));
        }
        const bool unusable = fault != QLatin1String("damaged") && fault != QLatin1String("empty");
        const QByteArray before = readFile(fixture.iniPath());

        DesktopShell& shell = fixture.start();
        QVERIFY(shell.isInitialized());
        QWidget* layout = fixture.showLayout();
        QVERIFY(layout);
        const QStringList copies = keptCopies(fixture.iniPath());
        const QString notice = QStringLiteral("settings_notice");
        if (unusable) {
            QVERIFY(!shell.serverService().isRunning());
            const QStringList serverLines = fixture.messages(QStringLiteral("server"));
            QCOMPARE(serverLines.size(), 1);
            QVERIFY2(serverLines.first().startsWith(
                         QStringLiteral("Failed to start server: cannot read settings: ")
                         + fixture.iniPath()),
                     qPrintable(serverLines.first()));
            const QString why = serverLines.first().section(QStringLiteral(": "), 2, -1);
            QCOMPARE(textOf(layout, QStringLiteral("error_banner_text")),
                     QStringLiteral("Tessaril cannot use its settings file, so it is not "
                                    "receiving files: ")
                         + why + QStringLiteral(". Fix the file, then start Tessaril again."));
            QVERIFY(copies.isEmpty());
            QVERIFY(shell.pairingService().token().isEmpty());
        } else {
            // Afresh, as on a first run: a new identity, and a server that phones can reach.
            QVERIFY2(shell.serverRunning(),
                     qPrintable(fixture.messages(QStringLiteral("server")).join(u'\n')));
            QVERIFY(!visible(layout, QStringLiteral("error_banner")));
            QVERIFY(shell.pairingService().deviceId() != earlierDeviceId);
            QCOMPARE(shell.pairingService().deviceId().size(), 36);
        }
        if (fault == QLatin1String("damaged")) {
            QCOMPARE(copies.size(), 1);
            QCOMPARE(readFile(copies.first()), content);
            static const QRegularExpression damagedCopy(
                QStringLiteral("\\.damaged-\\d{8}T\\d{6}Z$"));
            QVERIFY(damagedCopy.match(copies.first()).hasMatch());
            QVERIFY(fixture.messages(QStringLiteral("app"))
                        .contains(QStringLiteral("The settings file ") + fixture.iniPath()
                                  + QStringLiteral(" could not be read; it was kept as ")
                                  + copies.first()
                                  + QStringLiteral(" and Tessaril starts with new settings")));
            QCOMPARE(textOf(layout, QStringLiteral("settings_notice_text")),
                     QStringLiteral("Your settings file could not be read, so Tessaril started "
                                    "afresh and phones must pair again. The damaged file was "
                                    "kept as ")
                         + copies.first());
            QTest::mouseClick(button(layout, QStringLiteral("Dismiss")), Qt::LeftButton);
            QVERIFY(!visible(layout, notice));
            // A pairing rebuilds the layout; the dismissed notice stays away.
            emit shell.serverService().devicePaired(QStringLiteral("Phone"), false);
            QVERIFY(!visible(
                fixture.app->findChild<QWidget*>(QStringLiteral("desktop_shell_layout")), notice));
        } else {
            QVERIFY(copies.isEmpty());
            QVERIFY(!visible(layout, notice));
        }

        PairingService& pairing = shell.pairingService();
        const auto refused = [](const auto& write) {
            try {
                write();
            } catch (const std::runtime_error&) {
                return true;
            }
            return false;
        };
        QCOMPARE(refused([&] { pairing.setDeviceName(QStringLiteral("Studio")); }), unusable);
        QCOMPARE(refused([&] { pairing.renamePairedDevice(phoneId, QStringLiteral("Kitchen")); }),
                 unusable);
        QCOMPARE(refused([&] { pairing.removePairedDevice(phoneId); }), unusable);
        await(shell._quit(QStringLiteral("Quit from tray")));
        QCOMPARE(fixture.exitCode, std::optional<int>(0));

        if (fault == QLatin1String("folder")) {
            QVERIFY(QFileInfo(fixture.iniPath()).isDir());
            QVERIFY(QDir(fixture.iniPath()).isEmpty());
        } else if (unusable) {
            if (fault == QLatin1String("no permission"))
                QVERIFY(QFile::setPermissions(fixture.iniPath(),
                                              QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            QCOMPARE(readFile(fixture.iniPath()), before);
        } else {
            const QSettings stored(fixture.iniPath(), QSettings::IniFormat);
            QCOMPARE(stored.value(QStringLiteral("device_name")).toString(),
                     QStringLiteral("Studio"));
            QCOMPARE(stored.value(QStringLiteral("device_id")).toString(), pairing.deviceId());
            QCOMPARE(keptCopies(fixture.iniPath()), copies);
        }
    }
};

// Creates the application object that the widgets and mouse clicks need. The include below brings
// in the moc code for a Q_OBJECT class defined in a .cpp file.
QTEST_MAIN(TestSettingsFaults)
#include "test_settings_faults.moc"
