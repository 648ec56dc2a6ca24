#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs a program to its end (at most a minute); its exit code and what it printed.
std::pair<int, QString> run(const QString& program, const QStringList& arguments,
                            const QProcessEnvironment& environment
                            = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // With merged channels the readAll() below also returns what the tool wrote to its error
    // stream.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // False on a timeout, but also when the program could not be started, so a missing tool ends
    // up here as well.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return {-1, QStringLiteral("did not finish")};
    }
    // The exit code means nothing after a crash; -1 keeps a crashed tool from passing as 0.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// The first match of `pattern`'s first group in `text`; empty when there is none.
QString firstMatch(const QString& text, const QString& pattern)
{
    return QRegularExpression(pattern, QRegularExpression::MultilineOption).match(text).captured(1);
}

// A compressed file's text, as man and zless show it.
QString gunzipped(const QString& path)
{
    const auto [code, text] = run(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
    return code == 0 ? text : QString();
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void installsTheProgramItsMenuEntryAndItsIcon()
    {
        const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
        QVERIFY(!cmake.isEmpty());
        QTemporaryDir prefix;
        const auto [code, output]
            = run(cmake,
                  {QStringLiteral("--install"), QStringLiteral(TESSARIL_BUILD_DIR),
                   QStringLiteral("--prefix"), prefix.path()});
        QVERIFY2(code == 0, qPrintable(output));
        const QDir root(prefix.path());

        const QFileInfo program(root.filePath(QStringLiteral("bin/tessaril")));
        QVERIFY(program.isFile());
        QVERIFY(program.isExecutable());

        const QString entry
            = root.filePath(QStringLiteral("share/applications/io.tessaril.app.desktop"));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (const char* line :
             {"[Desktop Entry]", "Type=Application", "Name=Tessaril", "Exec=tessaril",
              "Icon=io.tessaril.app", "Categories=Network;FileTransfer;"})
            QVERIFY2(lines.contains(QString::fromUtf8(line)), line);
        const QString validator
            = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        QVERIFY2(!validator.isEmpty(), "desktop-file-validate is missing (scripts/install-deps)");
        const auto [valid, complaints] = run(validator, {entry});
        QVERIFY2(valid == 0 && complaints.trimmed().isEmpty(), qPrintable(complaints));

        for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
            const QString path = root.filePath(
                QStringLiteral("share/icons/hicolor/%1x%1/apps/io.tessaril.app.png").arg(size));
            const QImage icon(path);
            QVERIFY2(!icon.isNull(), qPrintable(path));
            QCOMPARE(icon.size(), QSize(size, size));
            // A rounded blue tile with the white arrow: clear corners, blue edges, white middle.
            QCOMPARE(icon.pixelColor(0, 0).alpha(), 0);
            const QColor edge = icon.pixelColor(size / 2, size / 8);
            QVERIFY(edge.blue() > 200 && edge.red() < 120);
            QCOMPARE(icon.pixelColor(size / 2, size * 3 / 8), QColor(Qt::white));
        }

        // What software centres, man, the firewalls and the panels read; all of it under the
        // prefix.
        const QString metainfo
            = root.filePath(QStringLiteral("share/metainfo/io.tessaril.app.metainfo.xml"));
        const auto [validMetainfo, metainfoComplaints]
            = run(QStringLiteral("appstreamcli"),
                  {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
        QVERIFY2(validMetainfo == 0, qPrintable(metainfoComplaints));
        QFile metainfoFile(metainfo);
        QVERIFY(metainfoFile.open(QIODevice::ReadOnly));
        QVERIFY(metainfoFile.readAll().contains("<release version=\"" TESSARIL_VERSION "\""));
        for (const char* path :
             {"share/man/man1/tessaril.1.gz", "etc/ufw/applications.d/tessaril",
              "share/icons/hicolor/scalable/status/tessaril-symbolic.svg",
              "lib/firewalld/services/tessaril.xml", "share/doc/tessaril/copyright"})
            QVERIFY2(QFileInfo(root.filePath(QString::fromUtf8(path))).isFile(), path);
    }

    // Software centres, the package's changelog and the manual page name the release by the same
    // day: one date, set with the version, in each file's own form.
    void everyFileNamesTheSameReleaseDate()
    {
        QTemporaryDir prefix;
        const auto [code, output]
            = run(QStandardPaths::findExecutable(QStringLiteral("cmake")),
                  {QStringLiteral("--install"), QStringLiteral(TESSARIL_BUILD_DIR),
                   QStringLiteral("--prefix"), prefix.path()});
        QVERIFY2(code == 0, qPrintable(output));
        const QDir root(prefix.path());

        QFile metainfo(
            root.filePath(QStringLiteral("share/metainfo/io.tessaril.app.metainfo.xml")));
        QVERIFY(metainfo.open(QIODevice::ReadOnly));
        const QString released = firstMatch(
            QString::fromUtf8(metainfo.readAll()),
            QStringLiteral("<release version=\"" TESSARIL_VERSION "\" date=\"([^\"]*)\""));
        const QDate date = QDate::fromString(released, Qt::ISODate);
        QVERIFY2(date.isValid(), qPrintable(released));

        // The newest entry's trailer line, as Debian's changelogs date it.
        const QString changelog
            = gunzipped(root.filePath(QStringLiteral("share/doc/tessaril/changelog.gz")));
        QVERIFY2(changelog.startsWith(QStringLiteral("tessaril (" TESSARIL_VERSION ") ")),
                 qPrintable(changelog));
        QCOMPARE(firstMatch(changelog, QStringLiteral("^ -- [^<]*<[^>]*>  (.*)$")),
                 QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy"))
                     + QStringLiteral(" 12:00:00 +0000"));

        const QString manual
            = gunzipped(root.filePath(QStringLiteral("share/man/man1/tessaril.1.gz")));
        QCOMPARE(firstMatch(manual, QStringLiteral("^\\.TH TESSARIL 1 \"?([^\" ]*)")), released);
    }

    // ufw reads its profiles from /etc only: an installation under /usr (the package's) puts the
    // profile there, any other keeps it under its prefix. Staged with DESTDIR, so the test never
    // writes to the machine's own /etc.
    void firewallProfileFollowsThePrefix_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("profile");
        QTest::newRow("/usr") << "/usr"
                              << "etc/ufw/applications.d/tessaril";
        QTest::newRow("/opt/tessaril") << "/opt/tessaril"
                                       << "opt/tessaril/etc/ufw/applications.d/tessaril";
    }
    void firewallProfileFollowsThePrefix()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, profile);
        QTemporaryDir staging;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // CMake puts DESTDIR in front of the absolute install paths: prefix /usr ends up in
        // "<staging>/usr", and the profile for /etc in "<staging>/etc".
        environment.insert(QStringLiteral("DESTDIR"), staging.path());
        const auto [code, output]
            = run(QStandardPaths::findExecutable(QStringLiteral("cmake")),
                  {QStringLiteral("--install"), QStringLiteral(TESSARIL_BUILD_DIR),
                   QStringLiteral("--prefix"), prefix},
                  environment);
        QVERIFY2(code == 0, qPrintable(output));
        const QDir root(staging.path());
        QVERIFY2(QFileInfo(root.filePath(profile)).isFile(), qPrintable(profile));
        // mid(1) drops the leading slash, giving "usr/bin/tessaril". QDir::filePath() returns an
        // absolute path unchanged, so with the slash this would look at the machine's own
        // /usr/bin.
        QVERIFY(QFileInfo(root.filePath(prefix.mid(1) + QStringLiteral("/bin/tessaril"))).isFile());
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "test_install.moc"
