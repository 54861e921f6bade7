// The detector's side of its step waits (drivers/q2/common/Q2StepWaits.h):
// the state the flows' waits ask for; the rest of the step host is the
// shared one (drivers/shared/wait/DetectorStepHost.h). On Q2_FSM's thread.
#include "drivers/q2/detector/DetectorQ2.h"

namespace q2 {

void CDetectorQ2::StepHost::StepState(int32_t state)
{
    if (state == drv::kResumeState)
        Target().RestoreState();
    else
        Target().ChangeState(state, false);
}

} // namespace q2
