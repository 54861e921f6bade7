// The task tracker with the running Q2_FSM: conflicts between tasks, tasks
// the driver starts itself, results and the client events that the
// any-state rows fire for them, a task that lost its result, and client
// callbacks that invoke from inside those events.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/tests/Q2DetectorFixture.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "testing/DeadlockGuard.h"

namespace q2 {

namespace q2test {
namespace {

class TaskTest : public Q2DetectorTest {
protected:
    /// The detector with its Q2_FSM running in `state`, the image channel up
    /// and a panel on which an acquisition may start.
    CDetectorQ2& CreateIn(uint32_t state)
    {
        CDetectorQ2& detector = Create();
        detector.WriteAttrInt(ids::Attr_ConnState_ImgCh, 4);
        detector.WriteAttrInt(ids::Attr_UROM_TriggerMode, 1);
        // The flows the commands start find a panel that takes their
        // requests and has not answered yet, and a stop finds a sequence
        // mode (it sends its request and waits), so that what the tests see
        // of the tasks is the tracker's doing.
        detector.Link().Seam().send = [](CQ2Request&) { return true; };
        detector.Link().Seam().ack = [this](uint8_t cmd, uint32_t& result) {
            if (!m_answered.load() || cmd != Q2CMD_POWEROFF) return false;
            result = 0;
            return true;
        };
        detector.Modes().Install(std::make_unique<fpdtest::FakeAcquireMode>(3));
        Access::SetMainState(detector, state);
        return detector;
    }

    /// Set before a command: the panel answers a power off with success.
    std::atomic<bool> m_answered{false};

    /// Waits until Q2_FSM has handled every message posted so far.
    bool Drained()
    {
        return WaitUntil([&] {
            CFsm* fsm = Access::MainMachine(*m_detector);
            return fsm == nullptr || fsm->TakenCount() >= fsm->PostedCount();
        });
    }
};

TEST_F(TaskTest, StopAcqOverStartAcqReportsTheStopThenCancelsTheAcquisition)
{
    CreateIn(2);
    EXPECT_EQ(Invoke(ids::Cmd_StartAcq), fpd::kPending);
    EXPECT_EQ(Invoke(ids::Cmd_StopAcq), fpd::kPending);
    EXPECT_EQ(Tracker().Count(), 2);
    EXPECT_EQ(Read(ids::Attr_CurrentTask), ids::Cmd_StopAcq);

    // The stop flow succeeds.
    EXPECT_EQ(Tracker().TaskResult(kTaskSucceeded, 0), 0);
    ASSERT_TRUE(WaitForTaskEvents(2));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_StopAcq, 0}, {6, ids::Cmd_StartAcq, 0}}));
    EXPECT_TRUE(WaitUntil([&] { return Tracker().Count() == 0; }));
    EXPECT_EQ(Read(ids::Attr_CurrentTask), 0);
}

TEST_F(TaskTest, AFailedStopLeavesTheAcquisitionRunning)
{
    CreateIn(2);
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), fpd::kPending);
    ASSERT_EQ(Invoke(ids::Cmd_StopAcq), fpd::kPending);
    Tracker().TaskResult(kTaskFailed, 1005);
    ASSERT_TRUE(WaitForTaskEvents(1));
    ASSERT_TRUE(Drained());
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_StopAcq, 1005}}));
    EXPECT_EQ(Tracker().Count(), 1);
    EXPECT_EQ(Read(ids::Attr_CurrentTask), ids::Cmd_StartAcq);
}

TEST_F(TaskTest, ResetCancelsAnyTaskBeforeInvokeReturns)
{
    CreateIn(2);
    ASSERT_EQ(Invoke(ids::Cmd_ReadTemperature), fpd::kPending);
    EXPECT_EQ(Invoke(ids::Cmd_Reset), fpd::kPending);
    // Fired on this thread, once the command lock was released.
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{6, ids::Cmd_ReadTemperature, 0}}));
    EXPECT_EQ(Tracker().Count(), 1);
    EXPECT_EQ(Read(ids::Attr_CurrentTask), ids::Cmd_Reset);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::FireTaskCanceled: Cmd_ReadTemperature"));
}

TEST_F(TaskTest, AThirdTaskIsRefused)
{
    CreateIn(2);
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), fpd::kPending);
    ASSERT_EQ(Invoke(ids::Cmd_StopAcq), fpd::kPending);
    EXPECT_EQ(Invoke(ids::Cmd_Reset), fpd::kStateError);
    EXPECT_EQ(Invoke(ids::Cmd_ReadTemperature), fpd::kStateError);
    EXPECT_EQ(Tracker().StartTask(ids::Cmd_Sleep, true), 5);
    EXPECT_EQ(Tracker().Count(), 2);
    EXPECT_TRUE(TaskEvents().empty());
}

