// Every state of Q1_FSM in which a task can wait has a way out of its own:
// a limit (a row for the tick). The states that need none are listed with
// the reason.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/q1/fsm/Q1FsmTables.h"
#include "drivers/q1/fsm/Q1States.h"
#include "testing/FsmWayOut.h"

namespace q1 {

namespace {

using namespace q1state;

const std::vector<fpdtest::WayOutExemption> kExempt = {
    {kReady, "no task waits: the client's commands start from here"},
    {kInitial, "left by the start message its own enter row posts"},
    {kNotConnected, "no task waits: Cmd_Connect starts from here"},
    {kGainFlow, "no task waits: the gain flow's commands start from here"},
    {kDefectFlow, "no task waits: the defect flow's commands start from here"},
    {kSyncCancelling, "left by the message (66, 54, 57) that the cancel's action posts as it enters"},
};

TEST(Q1WayOutTest, EveryStateWhereATaskWaitsHasALimit)
{
    for (uint32_t state : fpdtest::StatesWithoutALimit(Q1TransTable(), &Q1EneTable(), kExempt))
        ADD_FAILURE() << "state " << state << " has no limit of its own";
    EXPECT_TRUE(fpdtest::StaleExemptions(Q1TransTable(), kExempt).empty());
}

} // namespace

} // namespace q1
