#include "app_delegate.h"
#include "main.h"
#include "main_window.h"
#include "support/platform_fakes.h"

#include <QApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace tessaril;
using namespace std::chrono_literals;

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void splashOverlayCoversTheContentForItsTime()
    {
        // Halfway through the overlay's time, read by a timer started before the overlay's own.
        QObject reading;
        bool halfway = false;
        bool coveredHalfway = false;
        const MainWindow* shown = nullptr;
        QTimer::singleShot(150ms, Qt::PreciseTimer, &reading, [&] {
            halfway = true;
            coveredHalfway = shown && shown->findChild<QWidget*>(QStringLiteral("splash_overlay"));
        });
        MainWindow window(nullptr, 300ms);
        shown = &window;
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

        QTRY_VERIFY_WITH_TIMEOUT(halfway, 5000);
        QVERIFY(coveredHalfway);
        QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<QWidget*>(QStringLiteral("splash_overlay")),
                                 5000);
    }

    // The splash and then the screens, in the scheme shown: the screens' own background, not the
    // splash's colour, shows behind them once the overlay has gone.
    void theScreensCoverTheSplashInEitherScheme_data()
    {
        QTest::addColumn<theme::Scheme>("scheme");
        QTest::newRow("light") << theme::Scheme::light;
        QTest::newRow("dark") << theme::Scheme::dark;
    }

    void theScreensCoverTheSplashInEitherScheme()
    {
        QFETCH(theme::Scheme, scheme);
        const auto restore = qScopeGuard([] { theme::setScheme(theme::Scheme::light); });
        theme::setScheme(scheme);
        test::PlatformFakes fakes;
        SettingsPreferencesStore preferences(fakes.folder.file(QStringLiteral("settings.ini")));
        Platform platform = fakes.platformOver(preferences);
        MainWindow window(nullptr, 100ms);
        window.resize(900, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* overlay = window.findChild<QWidget*>(QStringLiteral("splash_overlay"));
        QVERIFY(overlay);
        QCOMPARE(overlay->grab().toImage().pixelColor(10, 10), theme::splash.in(scheme));

        // Not started: the window shows the indicator of a start on the screens' background.
        auto* app = new DesktopApp(platform);
        window.setContent(app);
        QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<QWidget*>(QStringLiteral("splash_overlay")),
                                 5000);
        QCOMPARE(window.grab().toImage().pixelColor(10, 10), theme::window.in(scheme));
    }

    // The window is resized, maximised and given new content long after the overlay went.
    void resizesAndTakesContentAfterTheSplash()
    {
        MainWindow window(nullptr, 50ms);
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
        // QWidget::close() returns false when the close event is ignored. The window then stays
        // visible and the attempt shows up as exactly one signal.
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QCOMPARE(requested.size(), 1);

        manager.setCloseGuard(false);
        manager.close();
        QVERIFY(!window.isVisible());
        // Still 1: with the guard off, closing goes through without asking again.
        QCOMPARE(requested.size(), 1);
    }

    void geometryIsKeptOnlyWhereItFits_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<bool>("maximized");
        // The text is x, y, width and height. This one ends at x 770 and y 530, so it fits the
        // screen, and it is above the minimum of 750 x 500 set in the test.
        QTest::newRow("normal") << QByteArray("10,20,760,510") << true << QRect(10, 20, 760, 510)
                                << false;
        QTest::newRow("maximised")
            << QByteArray("10,20,760,510,maximized") << true << QRect(10, 20, 760, 510) << true;
        QTest::newRow("on a screen that is gone")
            << QByteArray("4000,20,760,510") << false << QRect() << false;
        QTest::newRow("larger than every screen")
            << QByteArray("0,0,5000,3000") << false << QRect() << false;
        QTest::newRow("below the minimum size")
            << QByteArray("10,20,300,200") << false << QRect() << false;
        QTest::newRow("damaged") << QByteArray("10,20,x,510") << false << QRect() << false;
        QTest::newRow("unknown state")
            << QByteArray("10,20,760,510,fullscreen") << false << QRect() << false;
        QTest::newRow("empty") << QByteArray() << false << QRect() << false;
    }
    void geometryIsKeptOnlyWhereItFits()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, restored);
        QFETCH(QRect, geometry);
        QFETCH(bool, maximized);
        MainWindow window;
        MainWindowManager manager(window);
        manager.setMinimumSize(QSize(750, 500));
        // No row stores this size, so finding it again after a refused restore shows that the
        // window was left alone.
        manager.setSize(QSize(777, 555));
        // The offscreen screen is 800 x 600.
        QCOMPARE(manager.restoreGeometry(stored), restored);
        if (!restored) {
            QCOMPARE(window.size(), QSize(777, 555));
            return;
        }
        // normalGeometry() is the geometry without maximising, so the maximised row can be
        // compared with the stored numbers too.
        QCOMPARE(window.normalGeometry(), geometry);
        QCOMPARE(window.isMaximized(), maximized);
        QCOMPARE(manager.saveGeometry(), stored);
    }

    void processOutlivesItsLastWindow()
    {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        AppDelegate delegate(*app);
        // Qt's default is true, so constructing the delegate must have switched it off.
        QVERIFY(!QApplication::quitOnLastWindowClosed());
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
