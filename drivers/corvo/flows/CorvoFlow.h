// CCorvoFlow: the base of Corvo's flows. A flow is one family of panel tasks
// of Q2_FSM: its actions, the state that only it uses, its step waits and
// its rows, in a folder of its own under flows/. What several flows share -
// the command link, the step waits, the records bound to attributes, the
// shared scalars, the task ends and the correction option - stays with the
// detector object, which a flow reaches through the detector's public
// surface; the helpers below name the parts the flows use.
//
// A flow's rows name its actions as Act<&Flow::Method> (drv::rowparts,
// drivers/shared/fsm/RowParts.h): the RowAction adapter under it finds the
// flow through the machine's owner (FromFsmOwner, which each flow gives
// with OwnerOf) and logs what an action lets out (LogActionFailure).
// Log texts stay those of the detector ("CDetectorQ2::..."), whichever flow
// writes them.
//
// The words a flow is written in (Brisa's and Q1's flows use the same):
// - MarkBusy() and MarkReady(): the running task's own Busy and Ready;
//   RestoreState(): back to the state the task left (ResumeState). Any
//   other change, and the panel's sleep and wake pushes, go through the
//   detector's UpdateDetectorState.
// - StartRequest(request, ackMs, text): a request's start on the shared
//   start (q2::CQ2StepWaits) - AckTimeout, Busy, the answers and steps
//   afresh, the send; StartRequest(send, ackMs) for a send of the action's
//   own (a broadcast, a template selection). Its 1 (sent) or 0 (not sent:
//   the task failed with 22, the state restored) is the start action's
//   result.
// - FailTask, SucceedTask, CancelTask: a task's end, the running command's,
//   or, given one, that command's (Corvo's task results carry it).
// - Post and PostWithData: a message to Q2_FSM (kMsg*, fsm/CorvoMessages.h);
//   FireEvent(eventId, param1, ...) on the detector: an event to the client.
// - stepwait::X: an operation of a step wait's outcome
//   (drivers/shared/wait/StepWait.h), always written qualified; a last
//   step's silence starts with q2::kWaitAckLineToWait (CorvoFlowWaits.h);
//   the outcomes of every driver are drv::outcome's.
// - ReportFrameLost(frame, cause) on the detector: a frame given up.
// - <flow>_rows::kRows and kEnters: a flow's rows, beside its actions.
//
// Ownership: made by CDetectorQ2's constructor (CCorvoFlowSet) and destroyed
// with its members, after the machine has stopped; a flow holds its detector
// by reference and never outlives it.
// Threads: the actions run on the machine's thread; each flow says which of
// its other operations another thread calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/flows/CorvoFlowSet.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "platform/clock/TickClock.h"

namespace corvo {

class CCorvoFlow {
public:
    CCorvoFlow(const CCorvoFlow&) = delete;
    CCorvoFlow& operator=(const CCorvoFlow&) = delete;

    /// Logs an exception that one of the flow's actions let out.
    void LogActionFailure(FsmControlBlock* block, const char* what) noexcept { d.LogActionFailure(block, what); }

protected:
    explicit CCorvoFlow(CDetectorQ2& detector) : d(detector) {}
    ~CCorvoFlow() = default;

    /// The flow of the detector behind a machine's owner, or null: what a
    /// flow's FromFsmOwner returns.
    template <class Flow>
    static Flow* OwnerOf(FsmControlBlock* block, Flow& (CCorvoFlowSet::*flow)())
    {
        CDetectorQ2* detector = CDetectorQ2::FromFsmOwner(block);
        return detector != nullptr ? &(detector->Flows().*flow)() : nullptr;
    }

    // --- Attributes -----------------------------------------------------------
    CLog* Log() const { return d.Log.Get(); }
    int32_t ReadAttrInt(int32_t attrId) const { return d.ReadAttrInt(attrId); }
    std::string ReadAttrText(int32_t attrId) const { return d.ReadAttrText(attrId); }
    void WriteAttrInt(int32_t attrId, int32_t value) { d.WriteAttrInt(attrId, value); }
    CLock& AttrLock() { return d.AttrLock(); }

    // --- The machine ------------------------------------------------------------
    int32_t MachineState() const { return d.MachineState(); }
    /// The message the machine is dispatching.
    FsmMessage CurrentMessage() const { return d.CurrentMessage(); }
    void Post(uint32_t message) { d.Post(message); }
    void PostWithData(uint32_t message, uint32_t data, uint32_t dataEx) { d.PostWithData(message, data, dataEx); }
    StepTracker& Steps() { return d.Steps(); }
    /// The step tick becomes now.
    void StampStep() { d.StampStep(); }
    /// Pauses `ms` on the tick; false, at once, when the machine stops.
    bool PauseOnMachine(uint32_t ms) { return d.PauseOnMachine(ms); }