TEST_F(TaskTest, AnAutomaticConnectDuringAConnectStartsNothing)
{
    CreateIn(7);
    ASSERT_EQ(Invoke(ids::Cmd_Connect), fpd::kPending);
    EXPECT_EQ(Tracker().StartTask(ids::Cmd_Connect, true), 0);
    EXPECT_EQ(Tracker().Count(), 1);
    EXPECT_TRUE(TaskEvents().empty());
}

TEST_F(TaskTest, AnAcquisitionThePanelStartsDuringAConnectGoesBelowIt)
{
    CreateIn(7);
    ASSERT_EQ(Invoke(ids::Cmd_Connect), fpd::kPending);
    EXPECT_EQ(Tracker().StartTask(ids::Cmd_StartAcq, true), 1);
    EXPECT_EQ(Read(ids::Attr_CurrentTask), ids::Cmd_Connect);
    EXPECT_EQ(Tracker().CurrentTask(), ids::Cmd_Connect);
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{7, ids::Cmd_StartAcq, 0}}));
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::FireAutoTaskStart: Cmd_StartAcq"));

    // The connect ends; the acquisition below it is not cancelled.
    Tracker().TaskResult(kTaskSucceeded, 0);
    ASSERT_TRUE(WaitForTaskEvents(2));
    ASSERT_TRUE(Drained());
    EXPECT_EQ(TaskEvents().back(), (TaskEvent{4, ids::Cmd_Connect, 0}));
    EXPECT_EQ(Tracker().CurrentTask(), ids::Cmd_StartAcq);
    EXPECT_EQ(Read(ids::Attr_CurrentTask), ids::Cmd_StartAcq);
}

TEST_F(TaskTest, AnAcquisitionThePanelStartsWhileEnteringSleepFailsTheSleep)
{
    CDetectorQ2& detector = CreateIn(2);
    ASSERT_EQ(Invoke(ids::Cmd_Sleep), fpd::kPending);
    // The flow's own state change is committed before the test moves the machine.
    ASSERT_TRUE(Drained());
    Access::SetMainState(detector, 63);
    EXPECT_EQ(Tracker().StartTask(ids::Cmd_StartAcq, true), 1);
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_Sleep, 0}, {7, ids::Cmd_StartAcq, 0}}));
    EXPECT_EQ(Tracker().Count(), 1);
    EXPECT_EQ(Read(ids::Attr_CurrentTask), ids::Cmd_StartAcq);
}

TEST_F(TaskTest, ASecondResultForOneTaskPostsNothing)
{
    CDetectorQ2& detector = CreateIn(2);
    ASSERT_EQ(Invoke(ids::Cmd_ReadTemperature), fpd::kPending);
    ASSERT_TRUE(Drained());
    // A machine without rows holds the result event, so the later reports
    // meet the task while its first result is still on its way.
    Access::ParkMainMachine(detector, q2state::kReady);
    EXPECT_EQ(Tracker().TaskResult(kTaskFailed, 1005), 0);
    EXPECT_EQ(Tracker().TaskResult(kTaskFailed, 22), 0);
    EXPECT_EQ(Tracker().TaskResult(kTaskSucceeded, 0), 0);
    const std::vector<FsmMessage> posted = Access::MessagesPostedToMain(detector);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, 3u);
    EXPECT_EQ(posted[0].Data(), static_cast<uint32_t>(ids::Cmd_ReadTemperature));
    EXPECT_EQ(posted[0].DataEx(), 1005u);
    // Once the task has ended there is nothing to report on.
    EXPECT_EQ(Tracker().EndTask(), 0);
    EXPECT_EQ(Tracker().TaskResult(kTaskSucceeded, 0), 5);
}

TEST_F(TaskTest, NewWifiSettingsThatCutTheLinkAreASuccess)
{
    CDetectorQ2& detector = CreateIn(2);
    detector.Gate().Hooks().wifiSettingsValid = [] { return true; };
    ASSERT_EQ(Invoke(ids::Cmd_WriteWifiSettings), fpd::kPending);
    Tracker().TaskResult(kTaskFailed, 30);
    ASSERT_TRUE(WaitForTaskEvents(1));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_WriteWifiSettings, 0}}));
}

