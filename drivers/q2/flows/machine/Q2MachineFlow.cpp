// The machine flow's actions and its step wait (Q2MachineFlow.h).
#include "drivers/q2/flows/machine/Q2MachineFlow.h"

#include <atomic>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/services/Q2GateHost.h"
#include "drivers/q2/flows/transfer/Q2TransferFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"
#include "fpd/FpdResult.h"
#include "framework/events/FpdEventManager.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

/// The command and the code of a task-result message; a message posted
/// without data carries no command.
struct MachineTaskMessage {
    int32_t cmd = 0;
    int32_t code = 0;
};

/// The message being dispatched on Q2_FSM (its own thread only).
MachineTaskMessage CurrentMachineTaskMessage(CDetectorQ2& d)
{
    const FsmMessage message = d.CurrentMessage();
    return {static_cast<int32_t>(message.Data()), static_cast<int32_t>(message.DataEx())};
}

} // namespace

int32_t CQ2MachineFlow::OnFsmInit()
{
    if (CLog* log = Log()) log->debug("CDetectorQ2::OnFsmInit ");
    return 1;
}

int32_t CQ2MachineFlow::OnLinkLost()
{
    // A panel that applies new firmware drops the link on purpose.
    if (MachineState() != static_cast<int32_t>(q2state::kFirmwareApplying)) return 1;
    if (CLog* log = Log()) log->warn("CDetectorQ2::Occur GeneralError at FW Upgrade process!");
    FireEvent(ids::Evt_GeneralError, fpd::kImageChannelBreak);
    return 0;
}

int32_t CQ2MachineFlow::OnEnterReady()
{
    const uint32_t now = platform::GetTickCount();
    Shared().readyTick.store(now, std::memory_order_relaxed);
    if (Shared().backgroundCommand.load(std::memory_order_relaxed) == ids::Cmd_HwGeneratePreOffsetTemplate) {
        Shared().preOffsetTick.store(now, std::memory_order_relaxed);
        Post(q2msg::kMsgPreOffsetRunning);
    }
    return d.ResumeReady();
}

int32_t CQ2MachineFlow::OnEnterDisconnected()
{
    // A link lost unexpectedly ends the running task: a reset or a power off
    // was what the panel was asked for, anything else failed with the link.
    if (!Shared().disconnectExpected.load(std::memory_order_relaxed) && Tasks().Count() > 0) {
        const int32_t top = Tasks().CurrentTask();
        if (top == ids::Cmd_Reset || top == ids::Cmd_PowerOff)
            SucceedTask();
        else
            FailTask(fpd::kImageChannelBreak);
        if (Q2GateHooks& gate = d.Gate().Hooks(); gate.resetComposer) gate.resetComposer();
    }
    if (ReadAttrInt(ids::Attr_CurrentTransaction) == ids::Enm_Transaction_Stitching)
        WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
    Shared().currentCommand.store(0, std::memory_order_relaxed);
    // A panel that comes back with a new hardware address is reached at
    // once; the outcome is only logged.
    (void)d.FlushHostArpCache();
    return 1;
}

int32_t CQ2MachineFlow::ClearFlowCommand()
{
    Shared().currentCommand.store(0, std::memory_order_relaxed);
    return 1;
}

// The wait of the single-request tasks: the answer to the last request.
// Ready asks for Unknown while disconnected (ChangeState's first rule), else
// Ready, which also completes a pending connect.
const CQ2MachineFlow::Waits::Wait CQ2MachineFlow::Waits::kAck{
    .name = "WaitAck", .step = 1, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::WithinWait(),
    .silence = q2outcome::kNoAnswer<CQ2MachineFlow>,
    .error = q2outcome::kRefused<CQ2MachineFlow>,
    .success = {.ops = {stepwait::Restart(), stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd),
                        stepwait::Succeed(), stepwait::ToState(ids::Enm_State_Ready)},
                .result = 1},
};

