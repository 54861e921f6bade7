// The sync box of Q1.so on the simulated Q1 panel: started from Ready or a
// template flow and cancelled back to where it started; no acquisition in
// time reported once on the fake tick while the machine keeps waiting; the
// synchronised acquisition from Ready.
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1TemplateEndToEnd.h"

namespace q1 {

namespace {

using namespace simq1;
using namespace q1test;

constexpr int32_t kSyncStarted = 38;
constexpr uint32_t kSyncLimitMs = 20000;

class Q1SyncBoxTest : public Q1TemplateEndToEndTest {
protected:
    /// Cmd_SyncStart: completes at once, its success reported, the machine in kSyncStarted.
    void StartSync()
    {
        const size_t ends = TaskEnds().size();
        int32_t started = -1;
        MoveTickDuring([&] { started = m_detector->Invoke(ids::Cmd_SyncStart, nullptr, 0); });
        ASSERT_EQ(started, 0);
        ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == kSyncStarted && TaskEnds().size() > ends; },
                             1000));
        EXPECT_EQ(TaskEnds().back().eventId, 4);
    }

    size_t FailedEnds()
    {
        const std::vector<RecordedEvent> ends = TaskEnds();
        return static_cast<size_t>(std::count_if(ends.begin(), ends.end(), [](const RecordedEvent& e) { return e.eventId == 5; }));
    }
};

struct CancelCase {
    const char* name;
    int32_t flowCmd;  ///< the template flow to start from, or 0 for Ready
    int32_t state;
};

class Q1SyncCancelTest : public Q1SyncBoxTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(Q1SyncCancelTest, ReturnsWhereTheStartFoundTheMachine)
{
    const CancelCase& c = GetParam();
    ConnectWithPlugin(kTriggerSoft);
    if (c.flowCmd != 0) {
        ASSERT_EQ(RunTask(c.flowCmd), 4) << "code " << LastCode() << "; " << Describe();
    }
    const int32_t calls = static_cast<int32_t>(m_cali->Calls().size());
    ASSERT_NO_FATAL_FAILURE(StartSync());
    ASSERT_EQ(RunTask(ids::Cmd_SyncCancel), 4);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == c.state; }, 1000));
    Run(200);
    EXPECT_EQ(Attr(ids::Attr_FsmState), c.state);
    // Back without the flow's start running again.
    EXPECT_EQ(static_cast<int32_t>(m_cali->Calls().size()), calls);
    if (c.flowCmd == 0) {
        EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    }
    EXPECT_TRUE(Taken().empty()) << Describe();
}

INSTANTIATE_TEST_SUITE_P(Table, Q1SyncCancelTest,
                         ::testing::Values(CancelCase{"FromReady", 0, 2},
                                           CancelCase{"FromGainFlow", ids::Cmd_GainInit, 27},
                                           CancelCase{"FromDefectFlow", ids::Cmd_DefectInit, 28}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

TEST_F(Q1SyncBoxTest, NoAcquisitionInTimeIsReportedOnceAndTheMachineWaits)
{
    ConnectWithPlugin(kTriggerSoft);
    ASSERT_NO_FATAL_FAILURE(StartSync());
    Run(kSyncLimitMs - 1000);
    EXPECT_EQ(FailedEnds(), 0u);
    ASSERT_TRUE(RunUntil([&] { return FailedEnds() > 0; }, 2000));
    EXPECT_EQ(LastCode(), 24);
    EXPECT_TRUE(Contains(m_dir->Log(), "SyncStarting: Wait syncbox start timeout, total time 20000 ms"));
    Run(kSyncLimitMs + 5000);
    EXPECT_EQ(FailedEnds(), 1u);
    EXPECT_EQ(Attr(ids::Attr_FsmState), kSyncStarted);
    // The client can still leave.
    ASSERT_EQ(RunTask(ids::Cmd_SyncCancel), 4);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == q1state::kReady; }, 1000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
}

TEST_F(Q1SyncBoxTest, SynchronisedAcquisitionFromReadyTakesTheClearAcquireDelay)
{
    ConnectWithPlugin(kTriggerSoft, "Cfg_ClearAcqParam_DelayTime=500\r\n");
    ASSERT_NO_FATAL_FAILURE(StartSync());
    ASSERT_EQ(RunTask(ids::Cmd_SyncAcq), 4) << "code " << LastCode() << "; " << Describe();
    EXPECT_EQ(PayloadOfTaken(0x06), (std::vector<uint8_t>{0x01, 0xF4}));
    EXPECT_EQ(ImagesWhen(1).size(), 1u);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
    // The acquisition ended the wait: no time-out afterwards.
    Run(kSyncLimitMs + 1000);
    EXPECT_EQ(FailedEnds(), 0u);
}

} // namespace

} // namespace q1
