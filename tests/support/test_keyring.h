#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QString>
#include <optional>

namespace tessaril::test {

// A secret as the Secret Service carries it on the bus: (oayays).
struct BusSecret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

inline QDBusArgument& operator<<(QDBusArgument& argument, const BusSecret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, BusSecret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace tessaril::test

Q_DECLARE_METATYPE(tessaril::test::BusSecret)

namespace tessaril::test {

// The test session's keyring (scripts/with-keyring starts a throwaway gnome-keyring), locked and
// unlocked as its user would, but without a prompt: gnome-keyring takes the password over the
// bus. Every call is bounded by the bus's timeout.
class TestKeyring
{
public:
    // The password scripts/with-keyring gives the login keyring.
    static constexpr const char* password = "tessaril-test";

    TestKeyring() { qDBusRegisterMetaType<BusSecret>(); }

    static bool isAvailable()
    {
        auto* bus = QDBusConnection::sessionBus().interface();
        return bus && bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
    }

    // The login collection, where new secrets go.
    QString collection() const
    {
        const QDBusMessage reply = _call(_servicePath, _serviceInterface,
                                         QStringLiteral("ReadAlias"), {QStringLiteral("default")});
        return reply.arguments().isEmpty()
            ? QString()
            : reply.arguments().constFirst().value<QDBusObjectPath>().path();
    }

    std::optional<bool> isLocked() const
    {
        const QDBusMessage reply = _call(
            collection(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
            {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
    }

    bool lock() const
    {
        const QDBusMessage reply
            = _call(_servicePath, _serviceInterface, QStringLiteral("Lock"),
                    {QVariant::fromValue(QList<QDBusObjectPath> {QDBusObjectPath(collection())})});
        return reply.type() == QDBusMessage::ReplyMessage && isLocked() == true;
    }

    bool unlock() const
    {
        // The password travels in a plain session of this connection.
        const QDBusMessage session
            = _call(_servicePath, _serviceInterface, QStringLiteral("OpenSession"),
                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
        if (session.type() != QDBusMessage::ReplyMessage || session.arguments().size() < 2)
            return false;
        const BusSecret secret {session.arguments().at(1).value<QDBusObjectPath>(),
                                {},
                                QByteArray(password),
                                QStringLiteral("text/plain")};
        const QDBusMessage reply = _call(
            _servicePath,
            QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
            QStringLiteral("UnlockWithMasterPassword"),
            {QVariant::fromValue(QDBusObjectPath(collection())), QVariant::fromValue(secret)});
        return reply.type() == QDBusMessage::ReplyMessage && isLocked() == false;
    }

private:
    static QDBusMessage _call(const QString& path, const QString& interface, const QString& method,
                              const QVariantList& arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), path, interface, method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    }

    const QString _servicePath = QStringLiteral("/org/freedesktop/secrets");
    const QString _serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
};

// Locks the test keyring for the life of the guard, and unlocks it again when it goes, also
// when the test fails: the other tests of the session need it unlocked.
class LockedKeyring
{
public:
    explicit LockedKeyring(const TestKeyring& keyring)
        : _keyring(keyring)
        , _locked(keyring.lock())
    {
    }
    ~LockedKeyring()
    {
        if (_keyring.isLocked() != false)
            _keyring.unlock();
    }
    LockedKeyring(const LockedKeyring&) = delete;
    LockedKeyring& operator=(const LockedKeyring&) = delete;

    bool isLocked() const { return _locked; }

private:
    const TestKeyring& _keyring;
    bool _locked;
};

} // namespace tessaril::test
