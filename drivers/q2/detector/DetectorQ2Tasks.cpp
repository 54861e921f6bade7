// The any-state actions of Q2_FSM that turn a task's reported result into
// the client event, and the machine's reaction to a message without a row.
// On Q2_FSM's thread; no lock is held while the client events are fired.
#include <utility>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2TaskTracker.h"
#include "drivers/q2/common/Q2Caught.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "framework/events/FpdEventManager.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmControlBlock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

/// The command and the code of a task-result message; a message posted
/// without data carries no command.
struct TaskMessage {
    int32_t cmd = 0;
    int32_t code = 0;
};

/// The message being dispatched on Q2_FSM (its own thread only).
TaskMessage CurrentTaskMessage(CFsm* fsm)
{
    FsmControlBlock* block = fsm != nullptr ? fsm->Block() : nullptr;
    if (block == nullptr) return {};
    return {static_cast<int32_t>(block->currentMessage.Data()), static_cast<int32_t>(block->currentMessage.DataEx())};
}

} // namespace

int32_t CDetectorQ2::FireTaskSucceed()
{
    WriteAttrInt(ids::Attr_CurrentTask, 0);
    const TaskMessage message = CurrentTaskMessage(MainFsm());
    if (message.cmd == 0) return 1;
    if (message.cmd == ids::Cmd_SetCorrectOption)
        WriteAttrInt(ids::Cfg_DefaultCorrectOption, m_shared.requestedOption.load(std::memory_order_relaxed));
    m_taskTracker->EndTask();
    if (CFpdEventManager* events = EventManager.Get()) events->FireTaskSucceed(message.cmd);
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::FireTaskSucceed: %s", m_taskHost.CommandName(message.cmd).c_str());
    if (ReadAttrInt(ids::Attr_CurrentTransaction) == ids::Enm_Transaction_Null) m_shared.calibAbortPending.store(false);
    return 1;
}

int32_t CDetectorQ2::FireTaskFailed()
{
    WriteAttrInt(ids::Attr_CurrentTask, 0);
    const TaskMessage message = CurrentTaskMessage(MainFsm());
    // The records that the failed command changed go back first.
    switch (message.cmd) {
    case ids::Cmd_SetCorrectOption: m_records.romSnapshot = m_records.userRom; break;
    case ids::Cmd_WriteUserROM:
    case ids::Cmd_WriteFactoryROM:
    case ids::Cmd_WriteUserRAM: m_records.userRomW = m_records.userRom; break;
    case ids::Cmd_OffsetGeneration:
        if (m_gate.resetComposer) m_gate.resetComposer();
        break;
    default: break;
    }
    if (message.cmd == 0) return 1;
    CLog* log = Log.Get();
    const std::string name = m_taskHost.CommandName(message.cmd);
    if (m_taskTracker->Count() == 0) {
        // A result for a task that was already ended (its second report).
        if (log != nullptr) log->info("CDetectorQ2::DupeTaskFailedInfo: %s, Err: %d", name.c_str(), message.code);
        return 1;
    }
    m_taskTracker->EndTask();
    if (CFpdEventManager* events = EventManager.Get()) events->FireTaskFailed(message.cmd, message.code);
    if (log != nullptr) log->info("CDetectorQ2::FireTaskFailed: %s, Err: %d", name.c_str(), message.code);
    if (ReadAttrInt(ids::Attr_CurrentTransaction) == ids::Enm_Transaction_Null) m_shared.calibAbortPending.store(false);
    return 1;
}

int32_t CDetectorQ2::FireTaskCanceled()
{
    WriteAttrInt(ids::Attr_CurrentTask, 0);
    const TaskMessage message = CurrentTaskMessage(MainFsm());
    if (message.cmd == 0) return 1;
    m_taskTracker->EndTask();
    if (CFpdEventManager* events = EventManager.Get()) events->FireTaskCanceled(message.cmd);
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::FireTaskCanceled: %s", m_taskHost.CommandName(message.cmd).c_str());
    if (ReadAttrInt(ids::Attr_CurrentTransaction) == ids::Enm_Transaction_Null) m_shared.calibAbortPending.store(false);
    return 1;
}

void CDetectorQ2::OnFsmNoTransition(int32_t state, int32_t message)
{
    try {
        if (message != static_cast<int32_t>(q2main::kEvCloseExposureWindow) &&
            message != static_cast<int32_t>(q2main::kEvStopSequence))
            return;
        if (CLog* log = Log.Get())
            log->alarm("CDetectorQ2:: message %d doesn't be executed, ccurstate:%d", message, state);
        if (ReadAttrInt(ids::Attr_CurrentTask) != 0) m_taskTracker->TaskResult(kTaskFailed, fpd::kStateError);
    } catch (...) {
        LogCaught(Log.Get(), "OnFsmNoTransition");
    }
}

} // namespace q2
