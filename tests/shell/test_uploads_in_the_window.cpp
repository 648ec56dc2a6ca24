#include "screens/sidebar_rows.h"
#include "support/file_size_limit.h"
#include "support/https_client.h"
#include "support/payload.h"
#include "support/screen_fixture.h"
#include "support/shell_fixture.h"
#include "tray/tray_app.h"

#include <QAbstractItemView>
#include <QDir>
#include <QLocale>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>

using namespace tessaril;
using namespace tessaril::test;

namespace {

// Saved with the paired device and sent as X-Device-Id by head(); the two must match for an upload
// to belong to this phone.
const QString phoneId = QStringLiteral("3f9a2c71-1111-4222-8333-444455556666");
const QString phone = QStringLiteral("Pixel 8");
constexpr qint64 kibibyte = 1024;

// LocalDateTime counts in microseconds here, so 2000 ms adds 2,000,000.
LocalDateTime later(const LocalDateTime& from, qint64 milliseconds)
{
    return LocalDateTime::fromMicrosecondsSinceEpoch(from.toMicrosecondsSinceEpoch()
                                                     + milliseconds * 1000);
}

// The program's shell with its window shown, one paired phone whose screen is open, and a
// download folder of the test's own.
struct Fixture : ShellFixture
{
    QTemporaryDir downloads;
    // Neither pointer is owned: shell points at what start() returned, layout at what showLayout()
    // returned.
    DesktopShell* shell = nullptr;
    QWidget* layout = nullptr;

    Fixture()
    {
        shell = &start();
        shell->pairingService().setDownloadPath(downloads.path());
        shell->pairingService().savePairedDevices(
            {PairedDevice {phoneId, phone, 0, QStringLiteral("127.0.0.1"), clock.now()}});
        // As after a pairing: the window starts over with the phone in it.
        emit shell->serverService().devicePaired(phone, false);
        layout = showLayout();
        if (!deviceRow(layout, phone).isValid())
            qFatal("the phone is not in the sidebar");
        clickDevice(layout, phone);
    }

    // An unbound server yields 0, which leaves it to the caller's check of connect() to fail.
    quint16 port() const { return quint16(shell->serverService().boundPort().value_or(0)); }

    // The head of an upload from the phone: of `length` bytes, or chunked without one; `extra`
    // holds further header lines.
    QByteArray head(const QByteArray& name, std::optional<qint64> length,
                    const QByteArray& extra = {}) const
    {
        QByteArray head = "POST /receive HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
            + shell->pairingService().token().toUtf8() + "\r\nX-Device-Id: " + phoneId.toUtf8()
            + "\r\nX-Filename: " + name + "\r\n" + extra;
        head += length ? "Content-Length: " + QByteArray::number(*length) + "\r\n"
                       : QByteArray("Transfer-Encoding: chunked\r\n");
        return head + "\r\n";
    }

    QString sidebarStatus() const { return statusOf(layout, phone); }
    QString toolTip() const { return shell->trayApp()->icon()->toolTip(); }

    // Gives the first visible row with that name, or null, so a test should use distinct file
    // names.
    QWidget* row(const QString& name) const
    {
        for (QWidget* row : allVisible(layout, QStringLiteral("incoming_transfer"))) {
            if (textOf(row, QStringLiteral("transfer_name")) == name)
                return row;
        }
        return nullptr;
    }
    QStringList rows() const
    {
        QStringList names;
        for (QWidget* row : allVisible(layout, QStringLiteral("incoming_transfer")))
            names << textOf(row, QStringLiteral("transfer_name"));
        return names;
    }
    // In thousandths, as 256 of 1024 KiB reads 250. With no row or bar it gives -1, which lets a
    // waiting comparison poll before the row exists.
    int progress(const QString& name) const
    {
        QWidget* shown = row(name);
        const auto* bar
            = shown ? visible<QProgressBar>(shown, QStringLiteral("transfer_progress")) : nullptr;
        return bar ? bar->value() : -1;
    }
    QString detail(const QString& name) const
    {
        QWidget* shown = row(name);
        // Differs from an empty detail text, so a failed comparison tells a missing row from a
        // blank one.
        return shown ? textOf(shown, QStringLiteral("transfer_detail"))
                     : QStringLiteral("<no row>");
    }

