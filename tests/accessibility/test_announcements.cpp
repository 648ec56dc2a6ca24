// What the window says to screen readers of its own accord, offscreen: the notification that
// shows anew as files arrive and uploads fail. The real window's is heard through AT-SPI in
// test_accessible_screens.py and test_accessible_flow.py.

#include "screens/desktop/desktop_shell_layout.h"
#include "support/screen_fixture.h"

#include <QAccessible>
#include <QTest>

using namespace tessaril;
using namespace tessaril::test;

namespace {

// What the layout's notification said each time it came into sight, which is when screen readers
// speak it. (Offscreen, Qt has no accessibility bridge to send its events to.)
class Listener final : public QObject
{
    Q_OBJECT

public:
    explicit Listener(DesktopShellLayout* layout)
        : _notification(layout->findChild<QWidget*>(QStringLiteral("receipt_announcer")))
    {
        if (_notification)
            _notification->installEventFilter(this);
    }

    QStringList heard;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(watched);
            heard << (shown->role() == QAccessible::Notification
                          ? shown->text(QAccessible::Name)
                          : QStringLiteral("no notification"));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* _notification;
};

const QString phoneId = QStringLiteral("pixel-8");
const QString phone = QStringLiteral("Pixel 8");

} // namespace

class TestAnnouncements : public QObject
{
    Q_OBJECT

private slots:
    // Each file the history takes is told, on any screen; the files of one burst together.
    void filesReceivedAreTold()
    {
        ScreenFixture fixture;
        fixture.addDevice(phoneId, phone);
        Listener listener(fixture.showLayout());
        fixture.addRecord(phoneId, QStringLiteral("notes.txt"), 5, fixture.clock.now());
        QTRY_COMPARE(listener.heard, QStringList {QStringLiteral("Received notes.txt from Phone")});
        fixture.addRecord(phoneId, QStringLiteral("a.jpg"), 5, fixture.clock.now());
        fixture.addRecord(phoneId, QStringLiteral("b.jpg"), 5, fixture.clock.now());
        QTRY_COMPARE(listener.heard.size(), 2);
        QCOMPARE(listener.heard.last(),
                 QStringLiteral("Received a.jpg from Phone\nReceived b.jpg from Phone"));
    }

    // An upload that fails is told once, with its reason; one the user cancelled, or one that
    // failed before the window was there, is not.
    void failedUploadsAreToldOnce()
    {
        ScreenFixture fixture;
        fixture.addDevice(phoneId, phone);
        IncomingTransfers::Upload early
            = fixture.incoming.begin(phoneId, phone, QStringLiteral("early.bin"), 10, [] {});
        early.fail(QStringLiteral("The disk is full"));
        QTest::qWait(2 * int(IncomingTransfers::changeInterval.count()));
        Listener listener(fixture.showLayout());

        IncomingTransfers::Upload lost
            = fixture.incoming.begin(phoneId, phone, QStringLiteral("lost.bin"), 10, [] {});
        IncomingTransfers::Upload cancelled
            = fixture.incoming.begin(phoneId, phone, QStringLiteral("mine.bin"), 10, [] {});
        QTest::qWait(2 * int(IncomingTransfers::changeInterval.count()));
        for (const IncomingTransfer& transfer : fixture.incoming.transfers()) {
            if (transfer.fileName == QStringLiteral("mine.bin"))
                fixture.incoming.cancel(transfer.id);
        }
        lost.fail(QStringLiteral("The connection was lost"));
        const QString told
            = QStringLiteral("lost.bin from Pixel 8 was not received: The connection was lost");
        QTRY_COMPARE(listener.heard, QStringList {told});

        // Later changes tell nothing more of it.
        IncomingTransfers::Upload next
            = fixture.incoming.begin(phoneId, phone, QStringLiteral("next.bin"), 10, [] {});
        next.setReceived(5);
        QTest::qWait(3 * int(IncomingTransfers::changeInterval.count()));
        QCOMPARE(listener.heard, QStringList {told});
    }
};

QTEST_MAIN(TestAnnouncements)
#include "test_announcements.moc"
