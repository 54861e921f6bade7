// The acquisition, sleep and idle actions of Q2_FSM, run one tick at a time
// on the fake tick against a parked machine (the events they post are read
// back) and a test link that keeps the panel's answers as a ring does.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Request.h"
#include "drivers/q2/tests/Q2DetectorFixture.h"
#include "platform/clock/TickClock.h"

namespace q2 {

namespace q2test {
namespace {

/// A request as the panel would receive it.
struct SentFrame {
    uint8_t cmd;
    std::vector<uint8_t> payload;
};

// Fixture for calling the detector's actions directly. With the main machine parked, events an
// action posts stay queued, so a test reads them back and calls the follow-up action itself. The
// fake clock moves only when a test advances it, which makes the measured times repeatable.
class AcquisitionFlowTest : public Q2DetectorTest {
protected:
    void SetUp() override
    {
        CDetectorQ2& d = Create();
        platform::FakeClock::Enable(200000);
        Access::ParkMainMachine(d, 2);
        d.WriteAttrInt(ids::Attr_ConnState, 4);
        d.WriteAttrInt(ids::Attr_State, ids::Enm_State_Ready);
        // The payload starts at byte 10 of the packet. It is copied out, so `sent` stays valid
        // after the request is gone.
        Access::Link(d).send = [this](CQ2Request& request) {
            request.PacketLength();
            const uint8_t* bytes = request.Packet();
            sent.push_back({request.Cmd(), std::vector<uint8_t>(bytes + 10, bytes + 10 + request.PayloadLength())});
            return sendResult;
        };
        // Answers stay parked until dropped, as in the detector's ring.
        Access::Link(d).ack = [this](uint8_t cmd, uint32_t& result) {
            // This only peeks at the front answer. It stays there until `drop` is called, so an
            // action that forgot to drop would take the same answer twice. Indexing the map with
            // an unseen command just creates an empty queue.
            auto& queue = parked[cmd];
            if (queue.empty()) return false;
            result = queue.front();
            return true;
        };
        Access::Link(d).drop = [this](uint8_t cmd) {
            auto& queue = parked[cmd];
            if (!queue.empty()) queue.pop_front();
        };
    }

    // The detector goes down on the fake tick, which Destroy moves along.
    void TearDown() override { Destroy(); }

    CDetectorQ2& D() { return *m_detector; }

    // Queues one answer for `cmd`, behind those already parked. Zero stands for success; the error
    // tests pass a nonzero code.
    void Park(uint8_t cmd, uint32_t result = 0) { parked[cmd].push_back(result); }

    /// Runs `action` once per tick until it answers nonzero or `boundMs`
    /// have passed: the ms that passed.
    template <class Action>
    uint32_t TickUntil(Action action, uint32_t boundMs)
    {
        // The clock advances before the action runs, so the first call already sees one tick gone
        // and the result is a multiple of `kTick`. If the action never answers, the result is the
        // bound rounded up to a whole tick: 10000 gives 10005 with 15 ms ticks. Exact expectations
        // rely on this to tell a time-out from a loop that ran out.
        uint32_t passed = 0;
        while (passed < boundMs) {
            platform::FakeClock::Advance(kTick);
            passed += kTick;
            if (action() != 0) return passed;
        }
        return passed;
    }

    /// Posted events, and the failure codes of the task results among them.
    std::vector<uint32_t> Posted() { return Access::PostedToMain(D()); }
    std::vector<int32_t> FailureCodes(const std::vector<FsmMessage>& messages)
    {
        // Codes keep the order in which they were posted. `dataEx` is read as signed, to compare
        // with the `fpd` constants.
        std::vector<int32_t> codes;
        for (const FsmMessage& m : messages)
            if (m.message == q2main::kEvTaskFailed) codes.push_back(static_cast<int32_t>(m.dataEx));
        return codes;
    }

    // Frames in sending order, filled by the link's `send`; tests check both their number and
    // their content.
    std::vector<SentFrame> sent;
    bool sendResult = true;
    // Answers not yet taken, one first-in first-out queue per command.
    std::map<uint8_t, std::deque<uint32_t>> parked;
};

// --- Answers to the same command are taken one by one ----------------------

TEST_F(AcquisitionFlowTest, ASecondAnswerIsAwaitedAfterTheFirstIsTaken)
{
    D().WriteAttrInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Soft);
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_Clear, false), 1);
    ASSERT_EQ(D().SendPrep(), 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmd, Q2CMD_PREP);
    EXPECT_EQ(sent[0].payload, (std::vector<uint8_t>{0, 0})); // an empty payload as it goes on the wire

