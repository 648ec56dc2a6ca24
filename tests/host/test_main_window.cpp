#include "app_delegate.h"
#include "main_window.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

using namespace tessaril;

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void splashOverlayCoversTheContentForOneAndAHalfSeconds()
    {
        MainWindow window;
        window.resize(900, 600);
        window.show();
        auto* content = new QWidget;
        window.setContent(content);
        auto* overlay = window.findChild<QWidget*>(QStringLiteral("splash_overlay"));
        QVERIFY(overlay);
        QCOMPARE(overlay->palette().color(QPalette::Window), QColor(0xFA, 0xF2, 0xE8));
        QCOMPARE(window.palette().color(QPalette::Window), QColor(0xFA, 0xF2, 0xE8));
        QCOMPARE(overlay->geometry(), window.rect());
        // The overlay lies above the content that was mounted after it.
        QVERIFY(window.children().indexOf(overlay) > window.children().indexOf(content));

        QTest::qWait(1200);
        QVERIFY(window.findChild<QWidget*>(QStringLiteral("splash_overlay")));
        QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<QWidget*>(QStringLiteral("splash_overlay")),
                                 2000);
    }

    // The window is resized, maximised and given new content long after the overlay went.
    void resizesAndTakesContentAfterTheSplash()
    {
        MainWindow window;
        window.resize(900, 600);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<QWidget*>(QStringLiteral("splash_overlay")),
                                 3000);
        for (const QSize size : {QSize(750, 500), QSize(1200, 800), QSize(901, 601)}) {
            window.resize(size);
            QCoreApplication::processEvents();
        }
        window.showMaximized();
        QCoreApplication::processEvents();
        auto* content = new QWidget;
        window.setContent(content);
        QCOMPARE(window.centralWidget(), content);
        QVERIFY(!window.findChild<QWidget*>(QStringLiteral("splash_overlay")));
    }

    void closeGuardTurnsTheCloseButtonIntoAnEvent()
    {
        MainWindow window;
        MainWindowManager manager(window);
        QSignalSpy requested(&manager, &WindowManager::closeRequested);
        manager.show();
        manager.setCloseGuard(true);
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QCOMPARE(requested.size(), 1);

        manager.setCloseGuard(false);
        manager.close();
        QVERIFY(!window.isVisible());
        QCOMPARE(requested.size(), 1);
    }

    void processOutlivesItsLastWindow()
    {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        AppDelegate delegate(*app);
        QVERIFY(!QApplication::quitOnLastWindowClosed());
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
