// The reset flow's step waits against their table (Q2WaitTable.h).
#include <gtest/gtest.h>

#include "drivers/q2/flows/reset/Q2ResetFlow.h"
#include "drivers/q2/tests/Q2WaitTable.h"

namespace q2 {

namespace {

using q2waittable::WaitRow;

// clang-format off
const WaitRow kResetWaitRows[] = {
    {"WaitFPDStartUp", 1, "0x01", "3000+subjoin",
     R"(call -> 0)",
     R"(post 78, fail answer, resume -> 0)",
     R"(call -> 0)",
     ""},
    {"Resetting", 1, "0x75", "3000+subjoin",
     R"(fail 22, post 78, resume -> 1)",
     R"(post 78, fail answer, resume -> 1)",
     R"(hook -> 0)",
     ""},
    {"Resetting", 2, "0xe6", "exactly 3000",
     R"(fail 22, post 78, resume -> 1)",
     R"(call -> 0)",
     R"(call -> 0)",
     ""},
    {"Resetting", 3, "0xe6", "exactly 3000",
     R"(fail 22, post 78, resume -> 1)",
     R"(call -> 1)",
     R"(call -> 1)",
     ""},
    {"WaitSelectAck", 1, "last request", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(restart, call -> 1)",
     ""},
};
// clang-format on

} // namespace

// Holds each wait's answer, limit and three outcomes to a written row. The five rows stand for
// kResetAck, the three steps of kResetting and kSelectAck, so a wait that is added or changed
// needs its row changed with it.
TEST(ResetWaitTable, EveryWaitHasItsRow)
{
    // The names in the rows are those of the actions that run the waits: kResetAck is listed as
    // WaitFPDStartUp.
    q2waittable::CheckWaitTable(CQ2ResetFlow::Waits::All(), std::span<const WaitRow>(kResetWaitRows));
}

} // namespace q2