TEST_F(TaskTest, ACalibrationTransactionThatOutlivedItsTasksIsCancelled)
{
    CDetectorQ2& detector = CreateIn(2);
    detector.WriteAttrInt(ids::Attr_CurrentTransaction, 1);
    detector.Shared().calibAbortPending = true;
    EXPECT_EQ(Tracker().TaskResult(kTaskCanceled, 0), 0);
    ASSERT_TRUE(WaitForTaskEvents(1));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{6, ids::Cmd_GainInit, 0}}));
    EXPECT_EQ(Read(ids::Attr_CurrentTransaction), 0);
    EXPECT_FALSE(detector.Shared().calibAbortPending.load());
    // A failure or a stitching transaction is left alone.
    EXPECT_EQ(Tracker().TaskResult(kTaskFailed, 0), 5);
    detector.WriteAttrInt(ids::Attr_CurrentTransaction, 5);
    EXPECT_EQ(Tracker().TaskResult(kTaskCanceled, 0), 5);
    EXPECT_EQ(Read(ids::Attr_CurrentTransaction), 5);
}

TEST_F(TaskTest, EndingWithoutTasksEndsAGainOrDefectTransaction)
{
    CDetectorQ2& detector = CreateIn(2);
    detector.WriteAttrInt(ids::Attr_CurrentTransaction, 2);
    EXPECT_EQ(Tracker().EndTask(), 0);
    ASSERT_TRUE(WaitForTaskEvents(1));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{6, ids::Cmd_DefectInit, 0}}));
    EXPECT_EQ(Read(ids::Attr_CurrentTransaction), 0);
}

TEST_F(TaskTest, ATemplateInitStartsItsTransaction)
{
    CreateIn(2);
    ASSERT_EQ(Invoke(ids::Cmd_GridInit), fpd::kPending);
    EXPECT_EQ(Read(ids::Attr_CurrentTransaction), 4);
}

TEST_F(TaskTest, ASucceededCorrectOptionBecomesTheDefault)
{
    CreateIn(2);
    ASSERT_EQ(Invoke(ids::Cmd_SetCorrectOption, {IntArg(0x4)}), fpd::kPending);
    Tracker().TaskResult(kTaskSucceeded, 0);
    ASSERT_TRUE(WaitForTaskEvents(1));
    EXPECT_EQ(m_detector->ReadAttrInt(ids::Cfg_DefaultCorrectOption), 0x4);
}

TEST_F(TaskTest, AFailedRomWriteRestoresTheWriteCopy)
{
    CDetectorQ2& detector = CreateIn(2);
    detector.WriteAttrInt(ids::Attr_UROM_IntegrateTime, 500);
    detector.WriteAttrInt(ids::Attr_UROM_IntegrateTime_W, 777);
    detector.Gate().Hooks().userRomConflict = [] { return 0; };
    // Without a link the write's own start fails it.
    ASSERT_EQ(Invoke(ids::Cmd_WriteUserROM), fpd::kPending);
    ASSERT_TRUE(WaitForTaskEvents(1));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_WriteUserROM, 22}}));
    EXPECT_EQ(Read(ids::Attr_UROM_IntegrateTime_W), 500);
}

TEST_F(TaskTest, AFailureWithoutATaskIsOnlyLogged)
{
    CDetectorQ2& detector = CreateIn(2);
    detector.PostWithData(q2msg::kMsgTaskFailed, ids::Cmd_ReadUserROM, 5);
    detector.Post(q2msg::kMsgTaskFailed); // without data: no command
    ASSERT_TRUE(Drained());
    EXPECT_TRUE(WaitUntil([&] { return Contains(Log(), "CDetectorQ2::DupeTaskFailedInfo: Cmd_ReadUserROM, Err: 5"); }));
    EXPECT_TRUE(TaskEvents().empty());
}

TEST_F(TaskTest, AnExposureCloseWithoutARowFailsTheRunningTaskWith5)
{
    // The engine reports a message without a row in a state that has rows.
    CDetectorQ2& detector = CreateIn(2);
    ASSERT_EQ(Invoke(ids::Cmd_ReadTemperature), fpd::kPending);
    // The flow's own state change is committed before the test moves the machine.
    ASSERT_TRUE(Drained());
    Access::SetMainState(detector, q2state::kInitial);
    detector.Post(q2msg::kMsgCloseExposureWindow);
    ASSERT_TRUE(WaitForTaskEvents(1));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_ReadTemperature, 5}}));
    // Without a task, only the log line.
    detector.Post(q2msg::kMsgStopSequence);
    ASSERT_TRUE(Drained());
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2:: message 166 doesn't be executed, ccurstate:5"));
    EXPECT_EQ(TaskEvents().size(), 1u);
}

// --- A lost link ends the running task ------------------------------------

