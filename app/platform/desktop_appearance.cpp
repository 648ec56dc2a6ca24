#include "platform/desktop_appearance.h"

#include <QDBusAbstractInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QVariant>

namespace tessaril {

namespace {
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");
} // namespace

// Relays the portal's SettingChanged as a Qt signal, which must carry the D-Bus member's own
// name. Bound to the portal's unique bus name, so creating it needs no call to the bus.
class SettingsPortalProxy final : public QDBusAbstractInterface
{
    Q_OBJECT

public:
    SettingsPortalProxy(const QString& owner, const QDBusConnection& bus)
        : QDBusAbstractInterface(owner, portalPath, "org.freedesktop.portal.Settings", bus, nullptr)
    {
    }

signals:
    void SettingChanged(const QString& settingNamespace, const QString& key,
                        const QDBusVariant& value);
};

PortalDesktopAppearance::PortalDesktopAppearance(const QDBusConnection& bus,
                                                 std::chrono::milliseconds firstAnswerWithin,
                                                 QObject* parent)
    : DesktopAppearance(parent)
    , _bus(bus)
    , _portalWatcher(
          new QDBusServiceWatcher(portalName, _bus, QDBusServiceWatcher::WatchForOwnerChange, this))
{
    connect(
        _portalWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString&, const QString& owner) { _onPortalChanged(owner); });
    _ask(firstAnswerWithin);
}

PortalDesktopAppearance::~PortalDesktopAppearance() = default;

void PortalDesktopAppearance::waitForFirstAnswer()
{
    if (_answered != 0 || !_pending)
        return;
    // The question's own time limit bounds the wait: it ends with the answer or with D-Bus's
    // "no reply", whichever comes first.
    _pending->waitForFinished();
    _takeAnswer(_question, _pending->reply());
}

void PortalDesktopAppearance::_ask(std::chrono::milliseconds timeout)
{
    if (!_bus.isConnected())
        return;
    const quint64 question = ++_question;
    QDBusMessage message = QDBusMessage::createMethodCall(portalName, portalPath, settingsInterface,
                                                          QStringLiteral("Read"));
    message << appearanceNamespace << schemeKey;
    _pending = std::make_unique<QDBusPendingCall>(
        _bus.asyncCall(message, static_cast<int>(timeout.count())));
    auto* watcher = new QDBusPendingCallWatcher(*_pending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, question](QDBusPendingCallWatcher* answered) {
                answered->deleteLater();
                _takeAnswer(question, answered->reply());
            });
}

void PortalDesktopAppearance::_takeAnswer(quint64 question, const QDBusMessage& reply)
{
    // An earlier question's answer, or one taken already while waiting for it.
    if (question != _question || question == _answered)
        return;
    _answered = question;
    if (reply.type() == QDBusMessage::ReplyMessage) {
        _listenTo(reply.service());
        _set(_schemeOf(reply.arguments().value(0)));
        return;
    }
    // Too slow to wait for, not gone: heard whenever it answers.
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")) {
        _ask(patience);
        return;
    }
    // No portal, or one that does not know the key.
    _set(ColourScheme::noPreference);
}

void PortalDesktopAppearance::_onPortalChanged(const QString& owner)
{
    if (_portal && _portal->service() == owner)
        return;
    // A portal that went takes nothing with it: the desktop's choice stays what it was told.
    _portal.reset();
    if (!owner.isEmpty())
        _ask(patience);
}

void PortalDesktopAppearance::_listenTo(const QString& owner)
{
    if (owner.isEmpty() || (_portal && _portal->service() == owner))
        return;
    _portal = std::make_unique<SettingsPortalProxy>(owner, _bus);
    connect(_portal.get(), &SettingsPortalProxy::SettingChanged, this,
            [this](const QString& settingNamespace, const QString& key, const QDBusVariant& value) {
                if (settingNamespace == appearanceNamespace && key == schemeKey)
                    _set(_schemeOf(value.variant()));
            });
}

void PortalDesktopAppearance::_set(ColourScheme scheme)
{
    if (scheme == _scheme)
        return;
    _scheme = scheme;
    emit colourSchemeChanged(scheme);
}

DesktopAppearance::ColourScheme PortalDesktopAppearance::_schemeOf(const QVariant& value)
{
    // Read answers the value in a variant, and the portals that wrap it once more are kept so for
    // their older callers; a few wrappings more are no trouble either.
    QVariant inner = value;
    for (int depth = 0; depth < 4 && inner.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth)
        inner = inner.value<QDBusVariant>().variant();
    switch (inner.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
        break;
    default:
        return ColourScheme::noPreference;
    }
    switch (inner.toLongLong()) {
    case 1:
        return ColourScheme::dark;
    case 2:
        return ColourScheme::light;
    default:
        return ColourScheme::noPreference;
    }
}

} // namespace tessaril

#include "desktop_appearance.moc"
