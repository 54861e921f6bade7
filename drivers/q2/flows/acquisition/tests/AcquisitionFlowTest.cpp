// The acquisition flow's actions, run one tick at a time on the fake tick
// against a parked machine (the events they post are read back) and the
// scripted panel, which keeps its answers as the detector's ring does.
#include <gtest/gtest.h>

#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/flows/acquisition/Q2AcquisitionFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Request.h"
#include "drivers/q2/tests/Q2DetectorFixture.h"
#include "platform/clock/TickClock.h"

namespace q2 {

namespace q2test {
namespace {

// Drives the acquisition flow's actions directly and checks what they send, await and post. A
// typical test opens a task, calls a send action, parks answers in the script and then calls the
// matching wait, which takes them step by step. Where no answer is parked, the wait is called
// again on later ticks until a posted message shows that it gave up. Nothing handles the posted
// messages here, so a test calls a follow-up action itself. The parameterized fixtures further
// down build on this one for the timed starts, lost frames and allowed silence.
class AcquisitionFlowTest : public Q2FlowTest {
protected:
    CQ2AcquisitionFlow& A() { return D().Flows().Acquisition(); }
    // Reading also empties the queue: a bare call discards what the setup posted, and the next
    // read shows only what came later.
    std::vector<uint32_t> Posted() { return PostedToMain(); }
};

// --- Answers to the same command are taken one by one ----------------------

TEST_F(AcquisitionFlowTest, ASecondAnswerIsAwaitedAfterTheFirstIsTaken)
{
    D().WriteAttrInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Soft);
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_Clear, false), 1);
    ASSERT_EQ(A().SendPrep(), 1);
    ASSERT_EQ(Script().Sent().size(), 1u);
    EXPECT_EQ(Script().Sent()[0].cmd, Q2CMD_PREP);
    EXPECT_EQ(Script().Sent()[0].payload, (std::vector<uint8_t>{0, 0})); // an empty payload as it goes on the wire

    // One answer only: the wait takes it once, and the second step times out
    // 3000 ms after it.
    Script().Park(Q2CMD_PREP);
    // The first answer only moves the exchange on to its second step, so the wait still returns 0.
    EXPECT_EQ(A().WaitPrepAck(), 0);
    EXPECT_TRUE(Script().Parked(Q2CMD_PREP) == 0u);
    // A wait that gives up returns 0 just like one that is still waiting, so the posted message
    // has to end the loop as well.
    EXPECT_EQ(TickUntil([&] { return A().WaitPrepAck() != 0 || !Posted().empty() ? 1 : 0; }, 10000), 3000u);
}

TEST_F(AcquisitionFlowTest, TwoPrepAnswersEndTheExchangeAndFinishASoftSingle)
{
    D().WriteAttrInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Soft);
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_Clear, false), 1);
    ASSERT_EQ(A().SendPrep(), 1);
    Script().Park(Q2CMD_PREP);
    Script().Park(Q2CMD_PREP);
    // Both answers are already there, yet one call may take only one of them; the 0 and then the 1
    // show the two steps.
    EXPECT_EQ(A().WaitPrepAck(), 0);
    EXPECT_EQ(A().WaitPrepAck(), 1);
    // In soft trigger mode the second answer itself posts this message, with no tick passing in
    // between.
    EXPECT_EQ(Posted(), std::vector<uint32_t>{q2msg::kMsgExposureTimeout});
}

TEST_F(AcquisitionFlowTest, AMissingPrepAnswerPosts95AndFailsWith24)
{
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_Clear, false), 1);
    ASSERT_EQ(A().SendPrep(), 1);
    // Clears whatever the start and the send posted, since the loop below stops at the first
    // message in the queue.
    Posted();
    const uint32_t passed = TickUntil(
        [&] {
            // The result is ignored because it stays 0 on a time-out. The queue is counted rather
            // than read, so the messages are still there for the checks after the loop.
            A().WaitPrepAck();
            return Tracker().Slots().empty() || Access::MainMachine(D())->Block()->queue.Count() > 0 ? 1 : 0;
        },
        10000);
    EXPECT_EQ(passed, 3000u);
    const std::vector<FsmMessage> messages = Access::MessagesPostedToMain(D());
    ASSERT_FALSE(messages.empty());
    // The exposure time-out message has to come before the failure of the task.
    EXPECT_EQ(messages[0].message, q2msg::kMsgCycleExposureTimeout);
    EXPECT_EQ(FailureCodes(messages), std::vector<int32_t>{fpd::kResponseTimeout});
}

// --- The timed starts ------------------------------------------------------

struct TimedCase {
    const char* name;
    // A member pointer lets one test body run each of the timed start actions.
    int32_t (CQ2AcquisitionFlow::*start)();
    uint8_t cmd;
    // The delay as configured, in ms, before the flow limits it to what it sends.
    int32_t delaySetting;
    std::vector<uint8_t> payload;
    // The limited delay the flow keeps for itself; it equals the number in the payload.
    uint32_t exposureDelay;
};

