#pragma once

#include "models/local_date_time.h"
#include "platform/clock.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <optional>

namespace tessaril {

// Whether the user asked the desktop to take no files for a while: for a time, or until they
// resume. While it is paused the server turns new uploads away (uploads already arriving go on);
// the ping and pairing are not affected. Kept in memory only, so that every start receives.
//
// A pause for a time ends at a wall-clock moment, rounded up to the whole minute so that the
// time the window shows is the time it ends. The clock decides: a clock set forward (a laptop
// woken from suspend, whose timers stood still) ends the pause at once, one set back keeps it to
// that moment. isPaused() asks the clock itself; a timer looks at least every `checkInterval`, so
// that the end is announced soon after it came.
class ReceivingPause : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds defaultCheckInterval {10};

    explicit ReceivingPause(const Clock& clock, QObject* parent = nullptr);

    // How long at most between two looks at the clock for the end of the pause.
    std::chrono::milliseconds checkInterval {defaultCheckInterval};

    // Pauses until `duration` from now (rounded up to the minute), in place of any pause before.
    // A duration of no length resumes.
    void pauseFor(std::chrono::milliseconds duration);
    // Pauses until resume(), in place of any pause before.
    void pauseUntilResumed();
    void resume();

    bool isPaused() const;
    // When the pause ends; nothing when not paused, or paused until resumed.
    std::optional<LocalDateTime> pausedUntil() const;
    // The whole seconds until the pause ends, rounded up; nothing when there is no end.
    std::optional<qint64> secondsLeft() const;
    // "Receiving paused until 14:30" (the local time in the locale's short format), "Receiving
    // paused" until resumed; empty while receiving.
    QString statusText() const;

signals:
    // Paused, paused anew, or resumed (by the user or by the end of the time).
    void changed();

private:
    void _check();
    void _scheduleCheck();
    void _set(bool paused, std::optional<qint64> endMicroseconds);

    const Clock& _clock;
    QTimer _endCheck;
    bool _paused = false;
    // The end in microseconds since the epoch; nothing until resumed.
    std::optional<qint64> _endMicroseconds;
};

} // namespace tessaril
