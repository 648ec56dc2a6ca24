// The real launcher opens a file by handing xdg-open (played here by a script of the test's own,
// first on PATH) exactly one file:// URL, whatever the file is called.

#include "platform/desktop_launcher.h"
#include "support/temp_folder.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace tessaril;
using namespace tessaril::test;

class TestDesktopLauncher : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs openFileHandsOverOneFileUrl() once for each row; with `relative` set, the
    // launcher gets the bare name instead of the full path.
    void openFileHandsOverOneFileUrl_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("relative");
        QTest::newRow("name with spaces") << "holiday photo.jpg" << false;
        QTest::newRow("name like an option") << "--version" << false;
        QTest::newRow("relative name like an option") << "-h" << true;
        // Read as a URL, this name has the scheme "https", so the scheme check below fails if the
        // name is passed on unresolved.
        QTest::newRow("relative name like a URL") << "https:example.org" << true;
        QTest::newRow("name with a hash and a percent sign") << "50% #1.txt" << false;
    }
    void openFileHandsOverOneFileUrl()
    {
        QFETCH(QString, name);
        QFETCH(bool, relative);
        QTemporaryDir bin;
        QTemporaryDir files;
        const QString record = bin.filePath(QStringLiteral("arguments"));
        const QString script = bin.filePath(QStringLiteral("xdg-open"));
        // Written whole under another name first, so the test never reads half of it.
        writeFile(script,
                  "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.partial\" && "
                  "mv \"$0.partial\" \"$(dirname \"$0\")/arguments\"\n");
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        // The old PATH stays behind the test's folder because the script itself still needs mv and
        // dirname.
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
        const QString current = QDir::currentPath();
        // Relative names resolve against the current folder, so both kinds of row must end up at
        // the same `file`.
        QDir::setCurrent(files.path());
        const QString file = files.filePath(name);
        writeFile(file, "content");

        SystemDesktopLauncher(QDBusConnection(QString())).openFile(relative ? name : file);
        waitFor([&] { return QFile::exists(record); }, 10000);
        // Restored before the checks, since a failing QCOMPARE returns at once and would leave the
        // changed PATH and folder to the next row.
        qputenv("PATH", path);
        QDir::setCurrent(current);

        const QList<QByteArray> lines = readFile(record).split('\n');
        QCOMPARE(lines.value(0), QByteArray("1"));
        const QUrl url(QString::fromUtf8(lines.value(1)));
        QCOMPARE(url.scheme(), QStringLiteral("file"));
        QCOMPARE(url.toLocalFile(), file);
    }
};

QTEST_GUILESS_MAIN(TestDesktopLauncher)
#include "test_desktop_launcher.moc"
