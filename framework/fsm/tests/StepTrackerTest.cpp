// The step tracker of a multi-step exchange, on the fake tick.
#include <gtest/gtest.h>

#include "framework/fsm/StepTracker.h"

namespace {

// Drives a StepTracker by hand and reads its fields back as the fake tick moves. Restart opens an
// exchange at step 1; Advance then takes a step number and whether it was answered, and holds,
// moves on or reports the step as already past. The tick starts at 5000, so expected stamps are
// 5000 plus the advances made.
class StepTrackerTest : public ::testing::Test {
protected:
    void SetUp() override { platform::FakeClock::Enable(5000); }
    void TearDown() override { platform::FakeClock::Disable(); }
};

TEST_F(StepTrackerTest, RestartBeginsAnExchangeNow)
{
    StepTracker steps;
    // Fields are dirtied first so that one Restart fails to reset shows up.
    steps.step = 4;
    steps.stepState = StepTracker::kAdvanced;
    steps.done = true;
    steps.waitMs = 3000;
    platform::FakeClock::Advance(70);
    EXPECT_EQ(steps.Restart(), 5070u);
    EXPECT_EQ(steps.step.load(), 1);
    EXPECT_EQ(steps.stepState.load(), StepTracker::kWaiting);
    EXPECT_FALSE(steps.done.load());
    EXPECT_EQ(steps.startTick.load(), 5070u);
    EXPECT_EQ(steps.stepTick.load(), 5070u);
    EXPECT_EQ(steps.waitMs.load(), 0);
}

TEST_F(StepTrackerTest, AdvanceMovesOnlyOnAnAnswerToTheCurrentStepOrALaterOne)
{
    StepTracker steps;
    steps.Restart();
    platform::FakeClock::Advance(15);
    EXPECT_EQ(steps.Advance(1, false), StepTracker::kWaiting);
    EXPECT_EQ(steps.step.load(), 1);
    // Still the restart's tick, not 5015: an unanswered call does not renew the step's start.
    EXPECT_EQ(steps.stepTick.load(), 5000u);

    EXPECT_EQ(steps.Advance(1, true), StepTracker::kAdvanced);
    EXPECT_EQ(steps.step.load(), 2);
    EXPECT_EQ(steps.stepTick.load(), 5015u);
    EXPECT_EQ(steps.stepState.load(), StepTracker::kAdvanced);

    // A late answer to step 1 changes nothing but the recorded outcome.
    platform::FakeClock::Advance(15);
    EXPECT_EQ(steps.Advance(1, true), StepTracker::kAlreadyPast);
    EXPECT_EQ(steps.step.load(), 2);
    EXPECT_EQ(steps.stepTick.load(), 5015u);
    EXPECT_EQ(steps.stepState.load(), StepTracker::kAlreadyPast);

    // A later step's answer moves past it.
    EXPECT_EQ(steps.Advance(3, true), StepTracker::kAdvanced);
    EXPECT_EQ(steps.step.load(), 4);
    EXPECT_EQ(steps.stepTick.load(), 5030u);
}

} // namespace