class TimedStartTest : public AcquisitionFlowTest, public ::testing::WithParamInterface<TimedCase> {};

TEST_P(TimedStartTest, SendsTheDelayBigEndianWithItsLimits)
{
    const TimedCase& c = GetParam();
    D().WriteAttrInt(ids::Cfg_ClearAcqParam_DelayTime, c.delaySetting);
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_ClearAcq, false), 1);
    // The outer parentheses are needed because a call binds tighter than the member pointer
    // operator.
    ASSERT_EQ((A().*c.start)(), 1);
    ASSERT_EQ(Script().Sent().size(), 1u);
    EXPECT_EQ(Script().Sent()[0].cmd, c.cmd);
    EXPECT_EQ(Script().Sent()[0].payload, c.payload);
    // The shared delay must hold the limited value, not the setting, so that the driver and the
    // panel count the same time.
    EXPECT_EQ(D().Shared().exposureDelayMs.load(), c.exposureDelay);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Busy);
}

// The delay is kept within 1 to 42239 and sent high byte first. A setting of 42240 becomes 42239,
// or 0xA4FF, and 0 becomes 1. Values in between pass unchanged: 700 is 0x02BC and 1200 is 0x04B0.
INSTANTIATE_TEST_SUITE_P(
    Q2, TimedStartTest,
    ::testing::Values(TimedCase{"PrepSingleTimeMax", &CQ2AcquisitionFlow::SendPrepSingleTime, Q2CMD_PREP_SINGLE_TIME, 42240,
                                {0xA4, 0xFF}, 42239},
                      TimedCase{"PrepSingleTimeZero", &CQ2AcquisitionFlow::SendPrepSingleTime, Q2CMD_PREP_SINGLE_TIME, 0,
                                {0x00, 0x01}, 1},
                      TimedCase{"PrepSingleTime", &CQ2AcquisitionFlow::SendPrepSingleTime, Q2CMD_PREP_SINGLE_TIME, 700,
                                {0x02, 0xBC}, 700},
                      TimedCase{"Acq2", &CQ2AcquisitionFlow::SendAcq2, Q2CMD_ACQ2, 1200, {0x04, 0xB0}, 1200},
                      TimedCase{"Acq2PreExp", &CQ2AcquisitionFlow::SendAcq2PreExp, Q2CMD_ACQ2_PREEXP, 42240, {0xA4, 0xFF},
                                42239}),
    [](const ::testing::TestParamInfo<TimedCase>& info) { return std::string(info.param.name); });

TEST_F(AcquisitionFlowTest, AZeroDelayWaitsThreeSecondsAndOneMsForTheFinalAnswer)
{
    // The setting 0 is raised to 1, and the last wait allows 3000 ms on top of the delay, giving
    // 3001. In ticks of 15 ms, 200 ticks reach only 3000, so the time-out shows at tick 201, which
    // is 3015.
    D().WriteAttrInt(ids::Cfg_ClearAcqParam_DelayTime, 0);
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_ClearAcq, false), 1);
    ASSERT_EQ(A().SendPrepSingleTime(), 1);
    Script().Park(Q2CMD_PREP_SINGLE_TIME);
    Script().Park(Q2CMD_PREP_SINGLE_TIME);
    EXPECT_EQ(A().WaitPrepSingleTimeAck(), 0);
    EXPECT_EQ(A().WaitPrepSingleTimeAck(), 1);
    // The third answer: 3001 ms after the second, to the next tick.
    EXPECT_EQ(TickUntil([&] { return A().WaitPrepSingleTimeEnd() != 0 || !Posted().empty() ? 1 : 0; }, 10000),
              3015u);
}

TEST_F(AcquisitionFlowTest, AcqTwoTakesItsThreeAnswersOneByOne)
{
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_Acq2, false), 1);
    ASSERT_EQ(A().SendAcq2(), 1);
    // All three answers carry the same command code and are parked up front. A wait that took more
    // than its own would leave the next one with nothing.
    for (int i = 0; i < 3; ++i) Script().Park(Q2CMD_ACQ2);
    EXPECT_EQ(A().WaitAcq2Ack(), 0);
    EXPECT_EQ(A().WaitAcq2Ack(), 1);
    EXPECT_EQ(A().WaitAcq2End(), 1);
    EXPECT_TRUE(Script().Parked(Q2CMD_ACQ2) == 0u);
    EXPECT_TRUE(Posted().empty());
}

// --- The start by trigger mode and the silent acquisition -------------------

