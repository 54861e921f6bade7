// corvo::CDetectorQ2's actions of the machine's start and of the task
// results (the rows of state 4 for messages 2, 3 and 4). On Q2_FSM's thread.
#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "framework/events/FpdEventManager.h"
#include "framework/util/OneOf.h"
#include "platform/log/Log.h"

namespace corvo {

bool CDetectorQ2::OnFsmInit()
{
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::OnFsmInit ");
    return true;
}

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

bool CDetectorQ2::OnTaskSucceed()
{
    WriteAttrInt(ids::Attr_CurrentTask, 0);
    const FsmMessage message = CurrentMessage();
    if (CFpdEventManager* events = EventManager.Get()) events->FireTaskSucceed(static_cast<int32_t>(message.Data()));
    return true;
}

bool CDetectorQ2::OnTaskFailed()
{
    WriteAttrInt(ids::Attr_CurrentTask, 0);
    const FsmMessage message = CurrentMessage();
    const auto command = static_cast<int32_t>(message.Data());
    // A refused or failed write drops the client's edits of the user
    // configuration.
    if (IsOneOf(command, {ids::Cmd_SetCorrectOption, ids::Cmd_WriteUserROM, ids::Cmd_WriteFactoryROM,
                          ids::Cmd_WriteUserRAM})) {
        CAutoLock lock(AttrLock());
        m_records.userRomWrite = m_records.userRom;
    }
    if (CFpdEventManager* events = EventManager.Get())
        events->FireTaskFailed(command, static_cast<int32_t>(message.DataEx()));
    return true;
}

bool CDetectorQ2::OnTaskCanceled()
{
    WriteAttrInt(ids::Attr_CurrentTask, 0);
    const FsmMessage message = CurrentMessage();
    if (CFpdEventManager* events = EventManager.Get()) events->FireTaskCanceled(static_cast<int32_t>(message.Data()));
    return true;
}

} // namespace corvo
