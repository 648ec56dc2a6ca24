#include "support/https_client.h"
#include "support/shell_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace tessaril;
using namespace tessaril::test;
using namespace Qt::StringLiterals;

namespace {

const QString phoneId = u"3f9a2c71-1111-4222-8333-444455556666"_s;

// The program's shell with one paired phone and a download folder of the test's own.
struct Fixture : ShellFixture
{
    QTemporaryDir downloads;
    DesktopShell* shell = nullptr;

    Fixture()
    {
        shell = &start();
        shell->pairingService().setDownloadPath(downloads.path());
        shell->pairingService().savePairedDevices(
            {PairedDevice {phoneId, u"Pixel 8"_s, 0, u"127.0.0.1"_s, clock.now()}});
    }

    int send(const QByteArray& text)
    {
        HttpsClient client(quint16(shell->serverService().boundPort().value_or(0)));
        return client
            .request("POST", "/text",
                     {{"Authorization", "Bearer " + shell->pairingService().token().toUtf8()},
                      {"X-Device-Id", phoneId.toUtf8()}},
                     text)
            .status;
    }

    QStringList bodies() const
    {
        QStringList texts;
        for (const DesktopNotification& shown : notifier.shown)
            texts << shown.body;
        return texts;
    }
};

} // namespace

class TestTextsInTheWindow : public QObject
{
    Q_OBJECT

private slots:
    // A text is told in a notification of its own, not as a received file, and reaches the
    // clipboard without asking only once the user chose so; its notification's Copy always.
    void aTextIsNotifiedAndCopiedWhenChosen()
    {
        Fixture fixture;
        QGuiApplication::clipboard()->setText(u"before"_s);
        QCOMPARE(fixture.send("Meeting at 10\nRoom 4"), 200);
        QCOMPARE(fixture.bodies(), QStringList {u"Text from Pixel 8: Meeting at 10"_s});
        QCOMPARE(QGuiApplication::clipboard()->text(), u"before"_s);
        fixture.notifier.shown.first().actions.first().run(QString());
        QCOMPARE(QGuiApplication::clipboard()->text(), u"Meeting at 10\nRoom 4"_s);

        fixture.shell->pairingService().settings().setCopyReceivedTexts(true);
        QCOMPARE(fixture.send("https://example.com/x"), 200);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"https://example.com/x"_s);
        QCOMPARE(fixture.bodies().constLast(), u"Text from Pixel 8: https://example.com/x"_s);
        QVERIFY(fixture.launcher.openedLinks.isEmpty());
    }
};

QTEST_MAIN(TestTextsInTheWindow)
#include "test_texts_in_the_window.moc"
