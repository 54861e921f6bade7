// CDetectorQ1's actions that belong to no task family: the task end, the
// panel's exposure notices, its error report, the machine's start and the
// enter actions. All run on Q1_FSM's thread.
#include <string>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdCmdManager.h"
#include "catalogue/FpdErrorManager.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q1/flows/Q1Flows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "framework/events/FpdEventManager.h"
#include "platform/log/Log.h"

namespace q1 {

// Turns the machine's task-end message into a log line and a client event: Data() holds the
// outcome, DataEx() the error code of a failure. The task id is read before the attribute is
// zeroed, and the zero is written before the event fires, so a client reacting to the event finds
// no task pending.
int32_t CDetectorQ1::OnTaskEnd()
{
    const int32_t task = ReadAttrInt(ids::Attr_CurrentTask);
    WriteAttrInt(ids::Attr_CurrentTask, 0);
    const FsmMessage message = CurrentMessage();
    const uint32_t outcome = message.Data();
    const int32_t code = static_cast<int32_t>(message.DataEx());

    CFpdCmdManager* commands = CmdManager.Get();
    const std::string name = commands != nullptr ? commands->GetCmdName(task) : std::string();
    CLog* log = Log.Get();
    CFpdEventManager* events = EventManager.Get();
    switch (outcome) {
    case q1msg::kTaskSucceeded:
        if (log != nullptr) log->always("Pending task completed, Cmd = %s", name.c_str());
        if (events != nullptr) events->FireTaskSucceed(task);
        break;
    case q1msg::kTaskFailed: {
        CFpdErrorManager* errors = ErrorManager.Get();
        // A code missing from the catalogue is logged with an empty description; the event carries
        // the code regardless.
        const ErrorDef* error = errors != nullptr ? errors->Find(code) : nullptr;
        if (log != nullptr)
            log->always("Pending task failed, Cmd = %s, ErrorCode = '%d', ErrorDescription: %s", name.c_str(), code,
                        error != nullptr ? error->message.c_str() : "");
        if (events != nullptr) events->FireTaskFailed(task, code);
        break;
    }
    case q1msg::kTaskCanceled:
        if (log != nullptr) log->always("Pending task canceled, Cmd = %s", name.c_str());
        if (events != nullptr) events->FireTaskCanceled(task);
        break;
    // An unknown outcome still clears the current task but raises no event.
    default: break;
    }
    return 0;
}

int32_t CDetectorQ1::OnExposureProhibited()
{
    if (CFpdEventManager* events = EventManager.Get())
        events->Fire(ids::Evt_ExposureProhibit, nullptr, 0, 0, nullptr, 0);
    return 0;
}

int32_t CDetectorQ1::OnExposureEnabled()
{
    // The window comes from the panel's user record and travels as the event's first number, where
    // the prohibit notice sends 0.
    const int32_t window = ConfigRecord(kUser).ExpWindowTime;
    if (CFpdEventManager* events = EventManager.Get())
        events->Fire(ids::Evt_ExposureEnable, nullptr, window, 0, nullptr, 0);
    return 0;
}

int32_t CDetectorQ1::OnExposureTimeout()
{
    const int32_t window = ConfigRecord(kUser).ExpWindowTime;
    if (CFpdEventManager* events = EventManager.Get())
        events->Fire(ids::Evt_ExposureTimeout, nullptr, window, 0, nullptr, 0);
    return 0;
}

// Only logs the report, with the command in Data() and the acknowledgement in DataEx(). It neither
// ends a task nor changes the detector state.
int32_t CDetectorQ1::OnDetectorError()
{
    const FsmMessage message = CurrentMessage();
    if (CLog* log = Log.Get())
        log->alarm("Detector error code received: CMD =  0x%02x, ACK = 0x%02x", message.Data(), message.DataEx());
    return 0;
}

int32_t CDetectorQ1::OnFsmInit()
{
    if (CLog* log = Log.Get()) log->debug("CDetectorQ1::OnFsmInit ");
    return 1;
}

int32_t CDetectorQ1::EnterState()
{
    if (CLog* log = Log.Get()) log->debug("CDetectorQ1::EnterState %d", MachineState());
    return 0;
}

// Does the work of EnterTemplateFlow as well, after ResumeReady.
int32_t CDetectorQ1::EnterReady()
{
    ResumeReady();
    EnterTemplateFlow();
    return 0;
}

int32_t CDetectorQ1::EnterTemplateFlow()
{
    CQ1ImageChannelFlow& images = Flows().ImageChannel();
    // The sync needs delivered images and is skipped in mode 7; the flush below runs in either
    // case, and after the sync when there is one.
    if (images.ImagesDelivered() && AcquisitionMode() != 7) images.SyncAfterImages();
    images.FlushPreviousImages();
    return 0;
}

} // namespace q1