    // One answer only: the wait takes it once, and the second step times out
    // 3000 ms after it.
    Park(Q2CMD_PREP);
    EXPECT_EQ(D().WaitPrepAck(), 0);
    EXPECT_TRUE(parked[Q2CMD_PREP].empty());
    // The clock stood still until here, so the 3000 ms are exactly 200 ticks counted from the
    // first answer. Without a time-out the loop would end at 10005 and the check would fail.
    EXPECT_EQ(TickUntil([&] { return D().WaitPrepAck() != 0 || !Posted().empty() ? 1 : 0; }, 10000), 3000u);
}

TEST_F(AcquisitionFlowTest, TwoPrepAnswersEndTheExchangeAndFinishASoftSingle)
{
    D().WriteAttrInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Soft);
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_Clear, false), 1);
    ASSERT_EQ(D().SendPrep(), 1);
    Park(Q2CMD_PREP);
    Park(Q2CMD_PREP);
    EXPECT_EQ(D().WaitPrepAck(), 0);
    EXPECT_EQ(D().WaitPrepAck(), 1);
    // No time passes in this test, so the event comes from the second answer in Soft mode and not
    // from an expired wait. The exact comparison also rules out a failed task result.
    EXPECT_EQ(Posted(), std::vector<uint32_t>{q2main::kEvExposureTimeout});
}

TEST_F(AcquisitionFlowTest, AMissingPrepAnswerPosts95AndFailsWith24)
{
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_Clear, false), 1);
    ASSERT_EQ(D().SendPrep(), 1);
    // Reading the posted events empties the queue. What `SendPrep` posted is discarded here, so
    // that the loop below stops on the time-out only.
    Posted();
    const uint32_t passed = TickUntil(
        [&] {
            // The loop looks at the queue's count instead of calling `Posted()`, which would
            // consume the messages checked afterwards.
            D().WaitPrepAck();
            return Tracker().Slots().empty() || Access::MainMachine(D())->Block()->queue.Count() > 0 ? 1 : 0;
        },
        10000);
    EXPECT_EQ(passed, 3000u);
    const std::vector<FsmMessage> messages = Access::MessagesPostedToMain(D());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].message, q2main::kEvCycleExposureTimeout);
    EXPECT_EQ(FailureCodes(messages), std::vector<int32_t>{fpd::kResponseTimeout});
}

// --- The timed starts ------------------------------------------------------

struct TimedCase {
    const char* name;
    // Start action under test, as a member pointer, so one test body serves several commands.
    int32_t (CDetectorQ2::*start)();
    uint8_t cmd;
    int32_t delaySetting;
    std::vector<uint8_t> payload;
    uint32_t exposureDelay;
};

class TimedStartTest : public AcquisitionFlowTest, public ::testing::WithParamInterface<TimedCase> {};

TEST_P(TimedStartTest, SendsTheDelayBigEndianWithItsLimits)
{
    const TimedCase& c = GetParam();
    D().WriteAttrInt(ids::Cfg_ClearAcqParam_DelayTime, c.delaySetting);
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_ClearAcq, false), 1);
    // The inner parentheses are required: a call binds tighter than `.*`, so the member pointer
    // must be applied to the detector first.
    ASSERT_EQ((D().*c.start)(), 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmd, c.cmd);
    EXPECT_EQ(sent[0].payload, c.payload);
    EXPECT_EQ(D().Shared().exposureDelayMs.load(), c.exposureDelay);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Busy);
}

// The delay is kept within 1 to 42239 and sent high byte first. 42240 is cut to 42239, which is
// 0xA4FF; 0 is raised to 1; 700 passes unchanged as 0x02BC. The last argument names each case, and
// gtest needs those names to be unique and free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Q2, TimedStartTest,
    ::testing::Values(TimedCase{"PrepSingleTimeMax", &CDetectorQ2::SendPrepSingleTime, Q2CMD_PREP_SINGLE_TIME, 42240,
                                {0xA4, 0xFF}, 42239},
                      TimedCase{"PrepSingleTimeZero", &CDetectorQ2::SendPrepSingleTime, Q2CMD_PREP_SINGLE_TIME, 0,
                                {0x00, 0x01}, 1},
                      TimedCase{"PrepSingleTime", &CDetectorQ2::SendPrepSingleTime, Q2CMD_PREP_SINGLE_TIME, 700,
                                {0x02, 0xBC}, 700},
                      TimedCase{"Acq2", &CDetectorQ2::SendAcq2, Q2CMD_ACQ2, 1200, {0x04, 0xB0}, 1200},
                      TimedCase{"Acq2PreExp", &CDetectorQ2::SendAcq2PreExp, Q2CMD_ACQ2_PREEXP, 42240, {0xA4, 0xFF},
                                42239}),
    [](const ::testing::TestParamInfo<TimedCase>& info) { return std::string(info.param.name); });