/// How the task is running when the link goes.
enum class LinkLossStart {
    kCommand,          ///< invoked; the panel takes its request and has not answered
    kCommandAnswered,  ///< invoked; the panel answered its request with success
    kTrackerOnly,      ///< registered with the tracker, its flow not started
};

struct LinkLossCase {
    const char* name;
    int32_t cmd;
    LinkLossStart start;
    bool expected; ///< m_shared.disconnectExpected
    std::vector<TaskEvent> events;
};

class LinkLossTest : public TaskTest, public ::testing::WithParamInterface<LinkLossCase> {};

TEST_P(LinkLossTest, EndsTheRunningTask)
{
    const LinkLossCase& c = GetParam();
    CDetectorQ2& detector = CreateIn(2);
    detector.Shared().disconnectExpected = c.expected;
    if (c.start == LinkLossStart::kTrackerOnly) {
        ASSERT_EQ(Tracker().StartTask(c.cmd, false), 1);
    } else {
        if (c.start == LinkLossStart::kCommandAnswered) m_answered = true;
        ASSERT_EQ(Invoke(c.cmd), fpd::kPending);
    }
    detector.Post(q2msg::kMsgLinkLost);
    ASSERT_TRUE(WaitUntil([&] { return detector.MachineState() == static_cast<int32_t>(q2state::kDisconnected); }));
    ASSERT_TRUE(Drained());
    if (!c.events.empty()) {
        ASSERT_TRUE(WaitForTaskEvents(c.events.size()));
    }
    EXPECT_EQ(TaskEvents(), c.events);
}

// A power off blocks the machine until the panel answers (or 6 s pass), so
// the link's loss is handled after the answer: the task has its result from
// the answer, and the loss adds none. A power off still running when the
// machine enters kDisconnected counts as done.
const LinkLossCase kLinkLossCases[] = {
    {"ResetSucceeds", ids::Cmd_Reset, LinkLossStart::kCommand, false, {{4, ids::Cmd_Reset, 0}}},
    {"PowerOffAnsweredThenTheLinkGoes", ids::Cmd_PowerOff, LinkLossStart::kCommandAnswered, false, {{4, ids::Cmd_PowerOff, 0}}},
    {"PowerOffStillRunningSucceeds", ids::Cmd_PowerOff, LinkLossStart::kTrackerOnly, false, {{4, ids::Cmd_PowerOff, 0}}},
    {"OtherTasksFailWith30", ids::Cmd_ReadTemperature, LinkLossStart::kCommand, false, {{5, ids::Cmd_ReadTemperature, 30}}},
    {"NothingWhenTheLossWasExpected", ids::Cmd_ReadTemperature, LinkLossStart::kCommand, true, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, LinkLossTest, ::testing::ValuesIn(kLinkLossCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A task that lost its result ------------------------------------------

TEST_F(TaskTest, ATaskWhoseStartEventIsNotHandledYetIsNotTakenForStale)
{
    CDetectorQ2& detector = Create();
    Access::ParkMainMachine(detector, q2state::kReady); // holds what is posted
    ASSERT_EQ(Invoke(ids::Cmd_ReadUserROM), fpd::kPending);
    EXPECT_EQ(Invoke(ids::Cmd_ReadUserROM), fpd::kStateError);
    EXPECT_EQ(Access::PostedToMain(detector), std::vector<uint32_t>{16});
    ASSERT_EQ(Tracker().Slots().size(), 1u);
    EXPECT_EQ(Tracker().Slots()[0].status, TaskSlot::kRunning);
    EXPECT_FALSE(Contains(Log(), "Task No Result Error"));
}


TEST_F(TaskTest, ATemplateRunWhoseModeHasJustEnteredIsNotTakenForStale)
{
    CDetectorQ2& detector = Create();
    detector.Gate().Hooks().makeTemplateMode = [&](int32_t kind) -> std::unique_ptr<AcquireImgMode> {
        // A template mode that starts its run by posting the event of the run.
        auto mode = std::make_unique<fpdtest::FakeAcquireMode>(kind);
        mode->onEnter = [&detector] { detector.Post(q2msg::kMsgQuitTemplateFlow); };
        return mode;
    };
    Access::ParkMainMachine(detector, q2state::kReady);
    ASSERT_EQ(Invoke(ids::Cmd_GainInit), fpd::kPending);
    EXPECT_EQ(Invoke(ids::Cmd_ReadTemperature), fpd::kStateError);
    EXPECT_EQ(Access::PostedToMain(detector), std::vector<uint32_t>{q2msg::kMsgQuitTemplateFlow});
    EXPECT_EQ(Tracker().Slots()[0].status, TaskSlot::kRunning);
}

TEST_F(TaskTest, ATaskWhoseEventHasNoRowFailsWith2WhenTheNextCommandComes)
{
    CDetectorQ2& detector = CreateIn(2);
    ASSERT_EQ(Invoke(ids::Cmd_ReadFactoryROM), fpd::kPending);
    ASSERT_TRUE(Drained()); // kMsgReadFactoryRom has no row in kReady
    EXPECT_EQ(Invoke(ids::Cmd_ReadTemperature), fpd::kStateError);
    ASSERT_TRUE(WaitForTaskEvents(1));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_ReadFactoryROM, 2}}));
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Task No Result Error on Cmd_ReadFactoryROM"));
    EXPECT_EQ(detector.MachineState(), static_cast<int32_t>(q2state::kReady));
}

