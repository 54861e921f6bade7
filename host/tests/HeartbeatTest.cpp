// The heartbeat rules on the fake tick: one pass at a time, the tick set by
// the test. And the whole loop once, ended by `destroyRequest`.
#include "host/tests/ServiceFixture.h"
#include "platform/clock/TickClock.h"

namespace {

using Beat = ServiceUnderTest::Beat;

class HeartbeatTest : public ServiceFixture, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override
    {
        platform::FakeClock::Enable(GetParam());
        ServiceFixture::SetUp();
    }
    void TearDown() override
    {
        ServiceFixture::TearDown();
        platform::FakeClock::Disable();
    }

    /// One pass at `ms` after the start.
    Beat PassAt(uint32_t ms)
    {
        platform::FakeClock::Set(GetParam() + ms);
        return m_service->HeartbeatPass();
    }
    int32_t ServiceBeat() { return MailboxLoad(m_block->serviceHeartbeat); }
    void ClientBeat(int32_t value) { MailboxStore(m_block->clientHeartbeat, value); }
};

TEST_P(HeartbeatTest, StartsWithThePresetClientValue)
{
    EXPECT_EQ(ServiceBeat(), 0);
    EXPECT_EQ(MailboxLoad(m_block->clientHeartbeat), 1);
}

TEST_P(HeartbeatTest, ServiceBeatRisesOnlyAfterMoreThan100Ms)
{
    EXPECT_EQ(PassAt(100), Beat::Continue);
    EXPECT_EQ(ServiceBeat(), 0);
    EXPECT_EQ(PassAt(101), Beat::Continue);
    EXPECT_EQ(ServiceBeat(), 1);
    EXPECT_EQ(PassAt(201), Beat::Continue);
    EXPECT_EQ(ServiceBeat(), 1);
    EXPECT_EQ(PassAt(202), Beat::Continue);
    EXPECT_EQ(ServiceBeat(), 2);
}

TEST_P(HeartbeatTest, ServiceBeatIsA32BitCounterThatWraps)
{
    // The client can write the field: the count goes on from whatever it holds.
    MailboxStore(m_block->serviceHeartbeat, INT32_MAX);
    ASSERT_EQ(PassAt(101), Beat::Continue);
    EXPECT_EQ(ServiceBeat(), INT32_MIN);
    MailboxStore(m_block->serviceHeartbeat, -1);
    ASSERT_EQ(PassAt(202), Beat::Continue);
    EXPECT_EQ(ServiceBeat(), 0);
}

TEST_P(HeartbeatTest, AClientThatNeverBeatsIsLostAfterMoreThan3000Ms)
{
    // The first pass sees the preset 1 as the client's change.
    ASSERT_EQ(PassAt(0), Beat::Continue);
    for (uint32_t ms = 31; ms <= 3000; ms += 31) ASSERT_EQ(PassAt(ms), Beat::Continue) << ms;
    EXPECT_EQ(PassAt(3000), Beat::Continue);
    EXPECT_EQ(PassAt(3001), Beat::ClientLost);
}

TEST_P(HeartbeatTest, EveryChangeOfTheClientValueRestartsItsTime)
{
    ASSERT_EQ(PassAt(0), Beat::Continue);
    for (uint32_t ms = 31; ms <= 2900; ms += 31) ASSERT_EQ(PassAt(ms), Beat::Continue);
    ClientBeat(-7); // any change counts
    ASSERT_EQ(PassAt(2914), Beat::Continue);
    for (uint32_t ms = 2945; ms <= 5914; ms += 31) ASSERT_EQ(PassAt(ms), Beat::Continue) << ms;
    EXPECT_EQ(PassAt(5915), Beat::ClientLost);
}

TEST_P(HeartbeatTest, ClientValueZeroSuspendsTheTimeout)
{
    ASSERT_EQ(PassAt(0), Beat::Continue);
    ClientBeat(0);
    for (uint32_t ms = 31; ms <= 60000; ms += 31) ASSERT_EQ(PassAt(ms), Beat::Continue) << ms;
    // Back from 0: the 3000 ms start at the change.
    ClientBeat(5);
    ASSERT_EQ(PassAt(60010), Beat::Continue);
    for (uint32_t ms = 60041; ms <= 63010; ms += 31) ASSERT_EQ(PassAt(ms), Beat::Continue) << ms;
    EXPECT_EQ(PassAt(63011), Beat::ClientLost);
}

TEST_P(HeartbeatTest, AStallOfTheLoopGivesTheClientAFreshTimeout)
{
    ASSERT_EQ(PassAt(0), Beat::Continue);
    ASSERT_EQ(PassAt(31), Beat::Continue);
    // The machine slept for 10 s between two passes.
    ASSERT_EQ(PassAt(10031), Beat::Continue);
    for (uint32_t ms = 10062; ms <= 13031; ms += 31) ASSERT_EQ(PassAt(ms), Beat::Continue) << ms;
    EXPECT_EQ(PassAt(13032), Beat::ClientLost);
}

TEST_P(HeartbeatTest, AGapOf1500MsIsNotAStall)
{
    ASSERT_EQ(PassAt(0), Beat::Continue);
    ASSERT_EQ(PassAt(1500), Beat::Continue);
    ASSERT_EQ(PassAt(2900), Beat::Continue);
    EXPECT_EQ(PassAt(3001), Beat::ClientLost);
}

TEST_P(HeartbeatTest, AGapOf1501MsIsAStall)
{
    ASSERT_EQ(PassAt(0), Beat::Continue);
    ASSERT_EQ(PassAt(1501), Beat::Continue);
    ASSERT_EQ(PassAt(2900), Beat::Continue);
    EXPECT_EQ(PassAt(3001), Beat::Continue);
    ASSERT_EQ(PassAt(4400), Beat::Continue);
    EXPECT_EQ(PassAt(4502), Beat::ClientLost);
}

TEST_P(HeartbeatTest, DestroyRequestEndsTheLoopWithinOnePass)
{
    ASSERT_EQ(PassAt(0), Beat::Continue);
    MailboxStore(m_block->destroyRequest, 1);
    EXPECT_EQ(PassAt(31), Beat::DestroyRequested);
}

TEST_P(HeartbeatTest, TheLoopRunsOnTheTickAndTerminatesOnDestroyRequest)
{
    std::atomic<bool> ended{false};
    std::thread loop([&] {
        m_service->HeartbeatLoop();
        ended = true;
    });
    // Ends the loop also when an assertion below returns early.
    struct EndLoop {
        std::thread& loop;
        std::atomic<bool>& ended;
        DetServiceMailbox* block;
        ~EndLoop()
        {
            MailboxStore(block->destroyRequest, 1);
            while (!ended.load()) {
                platform::FakeClock::Advance(31);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            loop.join();
        }
    } endLoop{loop, ended, m_block.get()};
    // Each pass pauses 31 ticks; each step of 101 ticks makes one more beat.
    for (int32_t beat = 1; beat <= 5; ++beat) {
        ASSERT_TRUE(platform::FakeClock::AwaitWaiters(1));
        platform::FakeClock::Advance(101);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ServiceBeat() < beat && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(ServiceBeat(), beat);
    }
    EXPECT_FALSE(ended.load());
    MailboxStore(m_block->destroyRequest, 1);
    platform::FakeClock::Advance(31);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(MailboxLoad(m_block->destroyRequest), 1);
}

// Starts well inside the tick, and 1 s before the 32-bit tick wraps.
INSTANTIATE_TEST_SUITE_P(Ticks, HeartbeatTest, ::testing::Values(1000000u, 0xFFFFFFFFu - 1000u));

} // namespace
