// The start and wait shapes of the panel exchanges on the fake tick, with a
// test link in place of the command link and the running Q2_FSM turning the
// task results into client events.
#include <thread>

#include <gtest/gtest.h>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/flows/machine/Q2MachineFlow.h"
#include "drivers/q2/proto/Q2Request.h"
#include "drivers/q2/tests/Q2DetectorFixture.h"
#include "platform/clock/TickClock.h"
#include "testing/TickPump.h"

namespace q2 {

namespace q2test {
namespace {

constexpr uint8_t kLivingTimeCode = 0x6F;

class StepWaitTest : public Q2DetectorTest {
protected:
    /// A connected, ready detector on the fake tick (from `start`) with the
    /// living-time query registered as its task and, unless `ownLink`, a
    /// test link that sends.
    CDetectorQ2& CreateRunning(uint32_t start = 100000, bool ownLink = false)
    {
        CDetectorQ2& detector = Create();
        // The test link goes in before the machine is put into Ready: Ready's
        // keep-alive reads it from the machine's own thread from then on.
        // Only the requests of the waits this test drives (on its thread)
        // are counted.
        if (!ownLink) {
            detector.Link().Seam().send = [this, tester = std::this_thread::get_id()](CQ2Request& request) {
                if (std::this_thread::get_id() != tester) return true;
                ++sends;
                m_detector->Link().SaveLastRequest(request); // as the link keeps it
                return sendResult;
            };
            detector.Link().Seam().ack = [this](uint8_t cmd, uint32_t& result) {
                ++acks;
                askedFor = cmd;
                result = answer;
                return answered;
            };
        }
        platform::FakeClock::Enable(start);
        Access::SetMainState(detector, 2);
        detector.WriteAttrInt(ids::Attr_ConnState, 4);
        detector.WriteAttrInt(ids::Attr_State, ids::Enm_State_Ready);
        EXPECT_EQ(Tracker().StartTask(ids::Cmd_QueryLivingTime, false), 1);
        return detector;
    }

    // The detector goes down on the fake tick, which Destroy moves along.
    void TearDown() override { Destroy(); }

    /// Runs WaitAck once per tick until it ends the wait: the ms that passed.
    uint32_t TicksUntilWaitAckEnds(uint32_t boundMs)
    {
        return StepTickUntil([this] { return m_detector->Flows().Machine().WaitAck(); }, boundMs, kTick);
    }

    int sends = 0;
    int acks = 0;
    uint8_t askedFor = 0;
    bool sendResult = true;
    bool answered = false;
    uint32_t answer = 2;
};

TEST_F(StepWaitTest, AMissingAnswerFailsWith22AtTheBaseWaitPlusTheSubjoinDelay)
{
    CDetectorQ2& detector = CreateRunning();
    detector.WriteAttrInt(ids::Cfg_SubjoinDelayTime, 500);
    CQ2RequestT<kLivingTimeCode> request;
    EXPECT_EQ(detector.StepWaits().StartRequest(request, 2000, "CDetectorQ2::Query living time"), 1);
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Busy);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Query living time"));

    // 2500 ms, to the next 15 ms tick.
    EXPECT_EQ(TicksUntilWaitAckEnds(4000), 2505u);
    EXPECT_EQ(askedFor, kLivingTimeCode);
    EXPECT_EQ(detector.Link().Steps().waitMs.load(), 2500);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::WaitAck:2505, setWait:2000"));
    ASSERT_TRUE(WaitForTaskEvents(1));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_QueryLivingTime, 22}}));
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
}

TEST_F(StepWaitTest, APanelErrorFailsTheTaskAtOnce)
{
    CDetectorQ2& detector = CreateRunning();
    CQ2RequestT<kLivingTimeCode> request;
    ASSERT_EQ(detector.StepWaits().StartRequest(request, 2000, nullptr), 1);
    answered = true;
    answer = 1005;
    EXPECT_EQ(TicksUntilWaitAckEnds(4000), kTick);
    ASSERT_TRUE(WaitForTaskEvents(1));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_QueryLivingTime, 1005}}));
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
}

