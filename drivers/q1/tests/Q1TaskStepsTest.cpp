// The task conventions on the fake tick: a start makes the detector Busy,
// empties the parked answers, sends and restarts the steps; a step's check
// waits for the 0x80 answer to its command until its limit; a task ends with
// message 3.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/q1/proto/Q1Frame.h"
#include "drivers/q1/tests/Q1DetectorFixture.h"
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
        Park(ids::Enm_State_Ready, 2); // no machine thread waits on the tick
        m_detector->LinkSeam().send = [this](CQ1Request& request) {
            m_sent.push_back(request.Cmd());
            return true;
        };
        m_detector->LinkSeam().ack = [this](uint8_t cmd, uint8_t& ack) {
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
    EXPECT_EQ(m_detector->StartTask(request), 1);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Busy);
    EXPECT_EQ(m_sent, std::vector<uint8_t>{kQ1CmdReadConfig});
    EXPECT_EQ(steps.step.load(), 1);
    EXPECT_FALSE(steps.done.load());
    EXPECT_EQ(steps.startTick.load(), kStart + 50);
    EXPECT_EQ(steps.stepTick.load(), kStart + 50);
    EXPECT_EQ(steps.waitMs.load(), 0);
    EXPECT_EQ(m_detector->ResponseRing().Count(), 0u);
}

struct StepCase {
    const char* name;
    int32_t currentStep; ///< the tracker's step before the check
    bool done;
    bool answered;
    uint8_t ack;
    int32_t stepTickOffset; ///< the step tick relative to now (negative: in the past)
    Q1StepCheck outcome;
    int32_t stepAfter;
};

std::ostream& operator<<(std::ostream& out, const StepCase& c) { return out << c.name; }

class Q1StepCheckTest : public Q1TaskStepsTest, public ::testing::WithParamInterface<StepCase> {};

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
    EXPECT_EQ(m_detector->CheckStep(2, kQ1CmdReadConfig, 500), c.outcome);
    EXPECT_EQ(steps.step.load(), c.stepAfter);
    if (c.outcome == Q1StepCheck::kWaiting || c.outcome == Q1StepCheck::kTimedOut) {
        EXPECT_EQ(steps.waitMs.load(), 500);
    }
    if (c.outcome == Q1StepCheck::kAcknowledged) {
        EXPECT_EQ(steps.stepTick.load(), platform::GetTickCount());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Checks, Q1StepCheckTest,
    ::testing::Values(StepCase{"SilentWithinTheLimit", 2, false, false, 0, -499, Q1StepCheck::kWaiting, 2},
                      StepCase{"SilentAtTheLimit", 2, false, false, 0, -500, Q1StepCheck::kTimedOut, 2},
                      StepCase{"Acknowledged", 2, false, true, 0x80, -100, Q1StepCheck::kAcknowledged, 3},
                      StepCase{"AnsweredWithAnError", 2, false, true, 0x81, -100, Q1StepCheck::kWaiting, 2},
                      StepCase{"ErrorAnswerPastTheLimit", 2, false, true, 0x87, -600, Q1StepCheck::kTimedOut, 2},
                      StepCase{"StepAlreadyPast", 3, false, true, 0x80, -600, Q1StepCheck::kPassed, 3},
                      StepCase{"TaskDone", 2, true, true, 0x80, -600, Q1StepCheck::kPassed, 2},
                      // Stamped by another thread after "now" was read: no time passed.
                      StepCase{"StepTickAhead", 2, false, false, 0, 100, Q1StepCheck::kWaiting, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Q1TaskStepsTest, LimitCountsAcrossTheTickWrap)
{
    FakeClock::Set(0xFFFFFF00u);
    StepTracker& steps = m_detector->Steps();
    steps.Restart();
    steps.step = 2;
    FakeClock::Set(0x000000F3u); // 499 ms later, across the wrap
    EXPECT_EQ(m_detector->CheckStep(2, kQ1CmdReadConfig, 500), Q1StepCheck::kWaiting);
    FakeClock::Advance(1);
    EXPECT_EQ(m_detector->CheckStep(2, kQ1CmdReadConfig, 500), Q1StepCheck::kTimedOut);
}

TEST_F(Q1TaskStepsTest, EndsPostTheOutcomeAndCode)
{
    m_detector->TaskSucceeded();
    m_detector->TaskFailed(24);
    m_detector->TaskCanceled();
    const std::vector<Posted> expected = {{3, 4, 0}, {3, 5, 24}, {3, 6, 0}};
    EXPECT_EQ(Posts(), expected);
}

} // namespace

} // namespace q1
