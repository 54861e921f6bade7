// The template flow's step waits against their table (Q2WaitTable.h).
#include <gtest/gtest.h>

#include "drivers/q2/flows/templates/Q2TemplateFlow.h"
#include "drivers/q2/tests/Q2WaitTable.h"

namespace q2 {

namespace {

using q2waittable::WaitRow;

// clang-format off
const WaitRow kTemplateWaitRows[] = {
    {"WaitOffsetCapture", 1, "0x06", "3000+subjoin",
     R"(next -> 0)",
     R"(drop, done, post 94, owner fails answer -> 0)",
     R"(drop -> 0)",
     ""},
    {"WaitOffsetCapture", 2, "0x06", "3000+subjoin",
     R"(next -> 0)",
     R"(drop -> 0)",
     R"(drop -> 0)",
     ""},
    {"WaitOffsetCapture", 3, "0x06", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), done, post 94, owner fails 22 -> 0)",
     R"(drop -> 1)",
     R"(drop -> 1)",
     ""},
    {"WaitCycleDarkCapture", 1, "0x26", "3000+subjoin",
     R"(next -> 0)",
     R"(drop, done, post 94, owner fails answer -> 0)",
     R"(drop -> 0)",
     ""},
    {"WaitCycleDarkCapture", 2, "0x26", "3000+subjoin",
     R"(next -> 0)",
     R"(drop -> 0)",
     R"(drop -> 0)",
     ""},
    {"WaitCycleDarkCapture", 3, "0x26", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), done, post 94, owner fails 22 -> 0)",
     R"(drop -> 1)",
     R"(drop -> 1)",
     ""},
    {"WaitDarkCaptureAck", 1, "given", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), done, owner fails 22, post 94 -> 0)",
     R"(done, post 94, owner fails answer -> 0)",
     R"(restart, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd) -> 1)",
     ""},
    {"WaitFpdReadyForDark", 1, "0xeb", "wait+subjoin",
     R"(debug "CDetectorQ2::Wait FPD prepare acquire dark image timeout.", post 98 -> 1)",
     R"(guard, restart, debug "CDetectorQ2::FPD ready to request dark image.", post 98 -> 1)",
     R"(guard, restart, debug "CDetectorQ2::FPD ready to request dark image.", post 98 -> 1)",
     ""},
    {"WaitEnterTemplateMakeFlow", 1, "0xc5", "exactly wait",
     R"(debug "CDetectorQ2::Try enter template make flow failed, WaitAck:%d, setWait:%d."(elapsed, limit), state 2, call, succeed -> 1)",
     R"(debug "CDetectorQ2::Try enter template make flow failed, ErrCode:%d."(code), state 2, call, succeed -> 1)",
     R"(debug "CDetectorQ2::Enter template make flow.", restart, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), state 2, call, succeed -> 1)",
     ""},
    {"WaitQuitTemplateMakeFlow", 1, "0xc6", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), call -> 1)",
     R"(debug "CDetectorQ2::Try quit template make flow failed, ErrCode:%d."(code), call -> 1)",
     R"(restart, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), call -> 1)",
     ""},
};
// clang-format on

} // namespace

// The rows are keyed by wait name and step number, so a wait that tries again has one row per
// step. In each row the three outcome cells stand for the limit passing, an error answer and a
// good answer, and the number after the arrow is what the wait returns. WaitOffsetCapture shows
// the pattern: at steps 1 and 2 the limit of 3000+subjoin only moves to the next step and returns
// 0, while at step 3 the limit is wait+subjoin and passing it fails the owner with 22. An error
// answer fails the owner at step 1 only; steps 2 and 3 drop it.
TEST(TemplateWaitTable, EveryWaitHasItsRow)
{
    // Effects within a cell stand in order: at its limit WaitDarkCaptureAck fails the owner before
    // it posts 94, the two capture waits after it. The span takes its length from the array, so a
    // new row needs no count changed.
    q2waittable::CheckWaitTable(CQ2TemplateFlow::Waits::All(), std::span<const WaitRow>(kTemplateWaitRows));
}

} // namespace q2
