#include "screens/desktop/look/desktop_theme.h"
#include "tray/tray_app.h"
#include "tray/tray_icon.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace tessaril;
using theme::Scheme;

namespace {

// The shade of the arrow a picture of the tray icon shows: its most opaque pixels, light or
// dark; nothing when it shows nothing.
std::optional<TrayPanel> shadeFor(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    int bestAlpha = 0;
    QColor ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > bestAlpha) {
                bestAlpha = pixel.alpha();
                ink = pixel;
            }
        }
    }
    if (bestAlpha < 200)
        return std::nullopt;
    // A light arrow is for dark panels.
    return ink.lightnessF() > 0.8 ? TrayPanel::dark
        : ink.lightnessF() < 0.3  ? std::optional(TrayPanel::light)
                                  : std::nullopt;
}

// The icon that a started tray shows, at the tray's size.
QImage trayPicture(const TrayApp& tray)
{
    return tray.icon()->icon().pixmap(22).toImage();
}

// Sets an environment variable for as long as the returned guard lives.
auto withEnvironment(const char* name, const QByteArray& value)
{
    const QByteArray before = qgetenv(name);
    const bool was = qEnvironmentVariableIsSet(name);
    qputenv(name, value);
    return qScopeGuard([name, before, was] {
        if (was)
            qputenv(name, before);
        else
            qunsetenv(name);
    });
}

} // namespace

Q_DECLARE_METATYPE(TrayPanel)

class TestTrayIcon : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        theme::setScheme(Scheme::light);
        // No symbolic icon is installed where this test looks, unless it puts one there.
        qputenv("XDG_DATA_HOME", _emptyData.path().toUtf8());
        qputenv("XDG_DATA_DIRS", _emptyData.path().toUtf8());
    }
    void cleanup() { theme::setScheme(Scheme::light); }

    // No tray says what its panel looks like: the scheme and the desktop suggest it. GNOME
    // Shell's top bar is dark whatever the scheme; other panels follow the scheme.
    void theArrowSuitsThePanel_data()
    {
        QTest::addColumn<Scheme>("scheme");
        QTest::addColumn<QByteArray>("desktop");
        QTest::addColumn<TrayPanel>("panel");
        QTest::newRow("Plasma, light") << Scheme::light << QByteArray("KDE") << TrayPanel::light;
        QTest::newRow("Plasma, dark") << Scheme::dark << QByteArray("KDE") << TrayPanel::dark;
        QTest::newRow("Xfce, dark") << Scheme::dark << QByteArray("XFCE") << TrayPanel::dark;
        QTest::newRow("GNOME, light") << Scheme::light << QByteArray("GNOME") << TrayPanel::dark;
        QTest::newRow("GNOME, dark") << Scheme::dark << QByteArray("GNOME") << TrayPanel::dark;
        QTest::newRow("Ubuntu's GNOME, light")
            << Scheme::light << QByteArray("ubuntu:GNOME") << TrayPanel::dark;
        QTest::newRow("GNOME Classic, light, whose bar is light")
            << Scheme::light << QByteArray("GNOME-Classic:GNOME") << TrayPanel::light;
        QTest::newRow("a desktop that does not say, light")
            << Scheme::light << QByteArray() << TrayPanel::light;
    }

    void theArrowSuitsThePanel()
    {
        QFETCH(Scheme, scheme);
        QFETCH(QByteArray, desktop);
        QFETCH(TrayPanel, panel);
        const auto desktopSet = withEnvironment("XDG_CURRENT_DESKTOP", desktop);
        theme::setScheme(scheme);
        TrayApp tray([] {}, [] {});
        tray.init();
        const auto hide = qScopeGuard([&] { tray.menu()->hide(); });
        QCOMPARE(shadeFor(trayPicture(tray)), std::optional(panel));
        // The pictures keep their colours; nothing recolours them as a mask.
        QVERIFY(!tray.icon()->icon().isMask());
    }

    void theArrowFollowsTheScheme()
    {
        const auto desktopSet = withEnvironment("XDG_CURRENT_DESKTOP", "KDE");
        TrayApp tray([] {}, [] {});
        tray.init();
        const auto hide = qScopeGuard([&] { tray.menu()->hide(); });
        QCOMPARE(shadeFor(trayPicture(tray)), std::optional(TrayPanel::light));
        theme::setScheme(Scheme::dark);
        QCOMPARE(shadeFor(trayPicture(tray)), std::optional(TrayPanel::dark));
        theme::setScheme(Scheme::light);
        QCOMPARE(shadeFor(trayPicture(tray)), std::optional(TrayPanel::light));
    }

    // Qt gives status-notifier hosts an icon's name beside its pictures: the symbolic icon's,
    // once it is installed where hosts look for it, with the pictures of the panel's shade.
    void namesTheSymbolicIconWhereItIsInstalled()
    {
        QTemporaryDir data;
        QVERIFY(QDir(data.path()).mkpath(QStringLiteral("icons/hicolor/scalable/status")));
        QVERIFY(QFile::copy(symbolicIcon(),
                            data.filePath(QStringLiteral("icons/hicolor/scalable/status/"
                                                         "tessaril-symbolic.svg"))));
        const auto desktopSet = withEnvironment("XDG_CURRENT_DESKTOP", "KDE");

        QCOMPARE(trayIcon(TrayPanel::light).name(), QString());
        qputenv("XDG_DATA_DIRS", data.path().toUtf8());
        for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
            theme::setScheme(scheme);
            TrayApp tray([] {}, [] {});
            tray.init();
            const auto hide = qScopeGuard([&] { tray.menu()->hide(); });
            QCOMPARE(tray.icon()->icon().name(), QStringLiteral("tessaril-symbolic"));
            QCOMPARE(shadeFor(trayPicture(tray)),
                     std::optional(scheme == Scheme::dark ? TrayPanel::dark : TrayPanel::light));
        }
    }

    // The icon that hosts recolour: the tray's arrow in one grey fill, the way GTK recolours a
    // symbolic icon (strokes would keep their colour).
    void theSymbolicIconIsTheArrowInOneFill()
    {
        QFile file(symbolicIcon());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(symbolicIcon()));
        const QByteArray svg = file.readAll();
        QVERIFY(svg.contains("viewBox=\"0 0 16 16\""));
        QVERIFY(!svg.contains("stroke"));
        QCOMPARE(svg.count("fill="), 1);

        const QImage drawn(symbolicIcon());
        if (drawn.isNull())
            QSKIP("Qt's SVG image plugin is missing (libqt6svg6)");
        // Drawn as the light panels' picture of the same size: the same arrow.
        const QImage picture = trayIcon(TrayPanel::light).pixmap(16).toImage();
        QCOMPARE(drawn.size(), QSize(16, 16));
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const int shown = drawn.pixelColor(x, y).alpha();
                QVERIFY2(std::abs(shown - picture.pixelColor(x, y).alpha()) < 48,
                         qPrintable(QStringLiteral("at %1,%2").arg(x).arg(y)));
            }
        }
        QCOMPARE(shadeFor(drawn), std::optional(TrayPanel::light));
    }

private:
    static QString symbolicIcon()
    {
        return QStringLiteral(TESSARIL_BUILD_DIR
                              "/assets/icons/scalable/status/tessaril-symbolic.svg");
    }

    QTemporaryDir _emptyData;
};

QTEST_MAIN(TestTrayIcon)
#include "test_tray_icon.moc"
