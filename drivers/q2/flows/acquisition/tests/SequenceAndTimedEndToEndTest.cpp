// The sequence and the prepared and timed acquisitions through Brisa.so
// connected to the simulated Q2 panel, on the fake tick: the frames the
// panel received and answered, the client's events and the end state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "fpd/FpdResult.h"
#include "testing/Polling.h"

namespace q2 {

namespace q2flow {
namespace {

constexpr size_t kOffSequenceInterval = 55; ///< panel block: uint16 LE, ms
/// The simulated panel's first sequence frame comes this long after the answer.
constexpr uint32_t kSequenceStartMs = 100;

class Q2SequenceEndToEndTest : public Q2FlowTest {
protected:
    void SetUp() override
    {
        Q2FlowTest::SetUp();
        // The sequence interval: the driver reads it at the connect, the
        // panel streams by it.
        const uint16_t interval = IntervalMs();
        ASSERT_TRUE(panel->SetBlockBytes(SimQ2Block::All, kOffSequenceInterval,
                                         {static_cast<uint8_t>(interval), static_cast<uint8_t>(interval >> 8)}));
        ASSERT_TRUE(Create());
        ASSERT_TRUE(ConnectToPanel());
        ASSERT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
        ForgetEvents();
        m_logStart = panel->Log().size();
    }

    /// 0: the panel's frames as fast as it reads them out.
    virtual uint16_t IntervalMs() const { return 0; }

    int32_t InvokeWithInt(int32_t cmd, int32_t v)
    {
        FpdParam param{};
        param.kind = FpdParamKind_Value;
        param.value = MakeIntValue(v);
        return detector->Invoke(cmd, &param, 1);
    }

    size_t Count(int32_t eventId)
    {
        size_t n = 0;
        for (const RecordedEvent& e : Events())
            if (e.eventId == eventId) ++n;
        return n;
    }

    /// The panel's log since SetUp of `command` in `direction` (command channel).
    std::vector<SimQ2LogEntry> Logged(int32_t command, SimQ2Direction direction)
    {
        std::vector<SimQ2LogEntry> out;
        const std::vector<SimQ2LogEntry> log = panel->Log();
        for (size_t i = m_logStart; i < log.size(); ++i)
            if (log[i].direction == direction && log[i].channel != SimChannel::Image && log[i].command == command &&
                !log[i].push && log[i].verdict != SimQ2Verdict::Dropped)
                out.push_back(log[i]);
        return out;
    }

    size_t m_logStart = 0;
};

TEST_F(Q2SequenceEndToEndTest, AFiveFrameSequenceSendsItsCountDeliversFiveImagesAndEndsOnTheFinish)
{
    ASSERT_EQ(InvokeWithInt(ids::Cmd_ForceContinuousAcq, 5), fpd::kPending);
    // The panel's finish, right after its five frames, ends the task: well
    // before the 30,000 ms of silence that would end it otherwise.
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_ForceContinuousAcq, kSequenceStartMs + 1500));
    // The five images were taken before the finish; their way to the client
    // (calibration, output and event threads) runs in real time, so a loaded
    // machine may need longer than any stretch of the fake tick.
    ASSERT_TRUE(WaitUntil([&] { return Count(1001) >= 5; }));
    ASSERT_TRUE(Run(300));
    const std::vector<SimQ2LogEntry> sent = Logged(0x03, SimQ2Direction::FromDriver);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, (std::vector<uint8_t>{0x00, 0x05}));
    EXPECT_EQ(Count(1001), 5u);
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_ForceContinuousAcq, fpd::kOk}}));
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
}

class Q2SequenceStopEndToEndTest : public Q2SequenceEndToEndTest {
protected:
    uint16_t IntervalMs() const override { return 100; }
};

TEST_F(Q2SequenceStopEndToEndTest, StopAcqMidWaySendsStopAndCancelsTheSequence)
{
    ASSERT_EQ(InvokeWithInt(ids::Cmd_ForceContinuousAcq, 50), fpd::kPending);
    ASSERT_TRUE(RunUntil([&] { return Count(1001) >= 2; }, 60000));
    ASSERT_EQ(Invoke(ids::Cmd_StopAcq), fpd::kPending);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_StopAcq) && Ended(ids::Cmd_ForceContinuousAcq); }, 60000));
    EXPECT_EQ(Logged(0x04, SimQ2Direction::FromDriver).size(), 1u);
    const std::vector<TaskEvent> ends = TaskEvents();
    std::vector<std::pair<int32_t, int32_t>> idAndCmd;
    for (const TaskEvent& e : ends)
        if (e.id >= 4 && e.id <= 6) idAndCmd.emplace_back(e.id, e.param1);
    EXPECT_EQ(idAndCmd,
              (std::vector<std::pair<int32_t, int32_t>>{{4, ids::Cmd_StopAcq}, {6, ids::Cmd_ForceContinuousAcq}}));
    EXPECT_LT(Count(1001), 50u);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 10000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
}

