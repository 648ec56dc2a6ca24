#pragma once

#include "support/wait.h"

#include <QAbstractButton>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>

namespace tessaril::test {

// Presses `button`, whose passing caption lasts `caption`, twice, half that time apart, and reads
// its text right after the first press, just before the second, and three quarters of the time
// after the second: past the first press's delay, short of the second's. `meanwhile` runs after
// the first press. The readings come from precise timers started along with the caption's own;
// Qt fires timers in the order they are due, however late it runs them, so each reading falls
// where it should among the caption's own changes.
inline QStringList captionsOverTwoPresses(QAbstractButton* button,
                                          std::chrono::milliseconds caption,
                                          const std::function<void()>& meanwhile = {})
{
    QStringList seen;
    QTest::mouseClick(button, Qt::LeftButton);
    seen << button->text();
    QTimer::singleShot(caption / 2, Qt::PreciseTimer, button, [&seen, button, caption] {
        seen << button->text();
        QTest::mouseClick(button, Qt::LeftButton);
        QTimer::singleShot(caption * 3 / 4, Qt::PreciseTimer, button,
                           [&seen, button] { seen << button->text(); });
    });
    if (meanwhile)
        meanwhile();
    waitFor([&seen] { return seen.size() == 3; }, 10000 + 2 * caption.count());
    return seen;
}

} // namespace tessaril::test