    // --- Task ends ----------------------------------------------------------------
    /// A task's own Busy and Ready (CDetectorQ2::MarkBusy, MarkReady), and
    /// the state the task left (RestoreState).
    void MarkBusy() { d.MarkBusy(); }
    void MarkReady() { d.MarkReady(); }
    void RestoreState() { d.RestoreState(); }
    /// Any other state change, and those the panel reports (`fromPanel`).
    void UpdateDetectorState(int32_t state, bool fromPanel) { d.UpdateDetectorState(state, fromPanel); }
    /// A task's end (CDetectorQ2::FailTask, SucceedTask, CancelTask):
    /// without a command the running one's, with one that command's.
    void FailTask(int32_t code) { d.FailTask(code); }
    void FailTask(int32_t command, int32_t code) { d.FailTask(command, code); }
    void SucceedTask() { d.SucceedTask(); }
    void SucceedTask(int32_t command) { d.SucceedTask(command); }
    void CancelTask() { d.CancelTask(); }
    void CancelTask(int32_t command) { d.CancelTask(command); }
    /// No command runs.
    void ForgetCurrentCommand() { Shared().currentCommand.store(0, std::memory_order_relaxed); }
    /// The running command's success (whatever it is, even none); unlike
    /// SucceedTask(), it stays current.
    void SucceedTaskKeepingCommand() { SucceedTask(Shared().currentCommand.load()); }

    // --- The link and the step waits -------------------------------------------------
    q2::CQ2CommandLink& Link() { return d.Link(); }
    bool SendCmd(q2::CQ2Request& request) { return d.SendCmd(request); }
    bool BroadcastCmd(q2::CQ2Request& request, int32_t budgetMs) { return d.BroadcastCmd(request, budgetMs); }
    void ResetAckState() { d.ResetAckState(); }
    q2::CQ2StepWaits& StepWaits() { return d.StepWaits(); }
    /// The waits that hold the machine's thread.
    q2::CQ2MachineWaits& MachineWaits() { return d.MachineWaits(); }
    /// A wait that failed takes no further answers until the next start.
    void EndWait() { Steps().done.store(true, std::memory_order_relaxed); }
    /// The answer to `cmd` looked for every `everyMs` for up to `limitMs`
    /// (foreign answers ahead of it dropped): 1 with its code in `result`,
    /// 0 none in time, -1 the machine stops.
    int32_t PollAnswer(uint8_t cmd, uint32_t limitMs, uint32_t everyMs, int32_t& result)
    {
        const uint32_t start = platform::GetTickCount();
        for (;;) {
            if (d.GetAck(cmd, &result, true)) return 1;
            if (platform::TicksSince(start) >= limitMs) return 0;
            if (!MachineWaits().PausePolling(everyMs)) return -1;
        }
    }
    /// A start action (CDetectorQ2::StartRequest): AckTimeout := `ackTimeoutMs`
    /// (kKeepWait: as it is), Busy, answers and steps afresh, `request` sent:
    /// 1, the action's result, with `startText` logged. Not sent: the task
    /// of `failCommand` (the running command when 0) fails with 22, the
    /// state is restored, 0.
    int32_t StartRequest(q2::CQ2Request& request, int32_t ackTimeoutMs, const char* startText = nullptr,
                         int32_t failCommand = 0)
    {
        return d.StartRequest(request, ackTimeoutMs, startText, failCommand);
    }
    /// The same start with a send of the action's own (a broadcast, a
    /// template selection).
    int32_t StartRequest(const std::function<bool()>& send, int32_t ackTimeoutMs, const char* startText = nullptr,
                         int32_t failCommand = 0)
    {
        return d.StartRequest(send, ackTimeoutMs, startText, failCommand);
    }
    /// StartRequest's `ackTimeoutMs` that leaves AckTimeout as it is.
    static constexpr int32_t kKeepWait = q2::CQ2StepWaits::kKeepWait;

    // --- Shared parts -------------------------------------------------------------------
    CorvoSharedState& Shared() { return d.Shared(); }
    CorvoPanelRecords& Records() { return d.Records(); }
    /// The parameters the command gate kept for the tasks.
    CorvoCommandParams& Params() { return d.Params(); }
    const CorvoBuild& Build() const { return d.Build(); }
    /// The acquisition-mode slot.
    q2::CQ2AcquireModeSlot& Modes() { return d.Modes(); }
    int32_t AfterRead(const uint8_t* frame, uint32_t length, bool reapply)
    {
        return d.AfterRead(frame, length, reapply);
    }
    int32_t SetCorrectOption(int32_t option) { return d.SetCorrectOption(option); }
    int32_t ValidateCorrectOption(int32_t triggerMode, int32_t option)
    {
        return d.ValidateCorrectOption(triggerMode, option);
    }
    bool IsAcq2Mode(bool innerTrigger) { return d.IsAcq2Mode(innerTrigger); }
    /// The panel's template files.
    q2::CQ2FpdTemplate& FpdTemplate() { return d.FpdTemplate(); }
    IFpdCalibration* Calibration() const { return d.CalibrationPlugin(); }
    IFpdConnection* Connection() const { return d.Connection(); }

    CDetectorQ2& d;
};

} // namespace corvo