// --- The timed start of Cmd_ClearAcq ---------------------------------------

struct TimedCase {
    const char* name;
    int32_t delaySetting;
    std::vector<uint8_t> payload;
    bool finalSilent;   ///< the panel drops the final answer
    uint32_t finalWait; ///< the time-out of the final answer after the second
};

class Q2TimedEndToEndTest : public Q2SequenceEndToEndTest, public ::testing::WithParamInterface<TimedCase> {
protected:
    static constexpr int32_t kStrideMs = 1000;
    /// How far before the final answer the strides stop.
    static constexpr int32_t kMarginMs = 500;
};

TEST_P(Q2TimedEndToEndTest, ClearAcqSendsItsDelayAndTakesThreeAnswers)
{
    const TimedCase& c = GetParam();
    ASSERT_EQ(SetInt(ids::Cfg_ClearAcqParam_DelayTime, c.delaySetting), fpd::kOk);
    if (c.finalSilent) {
        panel->AddFault(SimQ2Fault::Silent(0x06, 2));
        panel->AddFault(SimQ2Fault::NoFrames(0x06));
        panel->AddFault(SimQ2Fault::NoPushes(0x06));
    }
    ASSERT_EQ(Invoke(ids::Cmd_ClearAcq), fpd::kPending);
    if (!c.finalSilent) {
        // Nothing happens during the delay but the wait: crossed in long
        // strides (each a tick of the waiting machine) up to shortly before
        // the final answer, which the panel sends the delay it was given
        // after the second. The strides stop by the tick, not by a count, so
        // that the steps' own time never carries them past that answer.
        // With a delay of 1 ms the final answer may follow the second within
        // the same step.
        ASSERT_TRUE(RunUntil([&] { return Logged(0x06, SimQ2Direction::ToDriver).size() >= 2; }, 5000));
        ASSERT_EQ(c.payload.size(), 2u);
        const uint32_t delayMs = (static_cast<uint32_t>(c.payload[0]) << 8) | c.payload[1];
        const uint32_t finalDue = Logged(0x06, SimQ2Direction::ToDriver)[1].tick + delayMs;
        while (static_cast<int32_t>(finalDue - platform::GetTickCount()) > kStrideMs + kMarginMs) {
            platform::FakeClock::Advance(kStrideMs);
            ASSERT_TRUE(Run(15));
            ASSERT_FALSE(Ended(ids::Cmd_ClearAcq)) << "ended before the final answer";
        }
        ASSERT_TRUE(RunUntilEnded(ids::Cmd_ClearAcq, 60000));
        ASSERT_TRUE(RunUntil([&] { return Count(1001) == 1; }, 30000));
    } else {
        ASSERT_TRUE(RunUntil([&] { return Logged(0x06, SimQ2Direction::ToDriver).size() == 2; }, 5000));
        ASSERT_TRUE(Run(c.finalWait - 200));
        EXPECT_FALSE(Ended(ids::Cmd_ClearAcq)) << "ended before the final answer's time-out";
        ASSERT_TRUE(RunUntilEnded(ids::Cmd_ClearAcq, 1000));
    }
    const std::vector<SimQ2LogEntry> sent = Logged(0x06, SimQ2Direction::FromDriver);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, c.payload);
    const std::vector<SimQ2LogEntry> answers = Logged(0x06, SimQ2Direction::ToDriver);
    ASSERT_EQ(answers.size(), c.finalSilent ? 2u : 3u);
    EXPECT_EQ(answers[0].payload, (std::vector<uint8_t>{0xA5, 0x00}));
    EXPECT_EQ(answers[1].payload.at(0), 0x5A);
    const std::vector<TaskEvent> ends = TaskEvents();
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.back().id, c.finalSilent ? 5 : 4);
    EXPECT_EQ(ends.back().param1, ids::Cmd_ClearAcq);
    if (!c.finalSilent) {
        EXPECT_EQ(ends.back().param2, 0);
        EXPECT_EQ(answers[2].payload, c.payload);
        EXPECT_EQ(Count(1001), 1u);
    } else {
        EXPECT_EQ(Count(1001), 0u);
    }
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 10000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
}

INSTANTIATE_TEST_SUITE_P(Q2, Q2TimedEndToEndTest,
                         ::testing::Values(TimedCase{"Max", 42240, {0xA4, 0xFF}, false, 0},
                                           TimedCase{"Zero", 0, {0x00, 0x01}, false, 0},
                                           TimedCase{"Plain", 700, {0x02, 0xBC}, false, 0},
                                           TimedCase{"ZeroSilentFinal", 0, {0x00, 0x01}, true, 3001},
                                           TimedCase{"PlainSilentFinal", 700, {0x02, 0xBC}, true, 3700}),
                         [](const ::testing::TestParamInfo<TimedCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace q2flow

} // namespace q2