TEST_F(AcquisitionFlowTest, AZeroDelayWaitsThreeSecondsAndOneMsForTheFinalAnswer)
{
    // The zero setting is raised to 1 ms, and that delay is added to the 3000 ms wait for the last
    // answer. At 3000 ms, after 200 ticks, the limit of 3001 is not yet reached, so the time-out
    // shows at tick 201, which is 3015 ms.
    D().WriteAttrInt(ids::Cfg_ClearAcqParam_DelayTime, 0);
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_ClearAcq, false), 1);
    ASSERT_EQ(D().SendPrepSingleTime(), 1);
    Park(Q2CMD_PREP_SINGLE_TIME);
    Park(Q2CMD_PREP_SINGLE_TIME);
    EXPECT_EQ(D().WaitPrepSingleTimeAck(), 0);
    EXPECT_EQ(D().WaitPrepSingleTimeAck(), 1);
    // The third answer: 3001 ms after the second, to the next tick.
    EXPECT_EQ(TickUntil([&] { return D().WaitPrepSingleTimeEnd() != 0 || !Posted().empty() ? 1 : 0; }, 10000),
              3015u);
}

TEST_F(AcquisitionFlowTest, AcqTwoTakesItsThreeAnswersOneByOne)
{
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_Acq2, false), 1);
    ASSERT_EQ(D().SendAcq2(), 1);
    // All three answers are waiting before the first call. A step that took more than one would
    // leave nothing for `WaitAcq2End`, and its check would fail.
    for (int i = 0; i < 3; ++i) Park(Q2CMD_ACQ2);
    EXPECT_EQ(D().WaitAcq2Ack(), 0);
    EXPECT_EQ(D().WaitAcq2Ack(), 1);
    EXPECT_EQ(D().WaitAcq2End(), 1);
    EXPECT_TRUE(parked[Q2CMD_ACQ2].empty());
    EXPECT_TRUE(Posted().empty());
}

// --- The start by trigger mode and the silent acquisition -------------------

TEST_F(AcquisitionFlowTest, ATriggerWithoutAFlowFailsWithSevenAndStays)
{
    D().WriteAttrInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Prep);
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_StartAcq, false), 1);
    EXPECT_EQ(D().StartAcquisition(), 0);
    EXPECT_EQ(FailureCodes(Access::MessagesPostedToMain(D())), std::vector<int32_t>{fpd::kNotFound});

    // No new task is started here: after the failure, changing the trigger mode alone lets the
    // same call succeed.
    D().WriteAttrInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Soft);
    EXPECT_EQ(D().StartAcquisition(), 1);
    EXPECT_EQ(Posted(), std::vector<uint32_t>{q2main::kEvForceSingleAcq});
}

TEST_F(AcquisitionFlowTest, ASilentAcquisitionTimesOutAndReportsTheElapsedTime)
{
    D().WriteAttrInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Soft);
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_StartAcq, false), 1);
    ASSERT_EQ(D().SendSingleAcq(), 1);
    Park(Q2CMD_SINGLE);
    EXPECT_EQ(D().WaitSingleAcqAck(), 1);
    D().Shared().lastImagePacketTick = platform::GetTickCount(); // as the answer's dispatch stamps it
    D().EnterAcquiring();
    Posted();
    // The action's own return value is ignored; a posted event ends the loop. Silence of exactly
    // 30000 ms, which falls on tick 2000, is still allowed, so the event comes one tick later, at
    // 30015.
    const uint32_t passed =
        TickUntil([&] { return (D().WaitAcquisitionEnd(), !Posted().empty()) ? 1 : 0; }, 40000);
    EXPECT_GT(passed, 30000u);
    EXPECT_LE(passed, 30000u + kTick);

    // The parked machine does not react to the posted event, so the time-out action is called by
    // hand.
    EXPECT_EQ(D().AcquisitionTimeout(), 1);
    const std::vector<FsmMessage> messages = Access::MessagesPostedToMain(D());
    EXPECT_EQ(FailureCodes(messages), std::vector<int32_t>{fpd::kTaskTimeout});
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().message, q2main::kEvPanelFinished);
    // The flag is needed because the loop would pass without checking anything if event 1003 had
    // never been sent.
    bool reported = false;
    for (const RecordedEvent& e : m_client.Events())
        if (e.eventId == 1003) {
            reported = true;
            EXPECT_GE(e.param1, 30000);
        }
    EXPECT_TRUE(reported);
}