TEST_F(TaskTest, TheTopTasksAgeIsKept)
{
    CreateIn(2);
    EXPECT_EQ(Tracker().CurrentTask(), 0);
    EXPECT_EQ(Tracker().CurrentTaskElapsed(), 0u);
    platform::FakeClock::Enable(5000);
    ASSERT_EQ(Invoke(ids::Cmd_ReadTemperature), fpd::kPending);
    platform::FakeClock::Advance(250);
    EXPECT_EQ(Tracker().CurrentTaskElapsed(), 250u);
    EXPECT_EQ(Tracker().Slots()[0].fsmState, 2);
    platform::FakeClock::Disable();
}

// --- Client callbacks that invoke ----------------------------------------

TEST_F(TaskTest, ACallbackOnTheHostsThreadMayWaitForAnotherInvoke)
{
    CreateIn(2);
    ASSERT_EQ(Invoke(ids::Cmd_ReadTemperature), fpd::kPending);
    int32_t inner = -1;
    m_client.onEvent = [&](const RecordedEvent& e) {
        if (e.eventId != 6) return;
        inner = std::async(std::launch::async, [&] { return Invoke(ids::Cmd_ReadTemperature); }).get();
    };
    RunOrReportDeadlock([&] { EXPECT_EQ(Invoke(ids::Cmd_Reset), fpd::kPending); });
    m_client.onEvent = nullptr;
    EXPECT_EQ(inner, 5);
}

TEST_F(TaskTest, ACallbackOnAPluginsThreadMayWaitForAnotherInvoke)
{
    CDetectorQ2& detector = CreateIn(2);
    ASSERT_EQ(Invoke(ids::Cmd_Sleep), fpd::kPending);
    // The flow's own state change is committed before the test moves the machine.
    ASSERT_TRUE(Drained());
    Access::SetMainState(detector, 63);
    std::vector<int32_t> inner;
    m_client.onEvent = [&](const RecordedEvent& e) {
        if (e.eventId != 5 && e.eventId != 7) return;
        inner.push_back(std::async(std::launch::async, [&] { return Invoke(ids::Cmd_StopAcq); }).get());
    };
    RunOrReportDeadlock([&] {
        std::thread receiver([&] { EXPECT_EQ(Tracker().StartTask(ids::Cmd_StartAcq, true), 1); });
        receiver.join();
    });
    m_client.onEvent = nullptr;
    // The stop goes on top of the acquisition; a second one finds two tasks.
    EXPECT_EQ(inner, (std::vector<int32_t>{1, 5}));
}

TEST_F(TaskTest, ACallbackOnTheMachinesThreadMayWaitForAnotherInvoke)
{
    CDetectorQ2& detector = CreateIn(2);
    // The temperature task ends by its own flow: the panel answers at once.
    detector.Link().Seam().ack = [](uint8_t, uint32_t& result) {
        result = 0;
        return true;
    };
    std::promise<int32_t> inner;
    std::future<int32_t> result = inner.get_future();
    std::atomic<bool> invoked{false};
    m_client.onEvent = [&](const RecordedEvent& e) {
        if (e.eventId != 4 || invoked.exchange(true)) return;
        inner.set_value(std::async(std::launch::async, [&] { return Invoke(ids::Cmd_ReadTemperature); }).get());
    };
    ASSERT_EQ(Invoke(ids::Cmd_ReadTemperature), fpd::kPending);
    RunOrReportDeadlock([&] { EXPECT_EQ(result.get(), 1); });
    // The inner task ends by its flow too; the callback stays until then.
    EXPECT_TRUE(WaitUntil([&] {
        int succeeded = 0;
        for (const TaskEvent& e : TaskEvents()) succeeded += e.event == 4 ? 1 : 0;
        return succeeded == 2;
    }));
    m_client.onEvent = nullptr;
}

} // namespace
} // namespace q2test

} // namespace q2