    QStringList files() const
    {
        // Hidden and system entries count too, so a leftover partial file under a dotted name
        // would also be noticed.
        return QDir(downloads.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // The request log's lines, with the elapsed milliseconds written as "(Nms)".
    QStringList requests() const
    {
        // Durations vary from run to run; with "(12ms)" turned into "(Nms)" whole lines can be
        // compared.
        static const QRegularExpression elapsed(QStringLiteral("\\(\\d+ms\\)"));
        QStringList lines = messages(QStringLiteral("http"));
        for (QString& line : lines)
            line.replace(elapsed, QStringLiteral("(Nms)"));
        return lines;
    }
};

} // namespace

class TestUploadsInTheWindow : public QObject
{
    Q_OBJECT

private slots:
    // Two phones' worth of uploads arrive slowly: each shows at once on the phone's screen, in
    // its sidebar entry and the tray, its bar moves as pieces arrive, and Cancel cuts one off
    // while the other is saved.
    void slowUploadsShowTheirProgressAndCancel()
    {
        Fixture fixture;
        const LocalDateTime start = fixture.clock.now();
        QCOMPARE(fixture.sidebarStatus(), QStringLiteral("Online now"));
        QCOMPARE(fixture.toolTip(), QStringLiteral("Tessaril"));

        const QByteArray video = randomBytes(1024 * kibibyte, 1);
        HttpsClient first(fixture.port());
        QVERIFY(first.connect());
        // A quarter of the announced size; the server goes on waiting for the other 768 KiB.
        first.send(fixture.head("video.mp4", video.size()) + video.left(256 * kibibyte));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.progress(QStringLiteral("video.mp4")), 250, 10000);
        QCOMPARE(fixture.sidebarStatus(), QStringLiteral("Receiving 1 file…"));
        QCOMPARE(fixture.toolTip(), QStringLiteral("Tessaril — receiving 1 file (25%)"));

        const QByteArray photo = randomBytes(1024 * kibibyte, 2);
        HttpsClient second(fixture.port());
        QVERIFY(second.connect());
        second.send(fixture.head("photo.jpg", photo.size()) + photo.left(768 * kibibyte));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.progress(QStringLiteral("photo.jpg")), 750, 10000);
        // The later upload is listed first.
        QCOMPARE(fixture.rows(),
                 QStringList({QStringLiteral("photo.jpg"), QStringLiteral("video.mp4")}));
        QCOMPARE(fixture.sidebarStatus(), QStringLiteral("Receiving 2 files…"));
        // Both uploads count together: 256 + 768 of 2048 KiB is 50%.
        QCOMPARE(fixture.toolTip(), QStringLiteral("Tessaril — receiving 2 files (50%)"));

        // Two seconds after the start, half of the video is there.
        fixture.clock.set(later(start, 2000));
        first.send(video.mid(256 * kibibyte, 256 * kibibyte));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.progress(QStringLiteral("video.mp4")), 500, 10000);
        // The clock was moved before the piece was sent, so the figures span two seconds: 512 KB
        // in 2 s is 256 KB/s, and the remaining 512 KB need 2 s more.
        QCOMPARE(fixture.detail(QStringLiteral("video.mp4")),
                 QStringLiteral("512.0 KB of 1.0 MB · 256.0 KB/s · 2 s left"));

