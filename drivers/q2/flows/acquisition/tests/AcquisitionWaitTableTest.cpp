// The acquisition flow's step waits against their table (Q2WaitTable.h).
#include <gtest/gtest.h>

#include "drivers/q2/flows/acquisition/Q2AcquisitionFlow.h"
#include "drivers/q2/tests/Q2WaitTable.h"

namespace q2 {

namespace {

using q2waittable::WaitRow;

// clang-format off
const WaitRow kAcquisitionWaitRows[] = {
    {"WaitPrepAck", 1, "0x05", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop -> 0)",
     ""},
    {"WaitPrepAck", 2, "0x05", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop, hook -> 1)",
     ""},
    {"WaitSingleAcqAck", 1, "0x02", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(post 95, fail answer -> 0)",
     R"( -> 1)",
     ""},
    {"WaitPrepSingleTimeAck", 1, "0x06", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop -> 0)",
     ""},
    {"WaitPrepSingleTimeAck", 2, "0x06", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop, call -> 1)",
     ""},
    {"WaitPrepSingleTimeEnd", 3, "0x06", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop -> 1)",
     ""},
    {"WaitAcq2Ack", 1, "0x26", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop -> 0)",
     ""},
    {"WaitAcq2Ack", 2, "0x26", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop, call -> 1)",
     ""},
    {"WaitAcq2End", 3, "0x26", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop -> 1)",
     ""},
    {"WaitAcq2PreExpAck", 1, "0x29", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop -> 0)",
     ""},
    {"WaitAcq2PreExpAck", 2, "0x29", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop -> 0)",
     ""},
    {"WaitAcq2PreExpAck", 3, "0x29", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop -> 1)",
     ""},
    {"WaitExposureWindowClose", 1, "0x12", "15000+subjoin",
     R"(owner fails 24, call, fail 24 -> 0)",
     R"(call, fail answer -> 0)",
     R"(call, succeed, state 1 -> 1)",
     ""},
    {"WaitSequenceAck", 1, "0x03", "10000+subjoin",
     R"(post 94, call, debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 24, resume -> 0)",
     R"(post 94, call, fail answer, state 1 -> 0)",
     R"( -> 1)",
     ""},
};
// clang-format on

} // namespace

// Holds the flow's waits to the rows above. A row names the wait, the step within its exchange,
// the command code and the time limit, then what happens on a time-out, on an error answer and on
// a good one, with the value returned after the arrow. WaitPrepAck, for example, has two rows:
// step 1 drops its answer and returns 0, so the wait goes on, and step 2 drops the next one, runs
// the hook and returns 1.
TEST(AcquisitionWaitTable, EveryWaitHasItsRow)
{
    // The flow supplies its own list of waits, so a changed limit, step or reaction there needs
    // the same change in the rows. Steps are numbered through the whole exchange, not per method:
    // WaitPrepSingleTimeEnd and WaitAcq2End start at step 3, while WaitAcq2PreExpAck covers all
    // three steps itself. The rows of WaitSingleAcqAck and WaitSequenceAck list no drop, unlike
    // the exchanges with several answers. The span takes its length from the array, so a new row
    // needs no count to be updated.
    q2waittable::CheckWaitTable(CQ2AcquisitionFlow::Waits::All(), std::span<const WaitRow>(kAcquisitionWaitRows));
}

} // namespace q2
