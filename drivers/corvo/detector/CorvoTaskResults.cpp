// corvo::CDetectorQ2's posting of task results (the command's task marked
// ended before its result is queued) and the states that pass by themselves.
#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "framework/util/OneOf.h"

namespace corvo {

bool CDetectorQ2::IsPassingState(int32_t state) const
{
    using namespace corvostate;
    return IsOneOf(static_cast<uint32_t>(state),
                   {kCheckingLeftOverImages, kFetchingLeftOverFrames, kWakingUp, kSwitchingCorrection});
}

void CDetectorQ2::PostWithData(uint32_t message, uint32_t data, uint32_t dataEx)
{
    // Marked before the result is queued: by the time the client can start
    // another task (with the same command, perhaps) this one counts as ended.
    if (IsOneOf(message, {corvomsg::kMsgTaskSucceeded, corvomsg::kMsgTaskFailed, corvomsg::kMsgTaskCanceled}))
        m_shared.currentCommand.MarkEnded(static_cast<int32_t>(data));
    CDetectorBase::PostWithData(message, data, dataEx);
}

} // namespace corvo
