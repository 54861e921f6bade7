// The stored-image flow's step waits against their table (Q2WaitTable.h).
#include <gtest/gtest.h>

#include "drivers/q2/flows/offlineimages/Q2OfflineImagesFlow.h"
#include "drivers/q2/tests/Q2WaitTable.h"

namespace q2 {

namespace {

using q2waittable::WaitRow;

// clang-format off
const WaitRow kOfflineImagesWaitRows[] = {
    {"WaitHistoricalImageList", 1, "0xea", "wait+subjoin",
     R"(done, debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, post 94, resume -> 0)",
     R"(done, post 94, fail answer, state 1 -> 0)",
     R"( -> 0)",
     ""},
    {"WaitHistoricalImageListEx", 1, "0xea", "3000+subjoin",
     R"(done, info "CDetectorQ2::Get Image List timeout:(time:%d)!"(elapsed), fail 24, post 94, resume -> 0)",
     R"(done, info "CDetectorQ2::Get Image List Failed, error code:%d"(code), fail answer, post 94, state 1 -> 0)",
     R"(clear, call -> 0)",
     ""},
    {"WaitUploadStart", 1, "0xea", "wait+subjoin",
     R"( -> 1)",
     R"(post 130, fail answer, state 1 -> 1)",
     R"( -> 1)",
     ""},
    {"WaitClearHistoricalImages", 1, "0xea", "exactly 16000",
     R"(info "CDetectorQ2::Wait clear historical images ack timeout.%d"(limit), fail 22, resume -> 1)",
     R"(drop first, info "CDetectorQ2::Clear historical images failed.", fail answer, state 1 -> 1)",
     R"(drop first, succeed, state 1 -> 1)",
     ""},
    {"WaitImageByImageId", 1, "0xc3", "3000+subjoin",
     R"(done, info "CDetectorQ2::Get Image by ImageID timeout:(time:%d)!"(elapsed), fail 24, post 94, resume -> 0)",
     R"(clear, done, hook -> 0)",
     R"(clear, done, succeed, state 1 -> 1)",
     ""},
};
// clang-format on

} // namespace

// The flow's whole set of waits goes to the shared checker together with the rows above. In a row,
// the three outcome texts stand in the order silence, error, success, and the number after the
// arrow is the result the wait returns. WaitUploadStart, for example, returns 1 in all three
// cases, while WaitHistoricalImageList returns 0. A change to a wait's limit, messages or order of
// operations in the flow needs the same change in its row.
TEST(OfflineImagesWaitTable, EveryWaitHasItsRow)
{
    // The span takes its length from the array, so a new row needs no count here.
    q2waittable::CheckWaitTable(CQ2OfflineImagesFlow::Waits::All(), std::span<const WaitRow>(kOfflineImagesWaitRows));
}

} // namespace q2
