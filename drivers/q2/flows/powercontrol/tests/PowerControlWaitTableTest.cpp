// The power-control flow's step waits against their table (Q2WaitTable.h).
#include <gtest/gtest.h>

#include "drivers/q2/flows/powercontrol/Q2PowerControlFlow.h"
#include "drivers/q2/tests/Q2WaitTable.h"

namespace q2 {

namespace {

using q2waittable::WaitRow;

// clang-format off
const WaitRow kPowerControlWaitRows[] = {
    {"WaitWriteCustomUserRom", 1, "0x6f", "3000+subjoin",
     R"(info "CDetectorQ2::Write Custom User ROM timeout in step%d:(time:%d)!"(step, elapsed), fail 24, resume, call -> 1)",
     R"(clear, info "CDetectorQ2::Write Custom User ROM filed in step1, error code:%d"(code), fail answer, state 1, call -> 1)",
     R"(clear, hook -> 0)",
     ""},
    {"WaitWriteCustomUserRom", 2, "0x6e", "6000+subjoin",
     R"(info "CDetectorQ2::Write Custom User ROM timeout in step%d:(time:%d)!"(step, elapsed), fail 24, resume, call -> 1)",
     R"(clear, info "CDetectorQ2::Write Custom User ROM filed in step2, error code:%d"(code), fail answer, state 1, call -> 1)",
     R"(clear, call, stamp -> 0)",
     ""},
    {"WaitWriteCustomUserRom", 3, "0x6f", "exactly 6000",
     R"(info "CDetectorQ2::Write Custom User ROM timeout in step%d:(time:%d)!"(step, elapsed), fail 24, resume, call -> 1)",
     R"(clear, info "CDetectorQ2::Write Custom User ROM filed in step3, error code:%d"(code), fail answer, state 1, call -> 1)",
     R"(clear, hook -> 1)",
     ""},
    {"WaitReadCustomUserRom", 1, "0x6f", "3000+subjoin",
     R"(info "CDetectorQ2::Read Custom User ROM timeout:(time:%d)!"(elapsed), fail 24, resume, call -> 1)",
     R"(clear, info "CDetectorQ2::Read Custom User ROM filed, error code:%d"(code), fail answer, state 1, call -> 1)",
     R"(clear, hook, state 1, call -> 1)",
     ""},
    {"WaitOutExp", 1, "0x08", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), call, done, post 153, fail 22 -> 0)",
     R"(drop, call, done, post 153, fail answer -> 0)",
     R"(drop, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), hook -> 0)",
     ""},
    {"WaitOutExp", 2, "0x08", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), call, done, post 153, fail 22 -> 0)",
     R"(clear, call, done, call, fail answer -> 0)",
     R"(clear, guard, stamp, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), succeed, call -> 0)",
     ""},
    {"WaitOutExp", 3, "given", "exactly wait",
     R"(debug "CDetectorQ2::Wait OutExp Timeout:%d, setWait:%d"(elapsed, limit), call, done, post 152 -> 0)",
     R"(drop, done, post 152, fail answer -> 0)",
     R"(drop, call, state 2 -> 0)",
     ""},
    {"WaitOutExp", 4, "given", "exactly wait",
     R"(debug "CDetectorQ2::Wait OutExp Timeout:%d, setWait:%d"(elapsed, limit), call, done, post 152 -> 0)",
     R"(drop, call, restart -> 1)",
     R"(drop, call, restart -> 1)",
     ""},
    {"WaitOutExpReenable", 1, "0x08", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, call -> 1)",
     R"(drop, call, fail answer, call -> 1)",
     R"(drop, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), succeed, call -> 1)",
     ""},
    {"WaitOutExpDisable", 1, "0x08", "wait+subjoin",
     R"(call, debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, done, hook -> 0)",
     R"(drop, fail answer, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), hook -> 0)",
     R"(drop, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), hook -> 0)",
     R"(1007: fail answer, call -> 0)"},
    {"WaitOutExpDisable", 2, "0x08", "exactly wait",
     R"(call, debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, done, hook -> 0)",
     R"(call, fail answer, hook -> 0)",
     R"(call, drop, call, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), hook -> 0)",
     ""},
    {"WaitOutExpDisable", 3, "0x33", "exactly wait",
     R"(call, debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, done, hook -> 0)",
     R"(restart, debug "CDetectorQ2::Wait ACK: return CMD code %x, %d"(cmd, code), succeed, hook -> 0)",
     R"(restart, debug "CDetectorQ2::Wait ACK: return CMD code %x, %d"(cmd, code), succeed, hook -> 0)",
     ""},
    {"WaitSyncboxControl", 1, "0x27", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, call, done, call -> 0)",
     R"(fail answer, state 2, done, call -> 0)",
     R"(restart, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), succeed, state 2, done, call -> 0)",
     ""},
    {"WaitDeepSleepAck", 1, "0x1a", "6000+subjoin",
     R"(info "CDetectorQ2::Wait Deep Sleep Cmd ACK timeout", fail 22, resume -> 1)",
     R"(info "CDetectorQ2::Enter Deep Sleep Mode failed, error code:%d"(code), fail answer, state 1 -> 1)",
     R"(drop, done, succeed -> 0)",
     ""},
};
// clang-format on

} // namespace

// Compares the waits the power-control flow declares with the rows above, which spell out in text
// what happens at each step. A row holds the wait's name, the step, the command whose answer is
// awaited, the time limit, then the operations and result for silence, for an error answer and for
// success. The last text is an outcome tied to one code and is empty except in step 1 of
// WaitOutExpDisable, where 1007 has its own. Operations are listed in order, so a changed log
// text, limit, result or order in a wait belongs in its row too.
TEST(PowerControlWaitTable, EveryWaitHasItsRow)
{
    // The span views the rows without copying them and takes its length from the array, so an
    // added row needs no count changed elsewhere. The number after the arrow is the outcome's
    // result. In WaitWriteCustomUserRom, success at steps 1 and 2 gives 0 and the exchange goes
    // on, success at step 3 gives 1, and silence or an error gives 1 at each of the three steps.
    // That pattern is not general: the steps of WaitOutExpDisable give 0 even where they fail the
    // task, so a result has to be read together with its operations.
    q2waittable::CheckWaitTable(CQ2PowerControlFlow::Waits::All(), std::span<const WaitRow>(kPowerControlWaitRows));
}

} // namespace q2