TEST_F(StepWaitTest, AnAnswerSucceedsAndRestartsTheSteps)
{
    CDetectorQ2& detector = CreateRunning();
    CQ2RequestT<kLivingTimeCode> request;
    ASSERT_EQ(detector.StepWaits().StartRequest(request, 2000, nullptr), 1);
    answered = true;
    answer = 0;
    EXPECT_EQ(TicksUntilWaitAckEnds(4000), kTick);
    EXPECT_EQ(detector.Link().Steps().step.load(), 1);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Wait ACK: return CMD code 6f"));
    ASSERT_TRUE(WaitForTaskEvents(1));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_QueryLivingTime, 0}}));
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
}

TEST_F(StepWaitTest, ALateAnswerToAnEarlierStepChangesNothing)
{
    CDetectorQ2& detector = CreateRunning();
    CQ2RequestT<kLivingTimeCode> request;
    ASSERT_EQ(detector.StepWaits().StartRequest(request, 2000, nullptr), 1);
    answered = true;
    answer = 0;
    platform::FakeClock::Advance(kTick);
    const drv::StepCheck first = detector.StepWaits().Check(1, kLivingTimeCode, 2000, true);
    EXPECT_EQ(first.outcome, drv::StepOutcome::kAcknowledged);
    EXPECT_EQ(detector.Link().Steps().step.load(), 2);
    const uint32_t stepTick = detector.Link().Steps().stepTick.load();

    platform::FakeClock::Advance(kTick);
    const int asked = acks;
    EXPECT_EQ(detector.StepWaits().Check(1, kLivingTimeCode, 2000, true).outcome, drv::StepOutcome::kPassed);
    EXPECT_EQ(acks, asked) << "a step already past does not even look";
    EXPECT_EQ(detector.Link().Steps().step.load(), 2);
    EXPECT_EQ(detector.Link().Steps().stepTick.load(), stepTick);
    // The tracker itself: an earlier step is already past.
    EXPECT_EQ(detector.Link().Steps().Advance(1, true), StepTracker::kAlreadyPast);
    EXPECT_EQ(detector.Link().Steps().step.load(), 2);

    // Done: the flow's waits do nothing more.
    detector.Link().Steps().done = true;
    EXPECT_EQ(detector.StepWaits().Check(2, kLivingTimeCode, 2000, true).outcome, drv::StepOutcome::kPassed);
    EXPECT_EQ(acks, asked);
    EXPECT_TRUE(TaskEvents().empty());
}

TEST_F(StepWaitTest, ASendFailureFailsWith22AtOnceAndStays)
{
    CDetectorQ2& detector = CreateRunning();
    sendResult = false;
    CQ2RequestT<kLivingTimeCode> request;
    EXPECT_EQ(detector.StepWaits().StartRequest(request, 2000, "CDetectorQ2::Query living time"), 0);
    ASSERT_TRUE(WaitForTaskEvents(1));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_QueryLivingTime, 22}}));
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_FALSE(Contains(Log(), "CDetectorQ2::Query living time"));
    EXPECT_EQ(detector.MachineState(), static_cast<int32_t>(q2state::kReady));
}

TEST_F(StepWaitTest, AWaitAcrossTheTickWrapLastsItsTime)
{
    CDetectorQ2& detector = CreateRunning(0xFFFFFFFFu - 1000);
    CQ2RequestT<kLivingTimeCode> request;
    ASSERT_EQ(detector.StepWaits().StartRequest(request, 3000, nullptr), 1);
    EXPECT_EQ(TicksUntilWaitAckEnds(6000), 3000u);
    EXPECT_LT(platform::GetTickCount(), 3000u) << "the tick wrapped during the wait";
    ASSERT_TRUE(WaitForTaskEvents(1));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_QueryLivingTime, 22}}));
}

TEST_F(StepWaitTest, WithoutAConnectionNothingIsSent)
{
    // The detector's own link: the panel is not connected, so the exchange
    // fails as a send failure does.
    CDetectorQ2& detector = CreateRunning(100000, true);
    CQ2RequestT<kLivingTimeCode> request;
    EXPECT_EQ(detector.StepWaits().StartRequest(request, 2000, nullptr), 0);
    ASSERT_TRUE(WaitForTaskEvents(1));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_QueryLivingTime, 22}}));
}

} // namespace
} // namespace q2test

} // namespace q2
