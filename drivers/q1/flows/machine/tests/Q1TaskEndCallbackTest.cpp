// A client acts on a task's end from inside its callback: Q1.so on the
// simulated Q1 panel. Each task runs to its end and the callback of that end
// invokes Cmd_ReadTemperature, which only Ready admits: it must be taken (1)
// and run to its own end. The tasks that need no panel answer, and so may
// end before their Invoke has returned, run many rounds.
#include <vector>

#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1TemplateEndToEnd.h"
#include "testing/DetectorFixture.h"
#include "testing/TaskEndFollower.h"

namespace q1 {

namespace {

using namespace simq1;
using namespace q1test;

constexpr uint8_t kTemperatureRequest = 0x78;
constexpr int kRounds = 40;

class Q1TaskEndCallbackTest : public Q1TemplateEndToEndTest {
protected:
    Q1TaskEndCallbackTest()
    {
        m_scan.also = [this](const RecordedEvent& event) { ends.OnEvent(event); };
    }

    /// `cmd` (with `params`) taken with `taken` and run to the end event
    /// `event`; the Ready-only command from its callback is taken and runs
    /// to its own end.
    void RunToEndAndFollow(int32_t cmd, std::vector<FpdParam> params, int32_t taken, int32_t event)
    {
        const size_t before = TaskEnds().size();
        ends.Arm(m_detector, cmd, ids::Cmd_ReadTemperature);
        int32_t result = -1;
        MoveTickDuring([&] {
            result = m_detector->Invoke(cmd, params.empty() ? nullptr : params.data(),
                                        static_cast<int32_t>(params.size()));
        });
        ASSERT_EQ(result, taken);
        // The follow-up runs inside the callback, before the end is recorded.
        ASSERT_TRUE(RunUntilInParts([&] { return ends.Result().has_value() && TaskEnds().size() > before; }, 30000))
            << Describe();
        const std::vector<RecordedEvent> all = TaskEnds();
        ASSERT_GT(all.size(), before);
        EXPECT_EQ(all[before].param1, cmd);
        EXPECT_EQ(all[before].eventId, event);
        EXPECT_EQ(*ends.Result(), 1) << "Cmd_ReadTemperature refused from the end's callback, machine in "
                                     << Attr(ids::Attr_FsmState);
        if (*ends.Result() == 1) {
            const auto followEnded = [&] {
                const std::vector<RecordedEvent> now = TaskEnds();
                for (size_t i = before + 1; i < now.size(); ++i)
                    if (now[i].param1 == ids::Cmd_ReadTemperature) return Attr(ids::Attr_CurrentTask) == 0;
                return false;
            };
            ASSERT_TRUE(RunUntilInParts(followEnded, 30000)) << Describe();
        }
        ends.Arm(nullptr, 0, 0);
    }

    TaskEndFollower ends;
};

TEST_F(Q1TaskEndCallbackTest, ReadTemperatureAnsweredAndSilent)
{
    ConnectWithPlugin(kTriggerSoft);
    RunToEndAndFollow(ids::Cmd_ReadTemperature, {}, 1, 4);
    m_panel->AddFault(SimQ1Fault::Silent(kTemperatureRequest, 0, 0));
    RunToEndAndFollow(ids::Cmd_ReadTemperature, {}, 1, 5);
}

TEST_F(Q1TaskEndCallbackTest, SyncCancelEndAdmitsAReadyCommand)
{
    ConnectWithPlugin(kTriggerSoft);
    int32_t started = -1;
    MoveTickDuring([&] { started = m_detector->Invoke(ids::Cmd_SyncStart, nullptr, 0); });
    ASSERT_EQ(started, 0);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == q1state::kSyncStarted; }, 1000));
    RunToEndAndFollow(ids::Cmd_SyncCancel, {}, 1, 4);
}

// Tasks that need no panel answer: their end may come before Invoke returns.
TEST_F(Q1TaskEndCallbackTest, CorrectOptionEndsAdmitAReadyCommandEveryRound)
{
    ConnectWithPlugin(kTriggerSoft);
    for (int round = 0; round < kRounds && !HasFatalFailure(); ++round) {
        SCOPED_TRACE(round);
        const int32_t option = round % 2 == 0 ? kPreOffset : kPreOffset | kGain;
        RunToEndAndFollow(ids::Cmd_SetCorrectOption, {fpdtest::IntArg(option)}, 1, 4);
    }
}

TEST_F(Q1TaskEndCallbackTest, FinishingATemplateFlowAdmitsAReadyCommandEveryRound)
{
    ConnectWithPlugin(kTriggerSoft);
    for (int round = 0; round < kRounds / 4 && !HasFatalFailure(); ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(RunTask(ids::Cmd_GainInit), 4) << "code " << LastCode() << "; " << Describe();
        RunToEndAndFollow(ids::Cmd_FinishGenerationProcess, {}, 1, 4);
    }
}

} // namespace

} // namespace q1
