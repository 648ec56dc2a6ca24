#pragma once

#include "platform/mdns_broadcaster.h"
#include "support/hold.h"

#include <QCoroTimer>
#include <QList>
#include <QPointer>
#include <chrono>
#include <optional>

namespace tessaril::test {

// A broadcaster whose "network" is a field: `onAir` is what is announced now. Each call resumes
// on a later turn of the event loop, as the real one does, and `failure` makes publish() throw.
class FakeBroadcaster final : public MdnsBroadcaster
{
    Q_OBJECT

public:
    std::optional<MdnsAnnouncement> onAir;
    QList<MdnsAnnouncement> published; // every announcement publish() was given, in order
    int withdrawals = 0;
    std::optional<QString> failure;
    // Announcing waits while it is held, as on a busy network.
    Hold publishHold;

    // A call that its caller stopped waiting for resumes later all the same (a withdrawal that
    // quitting started, when the test's fakes are gone): it leaves the broadcaster alone then.
    QCoro::Task<void> publish(MdnsAnnouncement announcement) override
    {
        published << announcement;
        const QPointer<FakeBroadcaster> self(this);
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self)
            co_return;
        co_await publishHold.pass();
        if (!self)
            co_return;
        if (failure)
            throw MdnsError(failure->toStdString());
        onAir = announcement;
    }

    QCoro::Task<void> withdraw() override
    {
        ++withdrawals;
        const QPointer<FakeBroadcaster> self(this);
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (self)
            onAir.reset();
    }
};

} // namespace tessaril::test
