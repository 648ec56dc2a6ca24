#pragma once

#include "support/bus_service.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace tessaril::test {

// The desktop's side of a status-notifier tray, as GNOME's AppIndicator extension or KDE's panel
// runs it: org.kde.StatusNotifierWatcher, with which programs register their tray items and
// trays register as hosts. It records every item registered, in order, by the service the
// program named (Qt names its tray's own bus connection).
class StatusNotifierWatcherAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    // D-Bus properties, read by callers when the signals below tell them of a change; Qt's own
    // notification of a change would reach no one. clazy:excludeall=qproperty-without-notify
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion CONSTANT)

public:
    explicit StatusNotifierWatcherAdaptor(QObject* parent)
        : QDBusAbstractAdaptor(parent)
    {
    }

    QStringList registered;
    bool host = false;

    QStringList registeredItems() const { return registered; }
    bool hostRegistered() const { return host; }
    static int protocolVersion() { return 0; }

    // A tray registering as the host, or leaving, as the watcher announces it.
    void setHost(bool registeredNow)
    {
        if (host == registeredNow)
            return;
        host = registeredNow;
        if (host)
            emit StatusNotifierHostRegistered();
        else
            emit StatusNotifierHostUnregistered();
    }

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
    {
        // The name may also be an object path on the caller's own connection.
        const QString item = service.startsWith(QLatin1Char('/')) ? message.service() : service;
        registered << item;
        emit StatusNotifierItemRegistered(item);
    }
    void RegisterStatusNotifierHost(const QString&) { setHost(true); }

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();
};

class StatusNotifierWatcher : public BusService<StatusNotifierWatcherAdaptor>
{
public:
    explicit StatusNotifierWatcher(bool host)
        : BusService(QStringLiteral("org.kde.StatusNotifierWatcher"),
                     QStringLiteral("/StatusNotifierWatcher"))
    {
        adaptor().host = host;
    }

    const QStringList& registered() const { return adaptor().registered; }
    void setHost(bool registered) { adaptor().setHost(registered); }
};

// What a tray does with a registered item: reads it, and shows and clicks its menu (the
// com.canonical.dbusmenu object the item names), over the session bus.
class StatusNotifierItem
{
public:
    explicit StatusNotifierItem(QString service)
        : _service(std::move(service))
    {
    }

    // One of the item's properties (org.kde.StatusNotifierItem), or nothing.
    std::optional<QVariant> property(const QString& name) const
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            _service, itemPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        get.setArguments({QStringLiteral("org.kde.StatusNotifierItem"), name});
        const QDBusMessage reply
            = QDBusConnection::sessionBus().call(get, QDBus::BlockWithGui, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    // The title of the item's tooltip, what a tray shows when the pointer rests on the icon.
    QString toolTip() const
    {
        const auto value = property(QStringLiteral("ToolTip"));
        if (!value || !value->canConvert<QDBusArgument>())
            return {};
        // (icon name, pixmaps (width, height, ARGB data), title, description)
        const auto toolTip = value->value<QDBusArgument>();
        QString iconName;
        QString title;
        toolTip.beginStructure();
        toolTip >> iconName;
        toolTip.beginArray();
        while (!toolTip.atEnd()) {
            int width = 0;
            int height = 0;
            QByteArray pixels;
            toolTip.beginStructure();
            toolTip >> width >> height >> pixels;
            toolTip.endStructure();
        }
        toolTip.endArray();
        toolTip >> title;
        toolTip.endStructure();
        return title;
    }

    struct Entry
    {
        int id = 0;
        QString label;
        QString type; // "separator" for a separator, else empty
    };

    // The menu's entries below its root, in order; empty when it cannot be read.
    QList<Entry> menu() const
    {
        const QDBusMessage reply = _callMenu(QStringLiteral("GetLayout"), {0, -1, QStringList()});
        QList<Entry> entries;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
            return entries;
        _readLayout(reply.arguments().at(1).value<QDBusArgument>(), entries, true);
        return entries;
    }

    // Clicks the entry labelled `label`, as the tray does when the user picks it; false when
    // there is no such entry or the item did not take the click.
    bool click(const QString& label) const
    {
        for (const Entry& entry : menu()) {
            if (entry.label == label) {
                const QDBusMessage reply = _callMenu(QStringLiteral("Event"),
                                                     {entry.id, QStringLiteral("clicked"),
                                                      QVariant::fromValue(QDBusVariant(0)), 0u});
                return reply.type() == QDBusMessage::ReplyMessage;
            }
        }
        return false;
    }

private:
    static inline const QString itemPath = QStringLiteral("/StatusNotifierItem");

    QDBusMessage _callMenu(const QString& method, const QVariantList& arguments) const
    {
        const auto path = property(QStringLiteral("Menu"));
        if (!path)
            return {};
        QDBusMessage call
            = QDBusMessage::createMethodCall(_service, path->value<QDBusObjectPath>().path(),
                                             QStringLiteral("com.canonical.dbusmenu"), method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui, 10000);
    }

    // A layout entry is (id, properties, children), each child a variant holding an entry.
    static void _readLayout(const QDBusArgument& layout, QList<Entry>& entries, bool root)
    {
        int id = 0;
        QVariantMap properties;
        layout.beginStructure();
        layout >> id >> properties;
        if (!root) {
            entries << Entry {id, properties.value(QStringLiteral("label")).toString(),
                              properties.value(QStringLiteral("type")).toString()};
        }
        layout.beginArray();
        while (!layout.atEnd()) {
            QDBusVariant child;
            layout >> child;
            _readLayout(child.variant().value<QDBusArgument>(), entries, false);
        }
        layout.endArray();
        layout.endStructure();
    }

    QString _service;
};

} // namespace tessaril::test
