// The machine flow's actions (CorvoMachineFlow.h).
#include "drivers/corvo/flows/machine/CorvoMachineFlow.h"

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/flows/transfer/CorvoTransferFlow.h"
#include "framework/events/FpdEventManager.h"
#include "framework/util/OneOf.h"
#include "platform/log/Log.h"

namespace corvo {

// Turns the end of a machine task into the client's event. Each of the three ending actions first
// sets Attr_CurrentTask to 0, then takes the command from the current message, lets the transfer
// flow close what that task had open, and fires the event last. A failure also carries its code in
// the message's DataEx and may roll back the client's edits before the transfer is closed.
int32_t CCorvoMachineFlow::OnFsmInit()
{
    if (CLog* log = Log()) log->debug("CDetectorQ2::OnFsmInit ");
    return 1;
}

int32_t CCorvoMachineFlow::OnTaskSucceed()
{
    WriteAttrInt(ids::Attr_CurrentTask, 0);
    const FsmMessage message = CurrentMessage();
    d.Flows().Transfer().OnTransferTaskEnded(static_cast<int32_t>(message.Data()), true);
    if (CFpdEventManager* events = d.EventManager.Get())
        events->FireTaskSucceed(static_cast<int32_t>(message.Data()));
    return 1;
}

int32_t CCorvoMachineFlow::OnTaskFailed()
{
    WriteAttrInt(ids::Attr_CurrentTask, 0);
    const FsmMessage message = CurrentMessage();
    const auto command = static_cast<int32_t>(message.Data());
    // A refused or failed write drops the client's edits of the user
    // configuration.
    if (IsOneOf(command, {ids::Cmd_SetCorrectOption, ids::Cmd_WriteUserROM, ids::Cmd_WriteFactoryROM,
                          ids::Cmd_WriteUserRAM})) {
        // Under the attribute lock userRom is copied over userRomWrite, so the two agree again.
        // The braces end the lock before the transfer flow is called and the event goes out.
        CAutoLock lock(AttrLock());
        Records().userRomWrite = Records().userRom;
    }
    // What a failed transfer wrote goes.
    d.Flows().Transfer().OnTransferTaskEnded(command, false);
    if (CFpdEventManager* events = d.EventManager.Get())
        events->FireTaskFailed(command, static_cast<int32_t>(message.DataEx()));
    return 1;
}

int32_t CCorvoMachineFlow::OnTaskCanceled()
{
    WriteAttrInt(ids::Attr_CurrentTask, 0);
    const FsmMessage message = CurrentMessage();
    d.Flows().Transfer().OnTransferTaskEnded(static_cast<int32_t>(message.Data()), false);
    if (CFpdEventManager* events = d.EventManager.Get())
        events->FireTaskCanceled(static_cast<int32_t>(message.Data()));
    return 1;
}

int32_t CCorvoMachineFlow::MarkBusy()
{
    d.MarkBusy();
    return 1;
}

} // namespace corvo
