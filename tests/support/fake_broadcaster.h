#pragma once

#include "platform/mdns_broadcaster.h"
#include "support/hold.h"

#include <QCoroTimer>
#include <QList>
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

    QCoro::Task<void> publish(MdnsAnnouncement announcement) override
    {
        published << announcement;
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await publishHold.pass();
        if (failure)
            throw MdnsError(failure->toStdString());
        onAir = announcement;
    }

    QCoro::Task<void> withdraw() override
    {
        ++withdrawals;
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        onAir.reset();
    }
};

} // namespace tessaril::test