int32_t CQ2MachineFlow::WaitAck() { return StepWaits().Run(*this, Waits::kAck).result; }

std::span<const drv::WaitEntry<CQ2MachineFlow>> CQ2MachineFlow::Waits::All()
{
    static const drv::WaitEntry<CQ2MachineFlow> kAll[] = {
        drv::StepOf("WaitAck", kAck),
    };
    return kAll;
}

int32_t CQ2MachineFlow::FireTaskSucceed()
{
    WriteAttrInt(ids::Attr_CurrentTask, 0);
    const MachineTaskMessage message = CurrentMachineTaskMessage(d);
    if (message.cmd == 0) return 1;
    d.Flows().Transfer().OnTransferTaskEnded(message.cmd, true);
    if (message.cmd == ids::Cmd_SetCorrectOption)
        WriteAttrInt(ids::Cfg_DefaultCorrectOption, Shared().requestedCorrectOption.load(std::memory_order_relaxed));
    Tasks().EndTask();
    if (CFpdEventManager* events = d.EventManager.Get()) events->FireTaskSucceed(message.cmd);
    if (CLog* log = Log()) log->info("CDetectorQ2::FireTaskSucceed: %s", d.CommandName(message.cmd).c_str());
    if (ReadAttrInt(ids::Attr_CurrentTransaction) == ids::Enm_Transaction_Null) Shared().calibAbortPending.store(false);
    return 1;
}

int32_t CQ2MachineFlow::FireTaskFailed()
{
    WriteAttrInt(ids::Attr_CurrentTask, 0);
    const MachineTaskMessage message = CurrentMachineTaskMessage(d);
    // The records that the failed command changed go back first.
    switch (message.cmd) {
    case ids::Cmd_SetCorrectOption: Records().romSnapshot = Records().userRom; break;
    case ids::Cmd_WriteUserROM:
    case ids::Cmd_WriteFactoryROM:
    case ids::Cmd_WriteUserRAM: Records().userRomW = Records().userRom; break;
    case ids::Cmd_OffsetGeneration:
        if (Q2GateHooks& gate = d.Gate().Hooks(); gate.resetComposer) gate.resetComposer();
        break;
    default: break;
    }
    if (message.cmd == 0) return 1;
    // What a failed transfer wrote goes (a second report finds nothing).
    d.Flows().Transfer().OnTransferTaskEnded(message.cmd, false);
    CLog* log = Log();
    const std::string name = d.CommandName(message.cmd);
    if (Tasks().Count() == 0) {
        // A result for a task that was already ended (its second report).
        if (log != nullptr) log->info("CDetectorQ2::DupeTaskFailedInfo: %s, Err: %d", name.c_str(), message.code);
        return 1;
    }
    Tasks().EndTask();
    if (CFpdEventManager* events = d.EventManager.Get()) events->FireTaskFailed(message.cmd, message.code);
    if (log != nullptr) log->info("CDetectorQ2::FireTaskFailed: %s, Err: %d", name.c_str(), message.code);
    if (ReadAttrInt(ids::Attr_CurrentTransaction) == ids::Enm_Transaction_Null) Shared().calibAbortPending.store(false);
    return 1;
}

int32_t CQ2MachineFlow::FireTaskCanceled()
{
    WriteAttrInt(ids::Attr_CurrentTask, 0);
    const MachineTaskMessage message = CurrentMachineTaskMessage(d);
    if (message.cmd == 0) return 1;
    d.Flows().Transfer().OnTransferTaskEnded(message.cmd, false);
    Tasks().EndTask();
    if (CFpdEventManager* events = d.EventManager.Get()) events->FireTaskCanceled(message.cmd);
    if (CLog* log = Log()) log->info("CDetectorQ2::FireTaskCanceled: %s", d.CommandName(message.cmd).c_str());
    if (ReadAttrInt(ids::Attr_CurrentTransaction) == ids::Enm_Transaction_Null) Shared().calibAbortPending.store(false);
    return 1;
}

} // namespace q2