        QAbstractButton* cancel
            = button(fixture.row(QStringLiteral("video.mp4")), QStringLiteral("Cancel"));
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        // The client has sent only half its body, so the close comes from the server's side.
        QVERIFY(first.waitForClose());
        QTRY_COMPARE_WITH_TIMEOUT(fixture.detail(QStringLiteral("video.mp4")),
                                  QStringLiteral("Cancelled on this computer"), 5000);
        QVERIFY(!button(fixture.row(QStringLiteral("video.mp4")), QStringLiteral("Cancel")));
        // One line, although two uploads were begun: the photo's request is still running and is
        // logged only when it ends.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.requests().size(), 1, 5000);
        QCOMPARE(fixture.requests().constFirst(),
                 QStringLiteral("POST /receive from 127.0.0.1 dev=3f9a2c71 -> 500 (Nms) receive "
                                "\"video.mp4\" cancelled on this computer"));
        // Proves two things: the cancelled video left nothing behind, and the photo, three
        // quarters received, is not yet in the download folder.
        QVERIFY(fixture.files().isEmpty());
        QCOMPARE(fixture.sidebarStatus(), QStringLiteral("Receiving 1 file…"));
        // The cancelled video has left the sum, so 768 of 1024 KiB gives 75%.
        QCOMPARE(fixture.toolTip(), QStringLiteral("Tessaril — receiving 1 file (75%)"));

