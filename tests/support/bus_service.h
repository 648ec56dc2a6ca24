#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace tessaril::test {

// A desktop service played by the test: `Adaptor` (a QDBusAbstractAdaptor) exported at `path`
// under the well-known `name` on the session bus, on a connection of its own, so that the
// program's calls travel through the bus daemon as they do on a desktop.
template<typename Adaptor>
class BusService
{
public:
    BusService(QString name, QString path)
        : _name(std::move(name))
        , _path(std::move(path))
        , _bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                             QStringLiteral("test-service-") + _name))
        , _adaptor(new Adaptor(&_root))
    {
        _registered = _bus.registerObject(_path, &_root, QDBusConnection::ExportAdaptors)
            && _bus.registerService(_name);
    }
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    ~BusService()
    {
        _bus.unregisterService(_name);
        _bus.unregisterObject(_path);
        QDBusConnection::disconnectFromBus(QStringLiteral("test-service-") + _name);
    }

    bool isRegistered() const { return _registered; }
    Adaptor& adaptor() { return *_adaptor; }
    const Adaptor& adaptor() const { return *_adaptor; }

private:
    QString _name;
    QString _path;
    QDBusConnection _bus;
    QObject _root;
    Adaptor* _adaptor;
    bool _registered = false;
};

} // namespace tessaril::test
