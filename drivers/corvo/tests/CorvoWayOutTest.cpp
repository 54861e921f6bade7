// Every state of Q2_FSM (the Corvo machine) in which a task can wait has a
// way out of its own: a limit (a row for the tick). The states that need
// none are listed with the reason.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/corvo/fsm/CorvoFsmTables.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "testing/FsmWayOut.h"

namespace corvo {

namespace {

using namespace corvostate;

const std::vector<fpdtest::WayOutExemption> kExempt = {
    {kInitial, "left by the start message its own enter row posts"},
    {kChoosingAcquisition, "entered by DispatchStartAcq, which posts the acquisition's own message behind it"},
    {kAcquisitionFailed, "entered by the failing action, which posts where to go on (busy ended, back to a generation, the offset capture failed)"},
    {kResetDecodingConfig, "left by 66 or 67, which the reset's read-back posts as it enters"},
    {kDownloadAcknowledged, "a firmware download waits for the panel's final push (74 or 72); the link's loss (146, any state) ends it; kept as built"},
    {kTemplateEnded, "left by the correction switch (97, 98, 99) that the template's end posts with it"},
    {kCalibrationAborted, "left by the correction switch (97, 98, 99) that the abort posts with it"},
    {kSyncUnlocking, "left by the message (11, 57, 58, 62) that the unlock's action posts as it enters"},
};

TEST(CorvoWayOutTest, EveryStateWhereATaskWaitsHasALimit)
{
    for (uint32_t state : fpdtest::StatesWithoutALimit(CorvoTransTable(), &CorvoEneTable(), kExempt))
        ADD_FAILURE() << "state " << state << " has no limit of its own";
    EXPECT_TRUE(fpdtest::StaleExemptions(CorvoTransTable(), kExempt).empty());
}

} // namespace

} // namespace corvo