        // The last 256 KiB complete the announced length, and only then can the response be read.
        second.send(photo.mid(768 * kibibyte));
        QCOMPARE(second.read("POST", 10000).status, 200);
        // A saved upload loses its row, while the cancelled one keeps its own.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), QStringList {QStringLiteral("video.mp4")}, 5000);
        QCOMPARE(fixture.files(), QStringList {QStringLiteral("photo.jpg")});
        const auto* list = visible<QAbstractItemView>(fixture.layout, QStringLiteral("file_list"));
        QVERIFY(list);
        QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 1, 5000);
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("photo.jpg"));
        QCOMPARE(fixture.sidebarStatus(), QStringLiteral("Online now"));
        QCOMPARE(fixture.toolTip(), QStringLiteral("Tessaril"));
        // Failed rows are the window's alone: the history holds the saved file only.
        QCOMPARE(fixture.shell->historyService().records().size(), 1);
    }

    // Paused from the tray: the window and the tooltip say until when, the phone's uploads are
    // turned away with nothing on its screen, and "Resume" in the window takes files again.
    // Nothing of the pause is kept in the settings.
    void pausedFromTheTrayUntilResumedInTheWindow()
    {
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const auto restore = qScopeGuard([before] { QLocale::setDefault(before); });
        Fixture fixture;
        const QStringList keys = QSettings(fixture.iniPath(), QSettings::IniFormat).allKeys();
        QMenu* tray = fixture.shell->trayApp()->menu();
        QAction* pauseEntry = menuItem(tray, QStringLiteral("Pause Receiving"));
        QVERIFY(pauseEntry && pauseEntry->menu());
        QAction* halfAnHour = menuItem(pauseEntry->menu(), QStringLiteral("30 Minutes"));
        QVERIFY(halfAnHour);
        halfAnHour->trigger();
        QCOMPARE(textOf(fixture.layout, QStringLiteral("receiving_paused_text")),
                 QStringLiteral("Receiving paused until 09:57"));
        QCOMPARE(fixture.toolTip(), QStringLiteral("Tessaril\nReceiving paused until 09:57"));
        QCOMPARE(QSettings(fixture.iniPath(), QSettings::IniFormat).allKeys(), keys);

        HttpsClient client(fixture.port());
        QVERIFY(client.connect());
        client.send(fixture.head("photo.jpg", 5) + "hello");
        const HttpReply refused = client.read("POST", 10000);
        QCOMPARE(refused.status, 503);
        QCOMPARE(refused.header("Retry-After"), QByteArray("1807"));
        QVERIFY(fixture.rows().isEmpty());
        QVERIFY(fixture.files().isEmpty());

        QAbstractButton* resume = button(fixture.layout, QStringLiteral("Resume"));
        QVERIFY(resume);
        QTest::mouseClick(resume, Qt::LeftButton);
        QVERIFY(!visible(fixture.layout, QStringLiteral("receiving_paused_strip")));
        QCOMPARE(fixture.toolTip(), QStringLiteral("Tessaril"));
        QVERIFY(pauseEntry->isVisible());
        client.send(fixture.head("photo.jpg", 5) + "hello");
        QCOMPARE(client.read("POST", 10000).status, 200);
        QCOMPARE(fixture.files(), QStringList {QStringLiteral("photo.jpg")});
    }

    // Every upload of the phone that is refused or breaks off stays in the list with the reason,
    // whether it was refused at its head or failed on the way; only a cancel is not a failure.
    void failedUploadStaysWithItsReason_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::newRow("over the size limit, found mid-stream")
            << QStringLiteral("limit") << QByteArray("big.mov") << QStringLiteral("big.mov") << 413
            << QStringLiteral("Larger than the 1 MB limit");
        QTest::newRow("over the size limit, declared")
            << QStringLiteral("declared") << QByteArray("big.mov") << QStringLiteral("big.mov")
            << 413 << QStringLiteral("Larger than the 1 MB limit");
        QTest::newRow("more than the disk has free, declared")
            << QStringLiteral("space") << QByteArray("big.mov") << QStringLiteral("big.mov") << 507
            << QStringLiteral("There is not enough free space in %1");
        QTest::newRow("the chosen folder has gone")
            << QStringLiteral("gone") << QByteArray("big.mov") << QStringLiteral("big.mov") << 500
            << QStringLiteral("The folder %1/gone does not exist");
        QTest::newRow("sent as a browser form")
            << QStringLiteral("form") << QByteArray("big.mov") << QStringLiteral("big.mov") << 415
            << QStringLiteral("Sent as a web form, which cannot be saved as a file");
        QTest::newRow("a name that is only a folder")
            << QStringLiteral("plain") << QByteArray("movies%2F") << QStringLiteral("(no name)")
            << 400 << QStringLiteral("The phone sent no file name");
        QTest::newRow("a name that cannot be decoded")
            << QStringLiteral("plain") << QByteArray("big%ZZ.mov") << QStringLiteral("big%ZZ.mov")
            << 500 << QStringLiteral("The file name could not be read");
        QTest::newRow("a name that would read backwards")
            << QStringLiteral("plain") << QByteArray("inv%E2%80%AEvom.exe")
            << QStringLiteral("inv\\u202evom.exe") << 500
            << QStringLiteral("Could not be saved: the file name holds a control character");
        QTest::newRow("the phone's connection breaks")
            << QStringLiteral("break") << QByteArray("big.mov") << QStringLiteral("big.mov") << 0
            << QStringLiteral("The connection was lost");
        QTest::newRow("the disk takes no more")
            << QStringLiteral("disk") << QByteArray("big.mov") << QStringLiteral("big.mov") << 500
            << QStringLiteral("Could not be saved: File too large");
    }
    void failedUploadStaysWithItsReason()
    {
        QFETCH(QString, how);
        QFETCH(QByteArray, name);
        QFETCH(QString, shown);
        QFETCH(int, status);
        QFETCH(QString, reason);
        Fixture fixture;
        const QString downloads = fixture.downloads.path();
        HttpsClient client(fixture.port());
        QVERIFY(client.connect());
        const QByteArray body = randomBytes(1536 * kibibyte, 3);
        // A refusal at the head is answered at once where the phone waits to be asked for the
        // body, as phones do for large files.
        const QByteArray waits = "Expect: 100-continue\r\n";
        if (how == QStringLiteral("limit")) {
            fixture.shell->pairingService().setMaxFileSizeMB(1);
            client.send(fixture.head(name, std::nullopt) + chunks(body) + lastChunk);
            QCOMPARE(client.read("POST", 10000).status, status);
        } else if (how == QStringLiteral("declared")) {
            fixture.shell->pairingService().setMaxFileSizeMB(1);
            client.send(fixture.head(name, body.size(), waits));
            QCOMPARE(client.read("POST", 10000).status, status);
        } else if (how == QStringLiteral("space")) {
            fixture.shell->pairingService().setMaxFileSizeMB(qint64(1) << 40);
            client.send(fixture.head(name, qint64(1) << 60, waits));
            QCOMPARE(client.read("POST", 10000).status, status);
        } else if (how == QStringLiteral("gone")) {
            fixture.shell->pairingService().setDownloadPath(downloads + QStringLiteral("/gone"));
            client.send(fixture.head(name, body.size()) + body);
            QCOMPARE(client.read("POST", 10000).status, status);
        } else if (how == QStringLiteral("form")) {
            client.send(fixture.head(name, body.size(),
                                     waits + "Content-Type: multipart/form-data; boundary=x\r\n"));
            QCOMPARE(client.read("POST", 10000).status, status);
        } else if (how == QStringLiteral("plain")) {
            client.send(fixture.head(name, 5) + "hello");
            QCOMPARE(client.read("POST", 10000).status, status);
        } else if (how == QStringLiteral("break")) {
            client.send(fixture.head(name, body.size()) + body.left(512 * kibibyte));
            QTRY_COMPARE_WITH_TIMEOUT(fixture.progress(shown), 333, 10000);
            client.socket().abort();
        } else {
            const FileSizeLimit limit(100000);
            client.send(fixture.head(name, body.size()) + body);
            QCOMPARE(client.read("POST", 10000).status, status);
        }
        QTRY_COMPARE_WITH_TIMEOUT(
            fixture.detail(shown),
            reason.contains(QStringLiteral("%1")) ? reason.arg(downloads) : reason, 10000);
        QCOMPARE(fixture.rows(), QStringList {shown});
        QVERIFY(!button(fixture.row(shown), QStringLiteral("Cancel")));
        QVERIFY(showsText(fixture.row(shown), QStringLiteral("Failed")));
        QVERIFY(fixture.files().isEmpty());
        QCOMPARE(fixture.sidebarStatus(), QStringLiteral("Online now"));
        QCOMPARE(fixture.toolTip(), QStringLiteral("Tessaril"));
        QVERIFY(fixture.shell->historyService().records().isEmpty());
    }

    // A phone that sends many files to a folder that cannot take them: every file's row says
    // why, and one notification a minute says what to do about it.
    void filesThatCannotBeSavedNotifyOncePerMinute()
    {
        Fixture fixture;
        const QString gone = fixture.downloads.path() + QStringLiteral("/gone");
        fixture.shell->pairingService().setDownloadPath(gone);
        const QString notice = QStringLiteral("Tessaril could not save files: the folder %1 does "
                                              "not exist. Choose another in Settings.")
                                   .arg(gone);
        const LocalDateTime start = fixture.clock.now();
        const auto send = [&](const QByteArray& name) {
            HttpsClient client(fixture.port());
            if (!client.connect())
                return 0;
            client.send(fixture.head(name, 5) + "hello");
            return client.read("POST", 10000).status;
        };
        const auto notices = [&] {
            QStringList texts;
            for (const DesktopNotification& shown : fixture.notifier.shown) {
                if (shown.body.startsWith(QStringLiteral("Tessaril could not save")))
                    texts << shown.body;
            }
            return texts;
        };

        QCOMPARE(send("1.jpg"), 500);
        QCOMPARE(send("2.jpg"), 500);
        fixture.clock.set(later(start, 59'000));
        QCOMPARE(send("3.jpg"), 500);
        QCOMPARE(notices(), QStringList {notice});
        fixture.clock.set(later(start, 60'000));
        QCOMPARE(send("4.jpg"), 500);
        QCOMPARE(notices(), QStringList({notice, notice}));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.rows().size(), 4, 5000);
        for (const QString& row : fixture.rows())
            QCOMPARE(fixture.detail(row), QStringLiteral("The folder %1 does not exist").arg(gone));
        QVERIFY(!QFileInfo::exists(gone));
    }
};

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestUploadsInTheWindow)
#include "test_uploads_in_the_window.moc"
