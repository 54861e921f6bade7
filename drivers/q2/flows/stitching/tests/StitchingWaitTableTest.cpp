// The stitching flow's step waits against their table (Q2WaitTable.h).
#include <gtest/gtest.h>

#include "drivers/q2/flows/stitching/Q2StitchingFlow.h"
#include "drivers/q2/tests/Q2WaitTable.h"

namespace q2 {

namespace {

using q2waittable::WaitRow;

// clang-format off
const WaitRow kStitchingWaitRows[] = {
    {"WaitEnterStitching", 1, "0xc5", "wait+subjoin",
     R"(info "CDetectorQ2::Enter Stitching Flow timeout:(time:%d)!"(elapsed), fail 24, post 94, resume -> 0)",
     R"(info "CDetectorQ2::Enter Stitching Flow Failed, error code:%d"(code), fail answer, post 94, state 1 -> 0)",
     R"(call, info "CDetectorQ2::Enter Stitching Flow succeed...", succeed, state 2 -> 1)",
     ""},
    {"WaitStitchingPrep", 1, "0x05", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 24 -> 1)",
     R"(drop, fail answer -> 1)",
     R"(drop -> 0)",
     ""},
    {"WaitStitchingPrep", 2, "0x05", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 24 -> 1)",
     R"(drop, fail answer -> 1)",
     R"(drop, call, succeed -> 1)",
     ""},
    {"WaitQuitStitching", 1, "0xc6", "wait+subjoin",
     R"(info "CDetectorQ2::Quit Stitching Flow timeout:(time:%d)!"(elapsed), fail 24, post 94 -> 0)",
     R"(info "CDetectorQ2::Quit Stitching Flow Failed, error code:%d"(code), fail answer, post 94 -> 0)",
     R"(call, info "CDetectorQ2::Quit Stitching Flow succeed...", succeed, state 1 -> 1)",
     ""},
    {"WaitStitchingImages", 1, "0xc7", "wait+subjoin",
     R"(info "CDetectorQ2::Query Fresh Stitching Image timeout:(time:%d)!"(elapsed), fail 24, resume -> 1)",
     R"(info "CDetectorQ2::Query Fresh Stitching Image Failed, error code:%d"(code), fail answer, state 1 -> 1)",
     R"(call -> 0)",
     ""},
};
// clang-format on

} // namespace

// Each row gives a wait's command byte, its limit and what it does when it times out, is refused
// or is accepted; the number after the arrow is what the wait returns. WaitStitchingPrep has two
// rows because its first accepted answer returns 0 and keeps waiting, and the second succeeds with
// 1. The return values differ between waits: a refused enter returns 0, while a refused image
// query returns 1. A change to a log text, code, post or return value in the flow therefore
// belongs in its row as well.
TEST(StitchingWaitTable, EveryWaitHasItsRow)
{
    // The span takes its length from the array, so a new row needs no count changed here.
    q2waittable::CheckWaitTable(CQ2StitchingFlow::Waits::All(), std::span<const WaitRow>(kStitchingWaitRows));
}

} // namespace q2
