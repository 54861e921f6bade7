// The event hand-over by wakes: the host's announce wakes a client asleep on
// the pending flag, and the client's wake after its take ends the host's
// wait, with the host's re-check set far beyond the test's guard, so that
// only the wakes can move the events along.
#include "fpd/DetServiceWake.h"

#include <future>
#include <vector>

#include "host/tests/ServiceFixture.h"

namespace {

/// Far longer than any guard of the test.
constexpr uint32_t kNoRecheckUs = 600u * 1000u * 1000u;

using EventWakeTest = ServiceFixture;

TEST_F(EventWakeTest, AnnounceAndTakeWakeEachOtherWithoutARecheck)
{
    m_service->SetTakeRecheck(kNoRecheckUs);
    MailboxEvent& event = m_block->event;
    std::atomic<bool> stop{false};

    // A client that only ever sleeps on the flag: it sees an event only when
    // the host's announce wakes it, and the host sees the take only by its wake.
    std::vector<int32_t> taken;
    std::thread client([&] {
        while (taken.size() < 3 && !stop.load()) {
            if (MailboxLoad(event.pending) != 1) {
                MailboxWaitWhile(event.pending, 0, kNoRecheckUs);
                continue;
            }
            taken.push_back(event.eventId);
            MailboxStore(event.pending, 0);
            MailboxWake(event.pending);
        }
    });
    std::atomic<int> returned{0};
    auto driver = std::async(std::launch::async, [&] {
        for (int32_t id : {101, 102, 103}) {
            m_service->ForwardEvent(1, id, 0, "event", 0, 0, 0, nullptr);
            ++returned;
        }
    });

    const bool delivered = driver.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(delivered) << "a wake was missed: " << returned.load() << " events returned";
    if (!delivered) {
        // Ends both sleeps: the host's through the stop, the client's here.
        m_service->Terminate();
        stop = true;
        MailboxWake(event.pending);
    }
    driver.wait();
    client.join();
    EXPECT_EQ(taken, (std::vector<int32_t>{101, 102, 103}));
    EXPECT_EQ(returned.load(), 3);
    EXPECT_EQ(MailboxLoad(event.pending), 0);
}

} // namespace