TEST_F(AcquisitionFlowTest, AnErrorAnswerToSingleFailsWithItsCode)
{
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_StartAcq, false), 1);
    ASSERT_EQ(D().SendSingleAcq(), 1);
    Park(Q2CMD_SINGLE, fpd::kBadImageQuality);
    EXPECT_EQ(D().WaitSingleAcqAck(), 0);
    const std::vector<FsmMessage> messages = Access::MessagesPostedToMain(D());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].message, q2main::kEvCycleExposureTimeout);
    EXPECT_EQ(FailureCodes(messages), std::vector<int32_t>{fpd::kBadImageQuality});
}

TEST_F(AcquisitionFlowTest, CycleAcquisitionSendsAKeepAliveEveryThreeMinutesWhileItWaits)
{
    D().WriteAttrInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Inner);
    D().WriteAttrInt(ids::Attr_UROM_InnerSubFlow, ids::Enm_InnerSubFlow_CycleAcq);
    D().MarkStateEntry();
    D().Shared().acqTick = platform::GetTickCount();
    // `WaitSingleEnd` keeps answering 0, so the loop runs the full ten minutes. Keep-alives fall
    // due at about 180, 360 and 540 seconds, which makes three; a fourth would need 720.
    TickUntil([&] { return D().WaitSingleEnd(); }, 600000);
    ASSERT_EQ(sent.size(), 3u);
    for (const SentFrame& frame : sent) EXPECT_EQ(frame.cmd, Q2CMD_READ_DEV_INFO);
    // The wait has no limit of its own.
    EXPECT_TRUE(Posted().empty());
}

// --- Sequence -------------------------------------------------------------------

TEST_F(AcquisitionFlowTest, ASequenceSendsItsFrameCountUnlessSoftwarePostOffsetIsOn)
{
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_ForceContinuousAcq, false), 1);
    Access::RequestedFrames(D()) = 5; // as the command gate stores it
    ASSERT_EQ(D().StartSequence(), 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmd, Q2CMD_SEQUENCE);
    EXPECT_EQ(sent[0].payload, (std::vector<uint8_t>{0x00, 0x05}));

    D().WriteAttrInt(ids::Attr_CurrentCorrectOption, 0x20000);
    // The refused start sends nothing, so the frame count stays at one from the first start. The
    // task fails with `kTaskTimeout` although no time has passed.
    EXPECT_EQ(D().StartSequence(), 0);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(FailureCodes(Access::MessagesPostedToMain(D())), std::vector<int32_t>{fpd::kTaskTimeout});
}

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
        // The mode must be set before `StopAcquisition` is called. The shorter limit after a stop
        // has to survive the `EnterAcquiring` that follows.
        D().SetAcquireImgMode(std::make_unique<KindMode>(&D(), 3));
        D().StopAcquisition();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().cmd, Q2CMD_STOP);
    }
    D().EnterAcquiring();
    D().Shared().lastImagePacketTick = platform::GetTickCount();
    Posted();
    const uint32_t passed = TickUntil([&] { return (D().WatchSequence(), !Posted().empty()) ? 1 : 0; }, 60000);
    EXPECT_GT(passed, c.allowedMs);
    EXPECT_LE(passed, c.allowedMs + kTick);
}

// Allowed silence is the interval plus 3000 ms, but not less than 30000: 40000 gives 43000, while
// 10000 would give 13000 and is raised to 30000. After a stop it is 6000, whatever the interval.
INSTANTIATE_TEST_SUITE_P(Q2, SequenceSilenceTest,
                         ::testing::Values(SilenceCase{40000, false, 43000}, SilenceCase{10000, false, 30000},
                                           SilenceCase{40000, true, 6000}));

// --- Sleep and wake-up ----------------------------------------------------------------

TEST_F(AcquisitionFlowTest, SleepTakesTwoAnswersThenWaitsForThePanel)
{
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_Sleep, false), 1);
    ASSERT_EQ(D().StartSleep(), 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmd, Q2CMD_SLEEP);
    Park(Q2CMD_SLEEP);
    Park(Q2CMD_SLEEP);
    EXPECT_EQ(D().WaitSleep(), 0);
    EXPECT_EQ(D().WaitSleep(), 0);
    EXPECT_TRUE(parked[Q2CMD_SLEEP].empty());
    // Both came: no time-out while the panel goes down.
    EXPECT_EQ(TickUntil([&] { return D().WaitSleep(); }, 40000), 40005u);
    // The 40005 ms above is the bound of 40000 rounded up to a tick, so `WaitSleep` answered 0
    // throughout.
    EXPECT_TRUE(Posted().empty());
}

