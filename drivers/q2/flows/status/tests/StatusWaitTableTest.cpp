// The status flow's step waits against their table (Q2WaitTable.h).
#include <gtest/gtest.h>

#include "drivers/q2/flows/status/Q2StatusFlow.h"
#include "drivers/q2/tests/Q2WaitTable.h"

namespace q2 {

namespace {

using q2waittable::WaitRow;

// clang-format off
const WaitRow kStatusWaitRows[] = {
    {"WaitBatteryInfo", 1, "last request", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), clear, hook -> 0)",
     R"(20: info "CDetectorQ2::This panel do not support request battery info.", debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), clear, hook -> 0)"},
    {"WaitBatteryInfo", 2, "last request", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(done, succeed, state 1 -> 1)",
     ""},
    {"WaitRtcTime", 1, "last request", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), clear, hook -> 0)",
     ""},
    {"WaitRtcTime", 2, "last request", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(done, succeed, state 1 -> 1)",
     R"(20: info "CDetectorQ2::This panel do not support request GMT.", done, succeed, state 1 -> 1)"},
    {"WaitWriteNetworkConfig", 1, "last request", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), clear, hook -> 0)",
     ""},
    {"WaitWriteNetworkConfig", 2, "last request", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(done, succeed, state 1 -> 1)",
     ""},
    {"WaitShockLog", 1, "last request", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), clear, hook -> 0)",
     ""},
    {"WaitShockLog", 2, "last request", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), clear, hook -> 0)",
     ""},
    {"WaitShockLog", 3, "last request", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), clear, hook -> 0)",
     ""},
    {"WaitShockLog", 4, "last request", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(done, succeed, state 1 -> 1)",
     R"(20: info "CDetectorQ2::This panel do not support request HiRisk Shock Log.", done, succeed, state 1 -> 1)"},
};
// clang-format on

} // namespace

// Ten rows describe the ten steps: two each for battery, clock and Wi-Fi write, four for the shock
// log. A row gives the wait and step, the start and length of the time limit, then what happens on
// time-out, on a failed answer, on success and on tolerated codes. An outcome of "hook -> 0" sends
// the next request and keeps the task going, "-> 1" ends it, so each last step has "done, succeed"
// in place of a hook. Only the first clock step adds the subjoin delay to its limit. A changed
// step in Waits needs its row changed too.
TEST(StatusWaitTable, EveryWaitHasItsRow)
{
    // The span takes its length from the array, so a row added to the table is compared without a
    // count to keep up to date.
    q2waittable::CheckWaitTable(CQ2StatusFlow::Waits::All(), std::span<const WaitRow>(kStatusWaitRows));
}

} // namespace q2
