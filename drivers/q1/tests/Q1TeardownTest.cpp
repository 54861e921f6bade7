// The teardown holds the object while a firmware upgrade runs, and leaves the
// sinks shut once it has begun.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1DetectorFixture.h"
#include "platform/clock/TickClock.h"
#include "testing/TickPump.h"

namespace q1 {

namespace {

using namespace q1test;
using platform::FakeClock;

class Q1TeardownTest : public Q1DetectorTest {};

TEST_F(Q1TeardownTest, WaitsUntilTheUpgradeHasLeftItsStates)
{
    Create();
    Park(ids::Enm_State_Busy, q1state::kDownloadingFirmware);
    FakeClock::Enable(0x30000);
    // Counted before the thread starts, so before + 1 means the teardown itself is waiting on the
    // tick.
    const int before = FakeClock::Waiters();
    std::atomic<bool> destroyed{false};
    CDetectorQ1* detector = m_detector;
    m_detector = nullptr;
    std::thread destroyer([&] {
        DestroyDetectorT<CDetectorQ1>(detector);
        destroyed = true;
    });
    for (uint32_t state : {17u, 16u, 18u}) {
        fpdtest::ParkedMachine::SetMainState(*detector, static_cast<int32_t>(state));
        // Advancing only once the teardown waits, then letting the due wait end, makes it look at
        // this state before the check.
        ASSERT_TRUE(FakeClock::AwaitWaiters(before + 1));
        FakeClock::Advance(200);
        ASSERT_TRUE(FakeClock::AwaitDueWaiters());
        EXPECT_FALSE(destroyed.load()) << "left in state " << state;
    }
    ASSERT_TRUE(FakeClock::AwaitWaiters(before + 1));
    // State 2 lets the teardown go on; from here the object may be gone at any moment.
    fpdtest::ParkedMachine::SetMainState(*detector, 2);
    // The tick is still fake, so it has to keep moving or the join could block for ever.
    MoveTickDuring([&] { destroyer.join(); });
    FakeClock::Disable();
    EXPECT_TRUE(destroyed.load());
}

} // namespace

} // namespace q1
