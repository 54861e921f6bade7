// The course of an offset run: what an abort finds at each point of the run,
// an abort racing the run's last step decided one way (the loser seeing what
// the winner marked), and the run's pause: ended at once by an abort, within
// a look by the driver's cut, by an interruption, and otherwise running its
// time on the tick; on the real tick an abort wakes it.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include <boost/chrono/duration.hpp>
#include <boost/thread/thread.hpp>

#include "drivers/shared/calibration/OffsetRunCourse.h"
#include "platform/clock/TickClock.h"
#include "testing/TickPump.h"

namespace drv {

namespace {

using platform::FakeClock;

// --- What an abort finds ----------------------------------------------------------

enum class CourseStep : uint8_t { kOpen, kAbort, kClaim, kClaimCut, kEnd };

struct AbortRow {
    const char* name;
    std::vector<CourseStep> before;
    OffsetAbort answer;
    bool marked;            ///< the driver's mark made for it
    OffsetRunCourse after;  ///< where the run is after the abort
};

const AbortRow kAbortRows[] = {
    {"NoRun", {}, OffsetAbort::kNoRun, false, OffsetRunCourse::kNone},
    {"Running", {CourseStep::kOpen}, OffsetAbort::kTaken, true, OffsetRunCourse::kAborted},
    {"AbortedEarlier", {CourseStep::kOpen, CourseStep::kAbort}, OffsetAbort::kTakenEarlier, true, OffsetRunCourse::kAborted},
    {"LastStepClaimed", {CourseStep::kOpen, CourseStep::kClaim}, OffsetAbort::kTooLate, false, OffsetRunCourse::kLastStep},
    // A claim the driver's cut refused leaves the run going on.
    {"ClaimCut", {CourseStep::kOpen, CourseStep::kClaimCut}, OffsetAbort::kTaken, true, OffsetRunCourse::kAborted},
    {"Ended", {CourseStep::kOpen, CourseStep::kEnd}, OffsetAbort::kNoRun, false, OffsetRunCourse::kNone},
    {"AbortedRunEnded", {CourseStep::kOpen, CourseStep::kAbort, CourseStep::kEnd}, OffsetAbort::kNoRun, false, OffsetRunCourse::kNone},
    {"OpenedAgainAfterAnAbort", {CourseStep::kOpen, CourseStep::kAbort, CourseStep::kOpen}, OffsetAbort::kTaken, true,
     OffsetRunCourse::kAborted},
};

class OffsetRunCourseAbortTest : public ::testing::TestWithParam<AbortRow> {};

TEST_P(OffsetRunCourseAbortTest, AnswersWhereTheRunIs)
{
    const AbortRow& row = GetParam();
    COffsetRunCourse course;
    for (CourseStep step : row.before) {
        switch (step) {
        case CourseStep::kOpen: course.Open(); break;
        case CourseStep::kAbort: course.AskAbort(); break;
        case CourseStep::kClaim: ASSERT_TRUE(course.ClaimLastStep()); break;
        case CourseStep::kClaimCut: ASSERT_FALSE(course.ClaimLastStep([] { return true; })); break;
        case CourseStep::kEnd: course.End(); break;
        }
    }
    bool marked = false;
    EXPECT_EQ(course.AskAbort([&] { marked = true; }), row.answer);
    EXPECT_EQ(marked, row.marked);
    EXPECT_EQ(course.Now(), row.after);
    // Once aborted, the run's last step is not claimed; claimed, it stays so.
    EXPECT_EQ(course.ClaimLastStep(), false);
}

INSTANTIATE_TEST_SUITE_P(Rows, OffsetRunCourseAbortTest, ::testing::ValuesIn(kAbortRows),
                         [](const ::testing::TestParamInfo<AbortRow>& info) { return info.param.name; });

// --- An abort racing the last step ----------------------------------------------------

TEST(OffsetRunCourseRaceTest, AbortAgainstLastStepIsDecidedOneWayAndTheLoserSeesTheMark)
{
    constexpr int kRounds = 300;
    int taken = 0;
    int claimed = 0;
    for (int round = 0; round < kRounds; ++round) {
        COffsetRunCourse course;
        course.Open();
        std::atomic<bool> mark{false};
        std::latch go(2);
        OffsetAbort answer = OffsetAbort::kNoRun;
        bool claim = false;
        bool sawMark = false;
        std::thread aborter([&] {
            go.arrive_and_wait();
            answer = course.AskAbort([&] { mark.store(true); });
        });
        std::thread runner([&] {
            go.arrive_and_wait();
            claim = course.ClaimLastStep();
            sawMark = mark.load();
        });
        aborter.join();
        runner.join();
        SCOPED_TRACE(round);
        if (claim) {
            ++claimed;
            EXPECT_EQ(answer, OffsetAbort::kTooLate);
            EXPECT_FALSE(mark.load()) << "a run that made its template was also aborted";
            EXPECT_EQ(course.Now(), OffsetRunCourse::kLastStep);
        } else {
            ++taken;
            EXPECT_EQ(answer, OffsetAbort::kTaken);
            EXPECT_TRUE(sawMark) << "the claim lost to an abort whose mark it did not see";
            EXPECT_EQ(course.Now(), OffsetRunCourse::kAborted);
        }
    }
    EXPECT_EQ(taken + claimed, kRounds);
}

// --- The run's pause -------------------------------------------------------------------

/// What happens while the pause waits.
enum class PauseMeanwhile : uint8_t {
    kNothing,   ///< the tick runs up to the pause's time
    kAbort,     ///< an abort is asked, the tick standing still
    kCut,       ///< the driver's cut comes to hold; the tick moves one look on
    kInterrupt, ///< the waiting thread is interrupted, the tick standing still
};

struct PauseRow {
    const char* name;
    bool withCut;   ///< the pause with the driver's cut
    bool claimed;   ///< the run's last step claimed before the pause
    PauseMeanwhile during;
    OffsetPauseEnd end;
};

const PauseRow kPauseRows[] = {
    {"RunsItsTime", false, false, PauseMeanwhile::kNothing, OffsetPauseEnd::kRanItsTime},
    {"RunsItsTimeLookingAtTheCut", true, false, PauseMeanwhile::kNothing, OffsetPauseEnd::kRanItsTime},
    {"AbortEndsItAtOnce", false, false, PauseMeanwhile::kAbort, OffsetPauseEnd::kCut},
    {"AbortEndsItAtOnceLookingAtTheCut", true, false, PauseMeanwhile::kAbort, OffsetPauseEnd::kCut},
    // The last step's pause is not the abort's to end: it is too late.
    {"AbortTooLateLeavesItRunning", true, true, PauseMeanwhile::kAbort, OffsetPauseEnd::kRanItsTime},
    {"CutEndsItWithinALook", true, false, PauseMeanwhile::kCut, OffsetPauseEnd::kCut},
    {"CutEndsTheLastStepsPause", true, true, PauseMeanwhile::kCut, OffsetPauseEnd::kCut},
    {"InterruptionStopsIt", false, false, PauseMeanwhile::kInterrupt, OffsetPauseEnd::kStopped},
};

constexpr uint32_t kPauseMs = 100;

class OffsetRunCoursePauseTest : public ::testing::TestWithParam<PauseRow> {
protected:
    void SetUp() override { FakeClock::Enable(5000); }
    void TearDown() override { FakeClock::Disable(); }
};

TEST_P(OffsetRunCoursePauseTest, EndsAsWhatHappensWhileItWaits)
{
    const PauseRow& row = GetParam();
    COffsetRunCourse course;
    course.Open();
    if (row.claimed) {
        ASSERT_TRUE(course.ClaimLastStep());
    }
    std::atomic<bool> cut{false};
    std::atomic<bool> done{false};
    OffsetPauseEnd end = OffsetPauseEnd::kRanItsTime;
    boost::thread pauser([&] {
        end = row.withCut ? course.Pause(kPauseMs, [&] { return cut.load(); }) : course.Pause(kPauseMs);
        done.store(true);
    });
    ASSERT_TRUE(FakeClock::AwaitWaiters(1));
    switch (row.during) {
    case PauseMeanwhile::kNothing: break;
    case PauseMeanwhile::kAbort:
        course.AskAbort();
        break;
    case PauseMeanwhile::kCut:
        cut.store(true);
        FakeClock::Advance(kOffsetPauseLookMs);
        break;
    case PauseMeanwhile::kInterrupt: pauser.interrupt(); break;
    }
    if (row.end == OffsetPauseEnd::kRanItsTime) {
        // Every look short of its time finds the pause waiting again.
        for (uint32_t moved = 0; moved + kOffsetPauseLookMs < kPauseMs; moved += kOffsetPauseLookMs) {
            FakeClock::Advance(kOffsetPauseLookMs);
            ASSERT_TRUE(FakeClock::AwaitDueWaiters());
            ASSERT_TRUE(FakeClock::AwaitWaiters(1)) << "ended after " << moved + kOffsetPauseLookMs << " ticks";
            ASSERT_FALSE(done.load());
        }
        FakeClock::Advance(kOffsetPauseLookMs);
    }
    if (!pauser.try_join_for(boost::chrono::seconds(10))) {
        pauser.interrupt();
        pauser.join();
        FAIL() << "the pause did not end";
    }
    EXPECT_EQ(end, row.end);
}

// On the real tick nothing looks again before the pause's time: only the
// abort's wake ends it.
TEST(OffsetRunCourseRealTickTest, AnAbortWakesAPauseAtOnce)
{
    COffsetRunCourse course;
    course.Open();
    OffsetPauseEnd end = OffsetPauseEnd::kRanItsTime;
    boost::thread pauser([&] { end = course.Pause(600000); });
    ASSERT_TRUE(AwaitOtherThreadsParked(10000));
    EXPECT_EQ(course.AskAbort(), OffsetAbort::kTaken);
    if (!pauser.try_join_for(boost::chrono::seconds(60))) {
        pauser.interrupt();
        pauser.join();
        FAIL() << "the abort did not wake the pause";
    }
    EXPECT_EQ(end, OffsetPauseEnd::kCut);
}

INSTANTIATE_TEST_SUITE_P(Rows, OffsetRunCoursePauseTest, ::testing::ValuesIn(kPauseRows),
                         [](const ::testing::TestParamInfo<PauseRow>& info) { return info.param.name; });

} // namespace

} // namespace drv
