#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

class QDBusMessage;
class QDBusPendingCall;
class QDBusServiceWatcher;
class QVariant;

namespace tessaril {

// How the desktop would like programs to look: the user's choice of a light or dark style.
class DesktopAppearance : public QObject
{
    Q_OBJECT

public:
    // The freedesktop values of "color-scheme": GNOME's "Default" (its light style) is no
    // preference.
    enum class ColourScheme {
        noPreference = 0,
        dark = 1,
        light = 2,
    };
    Q_ENUM(ColourScheme)

    using QObject::QObject;

    // What the desktop said last; no preference until it has said anything.
    virtual ColourScheme colourScheme() const = 0;

signals:
    void colourSchemeChanged(DesktopAppearance::ColourScheme scheme);
};

class SettingsPortalProxy;

// The desktop's preference as the freedesktop Settings portal tells it: the key "color-scheme" of
// "org.freedesktop.appearance", read with Read (whose answer some portals, Debian 12's among them,
// wrap in a second variant) and followed through SettingChanged. Nothing waits for the portal: a
// portal that is missing, that answers with an error (one without the key) or with a value it
// does not know, means no preference. A portal that starts, or starts again, later is asked
// afresh. The signals are heard from the portal that answered, by its unique name.
class PortalDesktopAppearance final : public DesktopAppearance
{
    Q_OBJECT

public:
    // D-Bus's own limit for an answer, which leaves a portal that the bus starts for the question
    // the time to come up.
    static constexpr std::chrono::milliseconds patience {25000};

    // Asks the portal at once; its answer arrives on the event loop. A portal that has not
    // answered within `firstAnswerWithin` is asked again with `patience`, and heard when it
    // answers.
    explicit PortalDesktopAppearance(const QDBusConnection& bus,
                                     std::chrono::milliseconds firstAnswerWithin = patience,
                                     QObject* parent = nullptr);
    ~PortalDesktopAppearance() override;

    ColourScheme colourScheme() const override { return _scheme; }

    // Waits for the first answer, at most `firstAnswerWithin`, without running the event loop:
    // so that the window can be drawn in the desktop's scheme from its first frame.
    void waitForFirstAnswer();

    static inline const QString portalName = QStringLiteral("org.freedesktop.portal.Desktop");

private:
    void _ask(std::chrono::milliseconds timeout);
    void _takeAnswer(quint64 question, const QDBusMessage& reply);
    void _onPortalChanged(const QString& owner);
    void _listenTo(const QString& owner);
    void _set(ColourScheme scheme);
    static ColourScheme _schemeOf(const QVariant& value);

    QDBusConnection _bus;
    QDBusServiceWatcher* _portalWatcher;
    std::unique_ptr<SettingsPortalProxy> _portal;
    // The question on the way, and the last one whose answer was taken.
    std::unique_ptr<QDBusPendingCall> _pending;
    quint64 _question = 0;
    quint64 _answered = 0;
    ColourScheme _scheme = ColourScheme::noPreference;
};

} // namespace tessaril
