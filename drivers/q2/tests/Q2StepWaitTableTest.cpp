// Every step wait of the Q2_FSM actions against its table: the answer it
// waits for, its limit, and for silence, an error answer, a tolerated code
// and success the operations in order with their log texts, events and
// codes, and the action's result. A changed text, code, event or limit
// fails its row; a wait without a row, or a row without a wait, fails too.
#include <gtest/gtest.h>

#include "drivers/q2/detector/DetectorQ2Waits.h"
#include "drivers/q2/tests/Q2WaitTable.h"

namespace q2 {

namespace {

using Waits = CDetectorQ2::Waits;

using q2waittable::WaitRow;

// clang-format off
const WaitRow kRows[] = {
    {"WaitAck", 1, "last request", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(restart, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), succeed, state 1 -> 1)",
     ""},
    {"WaitConnectSync", 1, "0x00", "wait+subjoin",
     R"(call, alarm "CDetectorQ2::Connect failed wait:%dms!"(limit), call, fail 24, call -> 0)",
     R"(hook -> 1)",
     R"(hook -> 1)",
     ""},
    {"WaitConnectSyncBC", 1, "0x00", "wait+subjoin",
     R"(post 9, alarm "CDetectorQ2::Connect failed wiat:%dms!"(limit), call, fail 24, call -> 0)",
     R"(hook -> 1)",
     R"(hook -> 1)",
     ""},
    {"InitDevice", 1, "0x04", "6000+subjoin",
     R"(debug "CDetectorQ2::Init device failed:(time:%d)!"(elapsed), owner fails 24 -> 0)",
     R"(call -> 0)",
     R"(call -> 0)",
     ""},
    {"InitDevice", 2, "0xc9", "6000+subjoin",
     R"(debug "CDetectorQ2::Init device failed:(time:%d)!"(elapsed), owner fails 24 -> 0)",
     R"(debug "CDetectorQ2::Fpd Self-Test failed, error code:%d"(code), owner fails answer -> 0)",
     R"(call -> 0)",
     R"(1005: call -> 0)"},
    {"InitDevice", 3, "0x65", "6000+subjoin",
     R"(debug "CDetectorQ2::Init device failed:(time:%d)!"(elapsed), owner fails 24 -> 0)",
     R"(debug "CDetectorQ2::Sync Fpd Network Settings failed, error code:%d"(code), call -> 0)",
     R"(call -> 0)",
     ""},
    {"InitDevice", 4, "0x75", "6000+subjoin",
     R"(debug "CDetectorQ2::Init device failed:(time:%d)!"(elapsed), owner fails 24 -> 0)",
     R"(debug "CDetectorQ2::Read device configuration failed, error code:%d"(code), owner fails answer -> 0)",
     R"(hook -> 0)",
     ""},
    {"InitDevice", 5, "0xe6", "3000+subjoin",
     R"(debug "CDetectorQ2::Init device failed:(time:%d)!"(elapsed), owner fails 24 -> 0)",
     R"(call -> 0)",
     R"(call -> 0)",
     ""},
    {"InitDevice", 6, "0xe6", "3000+subjoin",
     R"(debug "CDetectorQ2::Init device failed:(time:%d)!"(elapsed), owner fails 24 -> 0)",
     R"(hook -> 0)",
     R"(hook -> 0)",
     ""},
    {"CheckOrphanImage", 1, "0x69", "3000+subjoin",
     R"(debug "CDetectorQ2::Check orphan image timeout.", state 1 -> 1)",
     R"(debug "CDetectorQ2::Check orphan image failed, error code:%d"(code), state 1 -> 1)",
     R"(done -> 0)",
     ""},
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

TEST(Q2StepWaitTable, EveryWaitHasItsRow)
{
    q2waittable::CheckWaitTable(Waits::All(), std::span<const WaitRow>(kRows));
}

} // namespace q2
