// The machine's reaction to a message without a row (Q2_FSM's thread).
#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/Q2TaskTracker.h"
#include "drivers/q2/common/Q2Caught.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "platform/log/Log.h"

namespace q2 {

// Of the messages the machine has no row for, only the two stop messages matter: they fail the
// running task with fpd::kStateError, so a stop that arrives in the wrong state still ends that
// task; other messages are ignored.
void CDetectorQ2::OnFsmNoTransition(int32_t state, int32_t message)
{
    try {
        if (message != static_cast<int32_t>(q2main::kMsgCloseExposureWindow) &&
            message != static_cast<int32_t>(q2main::kMsgStopSequence))
            return;
        if (CLog* log = Log.Get())
            log->alarm("CDetectorQ2:: message %d doesn't be executed, ccurstate:%d", message, state);
        if (ReadAttrInt(ids::Attr_CurrentTask) != 0) m_taskTracker->TaskResult(kTaskFailed, fpd::kStateError);
    } catch (...) {
        LogCaught(Log.Get(), "OnFsmNoTransition");
    }
}

} // namespace q2
