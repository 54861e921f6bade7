// The machine flow's actions (Q1MachineFlow.h).
#include "drivers/q1/flows/machine/Q1MachineFlow.h"

#include <cstdio>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdCmdManager.h"
#include "catalogue/FpdErrorManager.h"
#include "drivers/q1/services/Q1AcquisitionKinds.h"
#include "drivers/q1/flows/imagechannel/Q1ImageChannelFlow.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/shared/util/Caught.h"
#include "framework/events/FpdEventManager.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

// Turns messages of the state machine into client events and log lines, and hands held images on
// when Ready or a template flow is entered. The outcome or panel code comes in the current
// message, while the task id and the exposure window are read from the detector when the action
// runs. Entering Ready first resumes a deferred Ready, then takes the same image path as the
// template flows.
int32_t CQ1MachineFlow::OnTaskEnd()
{
    const int32_t task = ReadAttrInt(ids::Attr_CurrentTask);
    // Cleared before the event is fired, so a client that acts on the end from inside its callback
    // no longer finds the finished task here. The id must therefore be read first.
    WriteAttrInt(ids::Attr_CurrentTask, 0);
    const FsmMessage message = CurrentMessage();
    const uint32_t outcome = message.Data();
    const int32_t code = static_cast<int32_t>(message.DataEx());

    // The command's name for the log line, read in the table (no copy of
    // it per task); an id the table lacks is written as its number.
    CFpdCmdManager* commands = d.CmdManager.Get();
    const CommandDef* command = commands != nullptr ? commands->Find(task) : nullptr;
    char number[16] = "";
    // Without a command table the name stays empty. The longest int32_t, -2147483648, needs 12
    // bytes with its terminator, so 16 are enough.
    if (commands != nullptr && command == nullptr) std::snprintf(number, sizeof number, "%d", task);
    const char* name = command != nullptr ? command->name.c_str() : number;
    CLog* log = Log();
    // A task's end goes out through the event manager's task-end
    // operations, which may hold it until the detector's state has caught up.
    CFpdEventManager* events = d.EventManager.Get();
    switch (outcome) {
    case q1msg::kTaskSucceeded:
        if (log != nullptr) log->always("Pending task completed, Cmd = %s", name);
        if (events != nullptr) events->FireTaskSucceed(task);
        break;
    case q1msg::kTaskFailed: {
        CFpdErrorManager* errors = d.ErrorManager.Get();
        // A code the table lacks, such as 9999, is logged with an empty description, and the event
        // still carries the code.
        const ErrorDef* error = errors != nullptr ? errors->Find(code) : nullptr;
        if (log != nullptr)
            log->always("Pending task failed, Cmd = %s, ErrorCode = '%d', ErrorDescription: %s", name, code,
                        error != nullptr ? error->message.c_str() : "");
        if (events != nullptr) events->FireTaskFailed(task, code);
        break;
    }
    case q1msg::kTaskCanceled:
        if (log != nullptr) log->always("Pending task canceled, Cmd = %s", name);
        if (events != nullptr) events->FireTaskCanceled(task);
        break;
    // Another outcome, such as 7, gives neither log line nor event, but the current task has
    // already been cleared.
    default: break;
    }
    return 0;
}

int32_t CQ1MachineFlow::OnExposureProhibited()
{
    FireEvent(ids::Evt_ExposureProhibit, 0);
    return 0;
}

int32_t CQ1MachineFlow::OnExposureEnabled()
{
    const int32_t window = d.ConfigRecord(CDetectorQ1::kUser).ExpWindowTime;
    FireEvent(ids::Evt_ExposureEnable, window);
    return 0;
}

int32_t CQ1MachineFlow::OnExposureTimeout()
{
    const int32_t window = d.ConfigRecord(CDetectorQ1::kUser).ExpWindowTime;
    FireEvent(ids::Evt_ExposureTimeout, window);
    return 0;
}

int32_t CQ1MachineFlow::OnDetectorError()
{
    const FsmMessage message = CurrentMessage();
    if (CLog* log = Log())
        log->alarm("Detector error code received: CMD =  0x%02x, ACK = 0x%02x", message.Data(), message.DataEx());
    return 0;
}

int32_t CQ1MachineFlow::ResendLastRequest()
{
    try {
        d.Resend();
        // Reached only if Resend() returned: after an exception the step's limit keeps running
        // from the old tick. The start tick is left alone, so a limit counted from it, as in the
        // reset flow's wait for the panel, is not extended.
        Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    } catch (...) {
        drv::LogCaught(Log(), "CDetectorQ1", "ResendLastRequest");
    }
    return 0;
}

int32_t CQ1MachineFlow::OnFsmInit()
{
    if (CLog* log = Log()) log->debug("CDetectorQ1::OnFsmInit ");
    return 1;
}

int32_t CQ1MachineFlow::EnterState()
{
    if (CLog* log = Log()) log->debug("CDetectorQ1::EnterState %d", MachineState());
    return 0;
}

int32_t CQ1MachineFlow::EnterReady()
{
    d.ResumeReady();
    EnterTemplateFlow();
    return 0;
}

int32_t CQ1MachineFlow::EnterTemplateFlow()
{
    CQ1ImageChannelFlow& images = Flows().ImageChannel();
    // Asked before the flush, so the answer reflects the images as the previous state left them.
    // Continuous acquisition skips the sync but still flushes.
    if (images.ImagesDelivered() && AcquisitionMode() != q1acq::kModeContinuous) images.SyncAfterImages();
    images.FlushPreviousImages();
    return 0;
}

} // namespace q1
