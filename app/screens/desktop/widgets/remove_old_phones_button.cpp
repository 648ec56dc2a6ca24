#include "screens/desktop/widgets/remove_old_phones_button.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/widgets/keyboard_navigation.h"

#include <chrono>

namespace tessaril {

namespace {

constexpr qint64 oldAfterDays = 30;

} // namespace

RemoveOldPhonesButton::RemoveOldPhonesButton(const PairedDeviceRegistry& registry,
                                             const Clock& clock, QWidget* parent)
    : QPushButton(RemoveOldPhonesButton::text(), parent)
    , _registry(registry)
    , _clock(clock)
{
    setObjectName(QStringLiteral("remove_old_phones_button"));
    // While no phone is old enough the button is grey, not merely still.
    theme::setStyleSheet(this, []() -> QString {
        return theme::buttonStyleSheet(theme::ButtonKind::secondary)()
            + QStringLiteral("QPushButton:disabled { color: %1; }").arg(theme::faintText().name());
    });
    setFont(theme::font(theme::TextStyle::body));
    setCursor(Qt::PointingHandCursor);
    keyboard::pressOnReturn(this);

    _recount.setSingleShot(true);
    _recount.setInterval(0);
    connect(&_recount, &QTimer::timeout, this, &RemoveOldPhonesButton::_count);
    const auto recount = [this] {
        if (!_recount.isActive())
            _recount.start();
    };
    connect(&registry, &PairedDeviceRegistry::deviceAdded, this, recount);
    connect(&registry, &PairedDeviceRegistry::deviceChanged, this, recount);
    connect(&registry, &PairedDeviceRegistry::deviceRemoved, this, recount);
    connect(&registry, &PairedDeviceRegistry::devicesReset, this, recount);
    connect(&_ageing, &QTimer::timeout, this, &RemoveOldPhonesButton::_count);
    _ageing.start(std::chrono::minutes(1));
    _count();
}

LocalDateTime RemoveOldPhonesButton::cutoff(const Clock& clock)
{
    constexpr qint64 microsecondsPerDay = 24LL * 60 * 60 * 1'000'000;
    return LocalDateTime::fromMicrosecondsSinceEpoch(clock.now().toMicrosecondsSinceEpoch()
                                                     - oldAfterDays * microsecondsPerDay);
}

QString RemoveOldPhonesButton::countText(qsizetype count)
{
    if (count == 0)
        return tr("No phones have gone 30 days without connecting.");
    return tr("%n phones have not connected for 30 days.", nullptr, static_cast<int>(count));
}

void RemoveOldPhonesButton::_count()
{
    _recount.stop();
    qsizetype paired = 0;
    qsizetype old = 0;
    try {
        paired = _registry.devices().size();
        old = _registry.countNotSeenSince(cutoff(_clock));
    } catch (const std::exception&) {
        // A list that cannot be read offers nothing to remove; the layout, which reads it too,
        // logs why.
    }
    setEnabled(old > 0);
    // What a screen reader says of the button, grey or not: the line beside it.
    setAccessibleDescription(countText(old));
    if (paired == _paired && old == _old)
        return;
    _paired = paired;
    _old = old;
    emit counted(paired, old);
}

} // namespace tessaril
