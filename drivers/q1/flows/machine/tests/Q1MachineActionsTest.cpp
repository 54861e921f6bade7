// The actions of Q1_FSM that belong to no task family, on the running
// machine: the task end with its texts and events, the panel's pushes, its
// error report, the enter actions and the engine's report of a message
// without a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1DetectorFixture.h"

namespace q1 {

namespace {

using namespace q1test;

bool AnyLine(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return Contains(l, part); });
}

struct TaskEndCase {
    const char* name;
    uint32_t outcome;
    uint32_t code;
    int32_t event;       ///< 0: none
    const char* logLine; ///< the whole line's text after the level and thread; null: none
};

std::ostream& operator<<(std::ostream& out, const TaskEndCase& c) { return out << c.name; }

const TaskEndCase kTaskEnds[] = {
    {"Succeeded", q1msg::kTaskSucceeded, 0, 4, "Pending task completed, Cmd = Cmd_Reset\n"},
    {"FailedWithKnownCode", q1msg::kTaskFailed, 24, 5,
     "Pending task failed, Cmd = Cmd_Reset, ErrorCode = '24', ErrorDescription: \"Wait detector response timeout\"\n"},
    {"FailedWithUnknownCode", q1msg::kTaskFailed, 9999, 5, "Pending task failed, Cmd = Cmd_Reset, ErrorCode = '9999', ErrorDescription: \n"},
    {"Canceled", q1msg::kTaskCanceled, 0, 6, "Pending task canceled, Cmd = Cmd_Reset\n"},
    {"OtherOutcome", 7, 3, 0, nullptr},
};

class Q1TaskEndTest : public Q1DetectorTest, public ::testing::WithParamInterface<TaskEndCase> {};

TEST_P(Q1TaskEndTest, ReportsTheOutcomeOfTheCurrentTaskAndClearsIt)
{
    const TaskEndCase& c = GetParam();
    Create();
    SetInt(ids::Attr_CurrentTask, ids::Cmd_Reset);
    m_detector->PostWithData(q1msg::kMsgTaskEnd, c.outcome, c.code);
    ASSERT_TRUE(WaitUntil([&] { return Read(ids::Attr_CurrentTask) == 0; }));
    // A marker behind the task end: once it is handled, so is the task end.
    m_detector->PostWithData(q1msg::kMsgDetectorError, 0x77, 0x77);
    ASSERT_TRUE(WaitUntil([&] { return Contains(Log(), "CMD =  0x77"); }));

    std::vector<RecordedEvent> taskEvents;
    for (const RecordedEvent& e : m_client.Events())
        if (e.eventId >= 4 && e.eventId <= 6) taskEvents.push_back(e);
    if (c.event == 0) {
        EXPECT_TRUE(taskEvents.empty());
        EXPECT_FALSE(Contains(Log(), "Pending task")) << Log();
        return;
    }
    ASSERT_EQ(taskEvents.size(), 1u);
    EXPECT_EQ(taskEvents[0].eventId, c.event);
    EXPECT_EQ(taskEvents[0].param1, ids::Cmd_Reset);
    EXPECT_EQ(taskEvents[0].param2, c.event == 5 ? static_cast<int32_t>(c.code) : 0);
    EXPECT_TRUE(Contains(Log(), c.logLine)) << Log();
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Q1TaskEndTest, ::testing::ValuesIn(kTaskEnds),
                         [](const auto& info) { return std::string(info.param.name); });

class Q1MachineActionsTest : public Q1DetectorTest {};

TEST_F(Q1MachineActionsTest, PushesFireTheirEventsWithTheExposureWindow)
{
    Create();
    SetInt(ids::Attr_UROM_ExpWindowTime, 350);
    SetInt(ids::Attr_UROM_ExpWindowTime_W, 999); // the write copy is not what counts
    for (uint32_t message : {40u, 41u, 42u}) m_detector->Post(message);
    ASSERT_TRUE(m_client.WaitFor(1006));
    std::vector<std::pair<int32_t, int32_t>> seen;
    for (const RecordedEvent& e : m_client.Events())
        if (e.eventId >= 1004 && e.eventId <= 1006) seen.push_back({e.eventId, e.param1});
    const std::vector<std::pair<int32_t, int32_t>> expected = {{1004, 0}, {1005, 350}, {1006, 350}};
    EXPECT_EQ(seen, expected);
}

TEST_F(Q1MachineActionsTest, ErrorAcknowledgementIsLoggedWithCommandAndCode)
{
    Create();
    m_detector->PostWithData(q1msg::kMsgDetectorError, 0x05, 0x87);
    EXPECT_TRUE(WaitUntil([&] { return Contains(Log(), "Detector error code received: CMD =  0x05, ACK = 0x87\n"); }))
        << Log();
    EXPECT_TRUE(Contains(Log(), "ALARM"));
    EXPECT_EQ(m_detector->MachineState(), static_cast<int32_t>(q1state::kNotConnected));
}

TEST_F(Q1MachineActionsTest, EveryTransitionLogsItsStateAndMessageZeroIsTakenSilently)
{
    Create();
    EXPECT_TRUE(WaitUntil([&] { return Contains(Log(), "CDetectorQ1::OnFsmInit "); }));
    EXPECT_TRUE(WaitUntil([&] { return Contains(Log(), "CDetectorQ1::EnterState 6\n"); })) << Log();
    EXPECT_EQ(Read(ids::Attr_FsmState), static_cast<int32_t>(q1state::kNotConnected));
    // kMsgNone followed the transition; a marker behind it shows it was taken.
    m_detector->PostWithData(q1msg::kMsgDetectorError, 0x66, 0x66);
    ASSERT_TRUE(WaitUntil([&] { return Contains(Log(), "CMD =  0x66"); }));
    EXPECT_FALSE(AnyLine(EngineLines(), "No transition behavior")) << ::testing::PrintToString(EngineLines());
}

// The engine reports a message that neither the state's rows nor kAnyState's
// name (it says nothing in a state that has no rows at all); the driver's
// hook does nothing.
TEST_F(Q1MachineActionsTest, MessageWithoutARowIsReportedByTheEngine)
{
    Create();
    SetMachineState(q1state::kInitial);
    m_detector->Post(q1msg::kMsgCorrectionFailed);
    EXPECT_TRUE(WaitUntil([&] { return AnyLine(EngineLines(), "No transition behavior for state 5 received message 50 "); }))
        << ::testing::PrintToString(EngineLines());
    EXPECT_EQ(m_detector->MachineState(), static_cast<int32_t>(q1state::kInitial));
}

TEST_F(Q1MachineActionsTest, ReadyEnteredAppliesADeferredReady)
{
    Create();
    // Ready asked for while the machine is outside kReady waits for it.
    m_detector->SetDetectorState(ids::Enm_State_Ready);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Unknown);
    SetMachineState(q1state::kReady); // as a transition into Ready leaves it
    m_detector->Flows().Machine().EnterReady();
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
}

} // namespace

} // namespace q1