TEST_F(AcquisitionFlowTest, ATriggerWithoutAFlowFailsWithSevenAndStays)
{
    // This mode has no start action, so the call posts a failure and returns 0. The task is not
    // started again before the second attempt below.
    D().WriteAttrInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Prep);
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_StartAcq, false), 1);
    EXPECT_EQ(A().StartAcquisition(), 0);
    EXPECT_EQ(FailureCodes(Access::MessagesPostedToMain(D())), std::vector<int32_t>{fpd::kNotFound});

    D().WriteAttrInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Soft);
    EXPECT_EQ(A().StartAcquisition(), 1);
    EXPECT_EQ(Posted(), std::vector<uint32_t>{q2msg::kMsgForceSingleAcq});
}

TEST_F(AcquisitionFlowTest, ASilentAcquisitionTimesOutAndReportsTheElapsedTime)
{
    D().WriteAttrInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Soft);
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_StartAcq, false), 1);
    ASSERT_EQ(A().SendSingleAcq(), 1);
    Script().Park(Q2CMD_SINGLE);
    EXPECT_EQ(A().WaitSingleAcqAck(), 1);
    // The silence is measured from this stamp, so it must be set before the loop starts.
    D().Shared().lastImagePacketTick = platform::GetTickCount(); // as the answer's dispatch stamps it
    A().EnterAcquiring();
    Posted();
    // The comma operator drops the wait's own result; only a posted message ends the loop. Exactly
    // 30000 ms of silence is still allowed, so the end falls on the tick after it.
    const uint32_t passed =
        TickUntil([&] { return (A().WaitAcquisitionEnd(), !Posted().empty()) ? 1 : 0; }, 40000);
    EXPECT_GT(passed, 30000u);
    EXPECT_LE(passed, 30000u + kTick);

    // The machine is parked and will not react to the time-out message, so the test runs the
    // follow-up action by hand.
    EXPECT_EQ(A().AcquisitionTimeout(), 1);
    const std::vector<FsmMessage> messages = Access::MessagesPostedToMain(D());
    EXPECT_EQ(FailureCodes(messages), std::vector<int32_t>{fpd::kTaskTimeout});
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().message, q2msg::kMsgPanelFinished);
    bool reported = false;
    for (const RecordedEvent& e : m_client.Events())
        if (e.eventId == 1003) {
            reported = true;
            // The event carries the elapsed time in ms, which cannot be below the limit that was
            // just exceeded.
            EXPECT_GE(e.param1, 30000);
        }
    EXPECT_TRUE(reported);
}

TEST_F(AcquisitionFlowTest, AnErrorAnswerToSingleFailsWithItsCode)
{
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_StartAcq, false), 1);
    ASSERT_EQ(A().SendSingleAcq(), 1);
    // The parked answer carries an error code, and the task must fail with that code rather than
    // with the one for a missing answer.
    Script().Park(Q2CMD_SINGLE, fpd::kBadImageQuality);
    EXPECT_EQ(A().WaitSingleAcqAck(), 0);
    const std::vector<FsmMessage> messages = Access::MessagesPostedToMain(D());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].message, q2msg::kMsgCycleExposureTimeout);
    EXPECT_EQ(FailureCodes(messages), std::vector<int32_t>{fpd::kBadImageQuality});
}

TEST_F(AcquisitionFlowTest, CycleAcquisitionSendsAKeepAliveEveryThreeMinutesWhileItWaits)
{
    D().WriteAttrInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Inner);
    D().WriteAttrInt(ids::Attr_UROM_InnerSubFlow, ids::Enm_InnerSubFlow_CycleAcq);
    A().MarkExposureWaitEntry();
    D().Shared().acqTick = platform::GetTickCount();
    // The wait keeps returning 0, so the loop runs its full 600000 ms. That holds three whole
    // periods of 180000 ms, ending at 180000, 360000 and 540000, hence three frames.
    TickUntil([&] { return A().WaitSingleEnd(); }, 600000);
    ASSERT_EQ(Script().Sent().size(), 3u);
    for (const Q2ScriptedLink::SentFrame& frame : Script().Sent()) EXPECT_EQ(frame.cmd, Q2CMD_READ_DEV_INFO);
    // The wait has no limit of its own.
    EXPECT_TRUE(Posted().empty());
}

// --- Sequence -------------------------------------------------------------------

TEST_F(AcquisitionFlowTest, ASequenceSendsItsFrameCountUnlessSoftwarePostOffsetIsOn)
{
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_ForceContinuousAcq, false), 1);
    D().Shared().requestedFrames = 5; // as the command gate stores it
    ASSERT_EQ(A().StartSequence(), 1);
    ASSERT_EQ(Script().Sent().size(), 1u);
    EXPECT_EQ(Script().Sent()[0].cmd, Q2CMD_SEQUENCE);
    // The frame count goes out as 16 bits, high byte first.
    EXPECT_EQ(Script().Sent()[0].payload, (std::vector<uint8_t>{0x00, 0x05}));

    D().WriteAttrInt(ids::Attr_CurrentCorrectOption, 0x20000);
    EXPECT_EQ(A().StartSequence(), 0);
    // The count is still 1 from the first start: the refused start must fail before it sends
    // anything.
    EXPECT_EQ(Script().Sent().size(), 1u);
    EXPECT_EQ(FailureCodes(Access::MessagesPostedToMain(D())), std::vector<int32_t>{fpd::kTaskTimeout});
}

