// A client acts on a task's end from inside its callback: both Corvo
// plug-ins against the strict simulated panel on the fake tick. For each
// row, the task runs to its end (success, or the failure the row plants) and
// the callback of that end invokes a command that only the state the end
// leads to admits (Cmd_ReadTemperature in Ready, Cmd_Wakeup when asleep),
// which must be taken (1) and run to its own end.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoTaskFixture.h"
#include "testing/TaskEndFollower.h"

namespace corvo {

namespace corvotasktest {

namespace {

constexpr uint8_t kReadTemperatureRequest = 120;
constexpr uint8_t kWriteUserRomRequest = 118;

class CorvoTaskEndCallbackTest : public CorvoTaskTest {
protected:
    CorvoTaskEndCallbackTest()
    {
        client.onEvent = [this](const RecordedEvent& event) { ends.OnEvent(event); };
    }

    /// `cmd` runs to the end event `event`; its callback's `follow` is taken
    /// and runs to its own end.
    void RunToEndAndFollow(int32_t cmd, const std::vector<int32_t>& params, int32_t event, int32_t follow)
    {
        ForgetEvents();
        ends.Arm(detector, cmd, follow);
        ASSERT_EQ(InvokeInts(cmd, params), 1);
        ASSERT_TRUE(RunUntil([&] { return Ended(cmd); }, 60000)) << Log();
        EXPECT_NE(FindEvent(event, cmd), nullptr) << "the task did not end with event " << event;
        ASSERT_TRUE(ends.Result().has_value());
        EXPECT_EQ(*ends.Result(), 1) << "command " << follow << " refused from the end's callback in state "
                                     << Attr(ids::Attr_FsmState);
        if (ends.Result() == 1) {
            ASSERT_TRUE(RunUntil([&] { return Ended(follow); }, 30000)) << Log();
        }
        ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kReady || Attr(ids::Attr_FsmState) == corvostate::kSleeping; }, 5000));
    }

    TaskEndFollower ends;
};

} // namespace

// Cmd_Connect's end, with Cmd_ReadTemperature from its callback.
TEST_P(CorvoTaskEndCallbackTest, ConnectEndAdmitsAReadyCommand)
{
    ASSERT_TRUE(Create());
    ends.Arm(detector, ids::Cmd_Connect, ids::Cmd_ReadTemperature);
    ASSERT_TRUE(StartConnect());
    AnswerScan();
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Connect); }, 30000)) << Log();
    EXPECT_NE(FindEvent(4, ids::Cmd_Connect), nullptr);
    ASSERT_TRUE(ends.Result().has_value());
    EXPECT_EQ(*ends.Result(), 1);
    EXPECT_TRUE(RunUntil([&] { return Ended(ids::Cmd_ReadTemperature); }, 30000)) << Log();
}

// The tasks that end in Ready (or asleep), each with the command the state
// it leads to admits.
TEST_P(CorvoTaskEndCallbackTest, EveryEndAdmitsTheCommandsOfTheStateItLeadsTo)
{
    ASSERT_TRUE(Connected());
    {
        SCOPED_TRACE("ReadTemperature answered");
        RunToEndAndFollow(ids::Cmd_ReadTemperature, {}, 4, ids::Cmd_ReadTemperature);
    }
    {
        SCOPED_TRACE("ReadTemperature silent");
        panel->AddFault(SimCorvoFault::Silent(kReadTemperatureRequest, 0, 0));
        RunToEndAndFollow(ids::Cmd_ReadTemperature, {}, 5, ids::Cmd_ReadTemperature);
        panel->ClearFaults();
    }
    {
        SCOPED_TRACE("SetCorrectOption refused by the panel");
        panel->AddFault(SimCorvoFault::ResultByte(kWriteUserRomRequest, 0xC2));
        RunToEndAndFollow(ids::Cmd_SetCorrectOption, {0x5}, 5, ids::Cmd_ReadTemperature);
        panel->ClearFaults();
    }
    {
        SCOPED_TRACE("SetCorrectOption 0 to 0x5");
        ASSERT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0);
        RunToEndAndFollow(ids::Cmd_SetCorrectOption, {0x5}, 4, ids::Cmd_ReadTemperature);
    }
    {
        SCOPED_TRACE("Sleep, then Wakeup from its end");
        RunToEndAndFollow(ids::Cmd_Sleep, {}, 4, ids::Cmd_Wakeup);
    }
    {
        SCOPED_TRACE("Wakeup");
        ends.Arm(nullptr, 0, 0);
        ForgetEvents();
        ASSERT_EQ(Invoke(ids::Cmd_Sleep), 1);
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Sleep) && Attr(ids::Attr_FsmState) == corvostate::kSleeping; }, 30000));
        RunToEndAndFollow(ids::Cmd_Wakeup, {}, 4, ids::Cmd_ReadTemperature);
    }
    EXPECT_TRUE(panel->Violations().empty()) << FirstViolation();
}

CORVO_TASK_BUILDS(CorvoTaskEndCallbackTest);

} // namespace corvotasktest

} // namespace corvo