TEST_F(AcquisitionFlowTest, SleepAnsweredOnceFailsWith22AfterThirtySeconds)
{
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_Sleep, false), 1);
    ASSERT_EQ(D().StartSleep(), 1);
    Park(Q2CMD_SLEEP);
    EXPECT_EQ(D().WaitSleep(), 0);
    const uint32_t passed = TickUntil([&] { return D().WaitSleep(); }, 40000);
    EXPECT_GE(passed, 30000u);
    EXPECT_LE(passed, 30000u + kTick);
    EXPECT_EQ(FailureCodes(Access::MessagesPostedToMain(D())), std::vector<int32_t>{fpd::kTaskTimeout});
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Wait Sleep Cmd ACK timeout"));
}

TEST_F(AcquisitionFlowTest, AWakeupErrorFailsWithItsCodeAndLeavesThePanelAsleep)
{
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_Wakeup, false), 1);
    ASSERT_EQ(D().StartWakeup(), 1);
    EXPECT_EQ(sent.back().cmd, Q2CMD_WAKEUP);
    Park(Q2CMD_WAKEUP, 1011);
    // The 1 means that the wait is over, not that the panel woke up; the error shows in the task
    // result and the state.
    EXPECT_EQ(D().WaitWakeup(), 1);
    EXPECT_EQ(FailureCodes(Access::MessagesPostedToMain(D())), std::vector<int32_t>{1011});
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Sleeping);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Wakeup detector failed, error code:1011"));
}

// --- The idle watch ----------------------------------------------------------------------

TEST_F(AcquisitionFlowTest, KeepAliveEverySixtySecondsButNotDuringAFactoryRead)
{
    Access::ReadyTick(D()) = platform::GetTickCount();
    // The three extra ticks leave room for each keep-alive to go out one tick after its sixty
    // seconds, without reaching a fourth.
    TickUntil([&] { return D().KeepAlive(); }, 180000 + 3 * kTick);
    ASSERT_EQ(sent.size(), 3u);
    for (const SentFrame& frame : sent) {
        EXPECT_EQ(frame.cmd, Q2CMD_READ_DEV_INFO);
        EXPECT_EQ(frame.payload, (std::vector<uint8_t>{1, 101}));
    }

    sent.clear();
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_ReadFactoryROM, false), 1);
    // This spans more than one sixty-second period, so a keep-alive would have been sent if the
    // running factory read did not hold it back.
    TickUntil([&] { return D().KeepAlive(); }, 120000);
    EXPECT_TRUE(sent.empty());
}

TEST_F(AcquisitionFlowTest, AStaleTaskInAnIdleStateFailsWith22)
{
    Access::ReadyTick(D()) = platform::GetTickCount();
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_QueryLivingTime, false), 1);
    Posted();
    const uint32_t passed = TickUntil(
        [&] {
            D().KeepAlive();
            return Access::MainMachine(D())->Block()->queue.Count() > 0 ? 1 : 0;
        },
        10000);
    // The task must be older than 3000 ms, not just that old, so it fails on tick 201 instead of
    // 200.
    EXPECT_EQ(passed, 3015u);
    EXPECT_EQ(FailureCodes(Access::MessagesPostedToMain(D())), std::vector<int32_t>{fpd::kTaskTimeout});
}

TEST_F(AcquisitionFlowTest, LowBatteryFiresOncePerChangeAwayFromZero)
{
    const auto lowBattery = [&] {
        int n = 0;
        for (const RecordedEvent& e : m_client.Events()) n += e.eventId == 2005 ? 1 : 0;
        return n;
    };
    // The event is expected at the first 1 and at the 2 that follows the zeros. Repeats, the step
    // from 1 to 2 and the return to 0 add none.
    for (int32_t warn : {0, 1, 1, 2, 0, 0, 2, 2}) {
        D().WriteAttrInt(ids::Attr_Battery_PowerWarnStatus, warn);
        D().IdleWatch();
    }
    // Waits until two events have arrived; the exact check after it then catches a surplus one.
    EXPECT_TRUE(WaitUntil([&] { return lowBattery() >= 2; }));
    EXPECT_EQ(lowBattery(), 2);
}

} // namespace
} // namespace q2test

} // namespace q2
