#include "tray/tray_icon.h"

#include <QIconEngine>
#include <QPainter>
#include <QStandardPaths>

// The pictures are compiled into a static library, where the linker drops an object file that
// nothing refers to; naming its initialiser keeps them.
static void registerTrayIcons()
{
    Q_INIT_RESOURCE(tray_icons);
}

namespace tessaril {

namespace {

// The pictures of one shade, under the symbolic icon's name. Qt's tray sends status-notifier
// hosts the icon's name and its pictures; a host that finds the name in the icon theme draws the
// symbolic icon, any other draws the pictures. Only an icon from the theme has a name of its own,
// and the theme's would be drawn in the symbolic icon's one grey wherever Qt draws it (an XEmbed
// tray, a host without the name): so the name is lent to the pictures.
class NamedIconEngine final : public QIconEngine
{
public:
    NamedIconEngine(QIcon pictures, QString name)
        : _pictures(std::move(pictures))
        , _name(std::move(name))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        _pictures.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return _pictures.actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return _pictures.pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override
    {
        return _pictures.pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return _pictures.availableSizes(mode, state);
    }
    QString iconName() override { return _name; }
    bool isNull() override { return _pictures.isNull(); }
    QIconEngine* clone() const override { return new NamedIconEngine(_pictures, _name); }

private:
    QIcon _pictures;
    QString _name;
};

// Where hosts look for the symbolic icon: the hicolor theme in the XDG data folders, which every
// icon theme falls back to.
bool symbolicIconInstalled()
{
    return !QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                   QStringLiteral("icons/hicolor/scalable/status/")
                                       + traySymbolicName + QStringLiteral(".svg"))
                .isEmpty();
}

} // namespace

TrayPanel likelyTrayPanel(theme::Scheme scheme, const QString& currentDesktop)
{
    const QStringList desktops = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (desktops.contains(QStringLiteral("GNOME"))
        && !desktops.contains(QStringLiteral("GNOME-Classic")))
        return TrayPanel::dark;
    return scheme == theme::Scheme::dark ? TrayPanel::dark : TrayPanel::light;
}

QIcon trayIcon(TrayPanel panel)
{
    registerTrayIcons();
    const QString folder
        = panel == TrayPanel::dark ? QStringLiteral("dark-panel") : QStringLiteral("light-panel");
    QIcon pictures;
    for (const int size : {16, 22, 24, 32, 44, 48, 64})
        pictures.addFile(QStringLiteral(":/tray/%1/%2.png").arg(folder).arg(size),
                         QSize(size, size));
    // The pictures keep their colours; a mask would be recoloured by the system (macOS).
    pictures.setIsMask(false);
    if (!symbolicIconInstalled())
        return pictures;
    return QIcon(new NamedIconEngine(pictures, traySymbolicName));
}

} // namespace tessaril
