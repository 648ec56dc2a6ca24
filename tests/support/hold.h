#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

namespace tessaril::test {

// Holds a fake's calls back while `held`, as a slow keyring or network would, until release():
// a test can then do something (quit, destroy the caller) while a call is still under way.
class Hold : public QObject
{
    Q_OBJECT

public:
    bool held = false;
    // How many calls are waiting now.
    int waiting = 0;

    // Awaited by the fake's call: returns at once unless the hold is on.
    QCoro::Task<void> pass()
    {
        if (!held)
            co_return;
        ++waiting;
        co_await qCoro(this, &Hold::released);
        --waiting;
    }

    void release()
    {
        held = false;
        emit released();
    }

signals:
    void released();
};

} // namespace tessaril::test
