// The sleep flow's step waits against their table (Q2WaitTable.h).
#include <gtest/gtest.h>

#include "drivers/q2/flows/sleep/Q2SleepFlow.h"
#include "drivers/q2/tests/Q2WaitTable.h"

namespace q2 {

namespace {

using q2waittable::WaitRow;

// clang-format off
const WaitRow kSleepWaitRows[] = {
    {"WaitSleep", 1, "0x0a", "30000+subjoin",
     R"(info "CDetectorQ2::Wait Sleep Cmd ACK timeout", fail 22, resume -> 1)",
     R"(drop, info "CDetectorQ2::Enter Sleep Mode failed, error code:%d"(code), fail answer, state 1 -> 1)",
     R"(drop, next -> 0)",
     ""},
    {"WaitSleep", 2, "0x0a", "30000+subjoin",
     R"(info "CDetectorQ2::Wait Sleep Cmd ACK timeout", fail 22, resume -> 1)",
     R"(drop, info "CDetectorQ2::Enter Sleep Mode failed, error code:%d"(code), fail answer, state 1 -> 1)",
     R"(drop, done -> 0)",
     ""},
    {"WaitWakeup", 1, "0x0b", "30000+subjoin",
     R"(info "CDetectorQ2::Wait Wakeup Cmd ACK timeout", fail 22, resume -> 1)",
     R"(drop, info "CDetectorQ2::Wakeup detector failed, error code:%d"(code), fail answer, state 3 -> 1)",
     R"(drop, next -> 0)",
     ""},
    {"WaitWakeup", 2, "0x0b", "30000+subjoin",
     R"(info "CDetectorQ2::Wait Wakeup Cmd ACK timeout", fail 22, resume -> 1)",
     R"(drop, info "CDetectorQ2::Wakeup detector failed, error code:%d"(code), fail answer, state 3 -> 1)",
     R"(drop, done -> 0)",
     ""},
};
// clang-format on

} // namespace

// Pins both steps of both waits. Step 1 and step 2 differ only in their success: "next" goes on to
// the second answer, "done" closes the exchange, and both return 0 because the machine moves on by
// the panel's push. The refused states differ too: a refused sleep sets state 1 (Ready), a refused
// wake-up state 3 (Sleeping).
TEST(SleepWaitTable, EveryWaitHasItsRow)
{
    // The log texts are part of the comparison, so rewording one in PanelAnswer's callers means
    // changing its row as well.
    q2waittable::CheckWaitTable(CQ2SleepFlow::Waits::All(), std::span<const WaitRow>(kSleepWaitRows));
}

} // namespace q2
