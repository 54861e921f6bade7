// The transfer flow's step waits against their table (Q2WaitTable.h).
#include <gtest/gtest.h>

#include "drivers/q2/flows/transfer/Q2TransferFlow.h"
#include "drivers/q2/tests/Q2WaitTable.h"

namespace q2 {

namespace {

using q2waittable::WaitRow;

// clang-format off
const WaitRow kTransferWaitRows[] = {
    {"WaitAsyncCmdFinish", 1, "last request", "wait+subjoin",
     R"(done, debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, post 94, resume -> 0)",
     R"(done, post 94, fail answer, state 1 -> 0)",
     R"( -> 0)",
     ""},
};
// clang-format on

} // namespace

TEST(TransferWaitTable, EveryWaitHasItsRow)
{
    q2waittable::CheckWaitTable(CQ2TransferFlow::Waits::All(), std::span<const WaitRow>(kTransferWaitRows));
}

} // namespace q2
