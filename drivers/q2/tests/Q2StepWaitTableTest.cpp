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
};
// clang-format on

} // namespace

TEST(Q2StepWaitTable, EveryWaitHasItsRow)
{
    q2waittable::CheckWaitTable(Waits::All(), std::span<const WaitRow>(kRows));
}

} // namespace q2
