// The machine flow's step wait against its table (Q2WaitTable.h): the
// answer it waits for, its limit, and for silence, an error answer, a
// tolerated code and success the operations in order with their log texts,
// events and codes, and the action's result. A changed text, code, event or
// limit fails its row; a wait without a row, or a row without a wait, fails
// too.
#include <gtest/gtest.h>

#include "drivers/q2/flows/machine/Q2MachineFlow.h"
#include "drivers/q2/tests/Q2WaitTable.h"

namespace q2 {

namespace {

using Waits = CQ2MachineFlow::Waits;

using q2waittable::WaitRow;

// clang-format off
const WaitRow kRows[] = {
    {"WaitAck", 1, "last request", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(restart, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), succeed, state 1 -> 1)",
     ""},
};
// clang-format on

} // namespace

TEST(MachineWaitTable, EveryWaitHasItsRow)
{
    q2waittable::CheckWaitTable(Waits::All(), std::span<const WaitRow>(kRows));
}

} // namespace q2