// A sequence whose frames arrived incomplete (here: a frame end with no
// packet at all, as when the composer had no slot for the frame) ends failed
// with 29, frame lost; one without ends as a success.
struct LostFramesCase {
    int32_t emptyFrames;
    bool failed;
};

class SequenceLostFramesTest : public AcquisitionFlowTest, public ::testing::WithParamInterface<LostFramesCase> {};

TEST_P(SequenceLostFramesTest, ASequenceThatLostFramesEndsFailedWith29)
{
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_ForceContinuousAcq, false), 1);
    D().Shared().requestedFrames = 3;
    ASSERT_EQ(A().StartSequence(), 1);
    // The control frames' echoes need an open image channel.
    FpdConnParams params{0, nullptr};
    ASSERT_EQ(D().Connection()->Connect(&params, static_cast<IFpdConnDataSink*>(&D())), 0);
    for (int32_t i = 0; i < GetParam().emptyFrames; ++i) {
        std::vector<uint8_t> end(32, 0);
        end[0] = 0xBA;
        end[1] = 0xAB;
        end[16] = 2;    // frame end
        end[19] = 0x22; // full frame
        end[20] = static_cast<uint8_t>(i + 1);
        D().Flows().ImageChannel().OnImageControl(end.data(), static_cast<int32_t>(end.size()));
    }
    // Drops what the start and the frame ends posted, so that only the messages of the end are
    // counted.
    Access::MessagesPostedToMain(D());
    ASSERT_EQ(A().EndAcquisition(), 1);
    const std::vector<FsmMessage> messages = Access::MessagesPostedToMain(D());
    size_t succeeded = 0;
    for (const FsmMessage& m : messages)
        if (m.message == q2msg::kMsgTaskSucceeded) ++succeeded;
    // Loss is not judged by the number of frames: with no frame end at all, none of the 3
    // requested frames arrived, yet the sequence succeeds. Two lost frames still give a single
    // failure.
    if (GetParam().failed) {
        EXPECT_EQ(FailureCodes(messages), std::vector<int32_t>{fpd::kFrameLost});
        EXPECT_EQ(succeeded, 0u);
    } else {
        EXPECT_TRUE(FailureCodes(messages).empty());
        EXPECT_EQ(succeeded, 1u);
    }
    // The detector becomes ready again whether the sequence succeeded or failed.
    EXPECT_EQ(D().ReadAttrInt(ids::Attr_State), ids::Enm_State_Ready);
}

INSTANTIATE_TEST_SUITE_P(Q2, SequenceLostFramesTest,
                         ::testing::Values(LostFramesCase{0, false}, LostFramesCase{1, true}, LostFramesCase{2, true}));

struct SilenceCase {
    int32_t interval;
    bool stopped;
    uint32_t allowedMs;
};

class SequenceSilenceTest : public AcquisitionFlowTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SequenceSilenceTest, TheSequenceEndsAfterItsAllowedSilence)
{
    const SilenceCase& c = GetParam();
    D().WriteAttrInt(ids::Attr_UROM_SequenceIntervalTime, c.interval);
    if (c.stopped) {
        D().Modes().Install(std::make_unique<fpdtest::FakeAcquireMode>(3));
        A().StopAcquisition();
        ASSERT_FALSE(Script().Sent().empty());
        EXPECT_EQ(Script().Sent().back().cmd, Q2CMD_STOP);
    }
    // Entering the acquiring state after the stop must not undo the shorter limit that the stop
    // brought.
    A().EnterAcquiring();
    D().Shared().lastImagePacketTick = platform::GetTickCount();
    Posted();
    const uint32_t passed = TickUntil([&] { return (A().WatchSequence(), !Posted().empty()) ? 1 : 0; }, 60000);
    EXPECT_GT(passed, c.allowedMs);
    EXPECT_LE(passed, c.allowedMs + kTick);
}

// An interval of 40000 allows 43000, which is 3000 more. For 10000 that sum would be 13000, but
// the allowance does not go below 30000. After a stop it is 6000, even with the long interval.
INSTANTIATE_TEST_SUITE_P(Q2, SequenceSilenceTest,
                         ::testing::Values(SilenceCase{40000, false, 43000}, SilenceCase{10000, false, 30000},
                                           SilenceCase{40000, true, 6000}));

} // namespace
} // namespace q2test

} // namespace q2
