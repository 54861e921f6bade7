// The connect flow's step waits against their table (Q2WaitTable.h).
#include <gtest/gtest.h>

#include "drivers/q2/flows/connect/Q2ConnectFlow.h"
#include "drivers/q2/tests/Q2WaitTable.h"

namespace q2 {

namespace {

using q2waittable::WaitRow;

// clang-format off
const WaitRow kConnectWaitRows[] = {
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

// A row gives the method, the step number, the command and the time limit, then the outcomes on
// timeout, on an error answer and on success, with exceptions for single codes last. The number
// after an arrow is what the action returns: WaitConnectSync gives 0 when it times out and 1 when
// the answer has come, which lets the machine go on to kInitialising. Step 2 of InitDevice
// normally fails on an error answer, but code 1005 takes the same outcome as success. A silent or
// refused CheckOrphanImage still returns 1, so neither keeps the machine from kReady.
TEST(ConnectWaitTable, EveryWaitHasItsRow)
{
    // The flow's whole list is set against the whole table, so changing a wait's command, limit or
    // outcome calls for the same change in its row.
    q2waittable::CheckWaitTable(CQ2ConnectFlow::Waits::All(), std::span<const WaitRow>(kConnectWaitRows));
}

} // namespace q2
