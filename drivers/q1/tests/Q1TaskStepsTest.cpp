// The task conventions on the fake tick: a start makes the detector Busy,
// empties the parked answers, sends and restarts the steps; a step's check
// (a user write's read-back here) waits for the 0x80 answer to its command
// until its limit; a task ends with kMsgTaskEnd.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/proto/Q1Frame.h"
#include "drivers/q1/tests/Q1DetectorFixture.h"
#include "drivers/q1/tests/Q1TestAccess.h"
#include "platform/clock/TickClock.h"

namespace q1 {

namespace {

using namespace q1test;
using platform::FakeClock;

constexpr uint32_t kStart = 0x20000;

class Q1TaskStepsTest : public Q1DetectorTest {
protected:
    void SetUp() override
    {
        Create();
        Park(ids::Enm_State_Ready, q1state::kReady); // no machine thread waits on the tick
        CDetectorQ1TestAccess::LinkSeam(*m_detector).send = [this](CQ1Request& request) {
            m_sent.push_back(request.Cmd());
            return true;
        };
        CDetectorQ1TestAccess::LinkSeam(*m_detector).ack = [this](uint8_t cmd, uint8_t& ack) {
            if (cmd != m_answerCmd || !m_answered) return false;
            ack = m_answerAck;
            return true;
        };
        FakeClock::Enable(kStart);
    }

    void TearDown() override
    {
        FakeClock::Disable();
        Q1DetectorTest::TearDown();
    }

    std::vector<uint8_t> m_sent;
    uint8_t m_answerCmd = kQ1CmdReadConfig;
    uint8_t m_answerAck = 0x80;
    bool m_answered = false;
};

TEST_F(Q1TaskStepsTest, StartMakesBusySendsAndRestartsTheSteps)
{
    StepTracker& steps = m_detector->Steps();
    steps.step = 4;
    steps.done = true;
    FakeClock::Advance(50);
    CQ1RequestT<kQ1CmdReadConfig> request;
    EXPECT_EQ(m_detector->StartRequest(request), 1);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Busy);
    EXPECT_EQ(m_sent, std::vector<uint8_t>{kQ1CmdReadConfig});
    EXPECT_EQ(steps.step.load(), 1);
    EXPECT_FALSE(steps.done.load());
    EXPECT_EQ(steps.startTick.load(), kStart + 50);
    EXPECT_EQ(steps.stepTick.load(), kStart + 50);
    EXPECT_EQ(steps.waitMs.load(), 0);
    EXPECT_EQ(m_detector->ResponseRing().Count(), 0u);
}

/// How the read-back step of a user write (step 2, the answer to 0x75
/// within 2000 ms) ended a tick of the write's wait action.
enum class Ended { kNothing, kSucceeded, kTimedOut };

struct StepCase {
    const char* name;
    int32_t currentStep; ///< the tracker's step before the check
    bool done;
    bool answered;
    uint8_t ack;
    int32_t stepTickOffset; ///< the step tick relative to now (negative: in the past)
    Ended ended;
    int32_t stepAfter;
};

std::ostream& operator<<(std::ostream& out, const StepCase& c) { return out << c.name; }

class Q1StepCheckTest : public Q1TaskStepsTest, public ::testing::WithParamInterface<StepCase> {
protected:
    /// The task ends posted (kMsgTaskEnd).
    std::vector<Posted> TaskEnds()
    {
        std::vector<Posted> ends;
        for (const Posted& p : Posts())
            if (p.message == 3) ends.push_back(p);
        return ends;
    }
};

TEST_P(Q1StepCheckTest, Outcome)
{
    const StepCase& c = GetParam();
    StepTracker& steps = m_detector->Steps();
    steps.Restart();
    steps.step = c.currentStep;
    steps.done = c.done;
    steps.stepTick = platform::GetTickCount() + static_cast<uint32_t>(c.stepTickOffset);
    m_answered = c.answered;
    m_answerAck = c.ack;
    const int32_t result = m_detector->Flows().Config().WaitWriteUserRom();
    EXPECT_EQ(steps.step.load(), c.stepAfter);
    switch (c.ended) {
    case Ended::kNothing:
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(TaskEnds().empty());
        break;
    case Ended::kSucceeded:
        EXPECT_EQ(result, 1);
        EXPECT_EQ(TaskEnds(), (std::vector<Posted>{{3, 4, 0}}));
        EXPECT_EQ(steps.stepTick.load(), platform::GetTickCount());
        EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
        break;
    case Ended::kTimedOut:
        EXPECT_EQ(result, 1);
        EXPECT_EQ(TaskEnds(), (std::vector<Posted>{{3, 5, 24}}));
        EXPECT_TRUE(steps.done.load()) << "a time-out is reported once";
        EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
        break;
    }
    if (c.currentStep == 2 && !c.done && c.ended != Ended::kSucceeded) {
        EXPECT_EQ(steps.waitMs.load(), 2000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Checks, Q1StepCheckTest,
    ::testing::Values(StepCase{"SilentWithinTheLimit", 2, false, false, 0, -1999, Ended::kNothing, 2},
                      StepCase{"SilentAtTheLimit", 2, false, false, 0, -2000, Ended::kTimedOut, 2},
                      StepCase{"Acknowledged", 2, false, true, 0x80, -100, Ended::kSucceeded, 3},
                      StepCase{"AnsweredWithAnError", 2, false, true, 0x81, -100, Ended::kNothing, 2},
                      StepCase{"ErrorAnswerPastTheLimit", 2, false, true, 0x87, -2100, Ended::kTimedOut, 2},
                      StepCase{"StepAlreadyPast", 3, false, true, 0x80, -2100, Ended::kNothing, 3},
                      StepCase{"TaskDone", 2, true, true, 0x80, -2100, Ended::kNothing, 2},
                      // Stamped by another thread after "now" was read: no time passed.
                      StepCase{"StepTickAhead", 2, false, false, 0, 100, Ended::kNothing, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Q1TaskStepsTest, LimitCountsAcrossTheTickWrap)
{
    FakeClock::Set(0xFFFFFF00u);
    StepTracker& steps = m_detector->Steps();
    steps.Restart();
    steps.step = 2;
    FakeClock::Set(0x000006CFu); // 1999 ms later, across the wrap
    EXPECT_EQ(m_detector->Flows().Config().WaitWriteUserRom(), 0);
    EXPECT_FALSE(steps.done.load());
    FakeClock::Advance(1);
    EXPECT_EQ(m_detector->Flows().Config().WaitWriteUserRom(), 1);
    EXPECT_TRUE(steps.done.load());
}

TEST_F(Q1TaskStepsTest, EndsPostTheOutcomeAndCode)
{
    m_detector->SucceedTask();
    m_detector->FailTask(24);
    m_detector->CancelTask();
    const std::vector<Posted> expected = {{3, 4, 0}, {3, 5, 24}, {3, 6, 0}};
    EXPECT_EQ(Posts(), expected);
}

} // namespace

} // namespace q1
