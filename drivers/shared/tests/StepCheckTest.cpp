// The one step check every wait of the three drivers makes (CheckStep),
// as a table on the fake tick: silence within and at the limit, an answer
// with and without an error code, the tick's wrap, a step tick the receive
// thread stamps after the check read "now", a step another thread moves past
// while the answer is looked at, and a passed or finished exchange.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "drivers/shared/wait/StepCheck.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"

namespace drv {

namespace {

using platform::FakeClock;

/// What the other threads do while the answer is looked at.
enum class During {
    kNothing,
    kStampLate, ///< the receive thread's resend: the tick moves on by 1 ms and the step tick becomes it
    kMovePast,  ///< another thread's restart and answers take the exchange beyond the step
};

struct StepRow {
    const char* name;
    uint32_t now;           ///< the tick at the check
    uint32_t stepTickAgo;   ///< the step tick, this many ms before now (the wrap included)
    int32_t trackerStep;    ///< the tracker's step before the check (the check is of step 2)
    bool done;
    bool answered;
    uint32_t code;          ///< the answer's code
    During during;
    int32_t limitMs;
    StepOutcome outcome;
    uint32_t result;
    uint32_t elapsed;
    int32_t stepAfter;
};

std::ostream& operator<<(std::ostream& out, const StepRow& row) { return out << row.name; }

class StepCheckTable : public ::testing::TestWithParam<StepRow> {
protected:
    void SetUp() override { FakeClock::Enable(GetParam().now); }
    void TearDown() override { FakeClock::Disable(); }
};

constexpr int32_t kStep = 2;

TEST_P(StepCheckTable, Outcome)
{
    const StepRow& row = GetParam();
    StepTracker steps;
    steps.Restart();
    steps.step = row.trackerStep;
    steps.done = row.done;
    steps.stepTick = row.now - row.stepTickAgo;

    int looks = 0;
    const StepCheck check = CheckStep(steps, kStep, row.limitMs, [&](uint32_t& result) {
        ++looks;
        if (row.during == During::kStampLate) {
            FakeClock::Advance(1);
            steps.stepTick = platform::GetTickCount();
        } else if (row.during == During::kMovePast) {
            steps.step = kStep + 1;
        }
        result = row.code;
        return row.answered;
    });

    EXPECT_EQ(check.outcome, row.outcome);
    EXPECT_EQ(check.result, row.result);
    EXPECT_EQ(check.elapsed, row.elapsed);
    EXPECT_EQ(steps.step.load(), row.stepAfter);
    const bool passedBefore = row.trackerStep > kStep || row.done;
    EXPECT_EQ(looks, passedBefore ? 0 : 1);
    if (row.outcome == StepOutcome::kWaiting || row.outcome == StepOutcome::kTimedOut) {
        EXPECT_EQ(steps.waitMs.load(), row.limitMs);
    }
    if (row.outcome == StepOutcome::kAcknowledged) {
        EXPECT_EQ(steps.stepTick.load(), platform::GetTickCount());
    }
}

constexpr uint32_t kNow = 0x00100000;
constexpr uint32_t kJustWrapped = 0x00000010; // 16 ms after the tick wrapped
constexpr auto kNothing = During::kNothing;
constexpr auto kWaiting = StepOutcome::kWaiting;
constexpr auto kTimedOut = StepOutcome::kTimedOut;
constexpr auto kAcknowledged = StepOutcome::kAcknowledged;
constexpr auto kPassed = StepOutcome::kPassed;

INSTANTIATE_TEST_SUITE_P(
    Rows, StepCheckTable,
    ::testing::Values(
        StepRow{"SilenceWithinTheLimit", kNow, 2499, 2, false, false, 0, kNothing, 2500, kWaiting, 0, 2499, 2},
        StepRow{"SilenceAtTheLimit", kNow, 2500, 2, false, false, 0, kNothing, 2500, kTimedOut, 0, 2500, 2},
        StepRow{"NoLimitTimesOutAtOnce", kNow, 0, 2, false, false, 0, kNothing, 0, kTimedOut, 0, 0, 2},
        StepRow{"Success", kNow, 100, 2, false, true, 0, kNothing, 2500, kAcknowledged, 0, 0, 3},
        StepRow{"ErrorAnswer", kNow, 100, 2, false, true, fpd::kDetOccupied, kNothing, 2500, kAcknowledged,
                fpd::kDetOccupied, 0, 3},
        StepRow{"AnswerPastTheLimit", kNow, 9000, 2, false, true, 0, kNothing, 2500, kAcknowledged, 0, 0, 3},
        StepRow{"WithinTheLimitAcrossTheWrap", kJustWrapped, 32, 2, false, false, 0, kNothing, 33, kWaiting, 0, 32,
                2},
        StepRow{"AtTheLimitAcrossTheWrap", kJustWrapped, 32, 2, false, false, 0, kNothing, 32, kTimedOut, 0, 32, 2},
        // The receive thread's resend stamps the step tick after the check
        // read "now": no time has passed, the step still waits.
        StepRow{"StampedLateByTheReceiveThread", kNow, 5000, 2, false, false, 0, During::kStampLate, 2500,
                kWaiting, 0, 0, 2},
        StepRow{"StampedLateAcrossTheWrap", 0xFFFFFFFF, 5000, 2, false, false, 0, During::kStampLate, 2500,
                kWaiting, 0, 0, 2},
        // Another thread moves the exchange beyond the step during the look:
        // neither its answer nor its silence is acted on.
        StepRow{"MovedPastWhileSilent", kNow, 9000, 2, false, false, 0, During::kMovePast, 2500, kPassed, 0, 0, 3},
        StepRow{"MovedPastWithAnAnswer", kNow, 100, 2, false, true, 0, During::kMovePast, 2500, kPassed, 0, 0, 3},
        StepRow{"AlreadyPast", kNow, 9000, 3, false, true, 0, kNothing, 2500, kPassed, 0, 0, 3},
        StepRow{"ExchangeDone", kNow, 9000, 2, true, true, 0, kNothing, 2500, kPassed, 0, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace drv
