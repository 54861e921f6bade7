// CQ2Flow: the base of Brisa's flows. A flow is one family of panel tasks of
// Q2_FSM (or the image channel of Q2_FSM_II): its actions, the state that
// only it uses, its step waits and its rows, in a folder of its own under
// flows/. What several flows share - the command link, the step waits, the
// task tracker, the records bound to attributes, the shared scalars and the
// command gate's request parameters - stays with the detector object, which
// a flow reaches through the detector's public surface; the helpers below
// name the parts every flow uses.
//
// A flow's rows name its actions as Act<&Flow::Method> (drv::rowparts,
// drivers/shared/fsm/RowParts.h): the drv::RowAction adapter under it finds the
// flow through the machine's owner (FromFsmOwner, which each flow gives
// with OwnerOf) and logs what an action lets out (LogActionFailure).
//
// The words a flow is written in (Corvo's and Q1's flows use the same):
// - MarkBusy() and MarkReady(): the running task's own Busy and Ready;
//   RestoreState(): back to the state the detector returns to when a task
//   ends. The three go through ChangeState, the detector's one state rule,
//   which a flow names itself only for another state (Unknown) or for a
//   change the rule may refuse (`fromPanel`).
// - StartRequest(request, waitMs, text): a request's start - the exchange's
//   wait, Busy, the answers and steps afresh, the send. Its 1 (sent) or 0
//   (not sent: the task failed with 22, the state restored) is the start
//   action's result.
// - FailTask(code), SucceedTask(), CancelTask(): the running task's end.
// - Post and PostWithData (Q2_FSM), PostImage and PostImageWithData
//   (Q2_FSM_II): a message to a machine (kMsg*, fsm/Q2Messages.h).
//   FireEvent(eventId, param1, ...): an event to the client.
// - stepwait::X: an operation of a step wait's outcome
//   (drivers/shared/wait/StepWait.h), always written qualified; the outcomes
//   several of Brisa's waits share are q2outcome's (Q2FlowWaits.h), those of
//   every driver drv::outcome's.
// - ReportFrameLost(frameNo): a frame that cannot be handed on.
// - <flow>_rows::kRows and kEnters: a flow's rows, beside its actions.
//
// Ownership: made by CDetectorQ2's constructor and destroyed by its
// destructor, after both machines have stopped; a flow holds its detector
// by reference and never outlives it.
// Threads: the actions run on their machine's thread; each flow says which of
// its other operations the receive thread, the gate or the calibration
// plug-in's threads call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/Q2FlowSet.h"

namespace q2 {

class CQ2Flow {
public:
    CQ2Flow(const CQ2Flow&) = delete;
    CQ2Flow& operator=(const CQ2Flow&) = delete;

    /// Logs an exception that one of the flow's actions let out.
    void LogActionFailure(FsmControlBlock* block, const char* what) noexcept { d.LogActionFailure(block, what); }

protected:
    explicit CQ2Flow(CDetectorQ2& detector) : d(detector) {}
    ~CQ2Flow() = default;

    /// The flow of the detector behind a machine's owner, or null: what a
    /// flow's FromFsmOwner returns.
    template <class Flow>
    static Flow* OwnerOf(FsmControlBlock* block, Flow& (CQ2FlowSet::*flow)())
    {
        CDetectorQ2* detector = CDetectorQ2::FromFsmOwner(block);
        return detector != nullptr ? &(detector->Flows().*flow)() : nullptr;
    }

    // The parts of the detector that every flow uses.
    CLog* Log() const { return d.Log.Get(); }
    int32_t ReadAttrInt(int32_t attrId) const { return d.ReadAttrInt(attrId); }
    void WriteAttrInt(int32_t attrId, int32_t value) { d.WriteAttrInt(attrId, value); }
    void WriteAttrDouble(int32_t attrId, double value) { d.WriteAttrDouble(attrId, value); }
    std::string ReadAttrText(int32_t attrId) const { return d.ReadAttrText(attrId); }
    void WriteAttrText(int32_t attrId, const std::string& value) { d.WriteAttrText(attrId, value); }

    int32_t MachineState() const { return d.MachineState(); }
    /// The message Q2_FSM is dispatching (all zero when it does not run);
    /// its thread only.
    FsmMessage CurrentMessage() const { return d.CurrentMessage(); }
    /// Posts to Q2_FSM; in a flow's scope it hides the step-wait operation,
    /// which the flows' Waits write stepwait::Post.
    void Post(uint32_t message) { d.Post(message); }
    void PostWithData(uint32_t message, uint32_t data, uint32_t dataEx) { d.PostWithData(message, data, dataEx); }
    void PostImage(uint32_t message) { d.PostImage(message); }
    void PostImageWithData(uint32_t message, uint32_t data, uint32_t dataEx = 0)
    {
        d.PostImageWithData(message, data, dataEx);
    }

    void ChangeState(int32_t state, bool fromPanel) { d.ChangeState(state, fromPanel); }
    void SetDetectorState(int32_t state) { d.SetDetectorState(state); }
    void MarkBusy() { d.MarkBusy(); }
    void MarkReady() { d.MarkReady(); }
    void RestoreState() { d.RestoreState(); }

    void SucceedTask() { d.SucceedTask(); }
    void FailTask(int32_t code) { d.FailTask(code); }
    void CancelTask() { d.CancelTask(); }
    int32_t CurrentTask() { return d.CurrentTask(); }
    CQ2TaskTracker& Tasks() { return *d.TaskTracker(); }

    void FireEvent(int32_t eventId, int32_t param1, int32_t param2 = 0, const char* text = nullptr,
                   const void* data = nullptr, int32_t length = 0)
    {
        d.FireEvent(eventId, param1, param2, text, data, length);
    }

    CQ2CommandLink& Link() { return d.Link(); }
    bool GetAck(uint8_t cmd, uint32_t& result) { return d.GetAck(cmd, result); }
    StepTracker& Steps() { return d.Link().Steps(); }
    CQ2StepWaits& StepWaits() { return d.StepWaits(); }
    CQ2MachineWaits& MachineWaits() { return d.MachineWaits(); }
    int32_t StartRequest(CQ2Request& request, int32_t baseWaitMs, const char* startText)
    {
        return d.StepWaits().StartRequest(request, baseWaitMs, startText);
    }

    std::shared_ptr<AcquireImgMode> AcqMode() const { return d.Modes().Current(); }
    int32_t CurrentModeId() const { return d.Modes().CurrentId(); }
    void SetAcquireImgMode(std::unique_ptr<AcquireImgMode> mode) { d.Modes().Install(std::move(mode)); }

    IFpdConnection* Connection() const { return d.Connection(); }
    IFpdCalibration* Calibration() const { return d.Calibration(); }

    Q2SharedState& Shared() { return d.Shared(); }
    Q2PanelRecords& Records() { return d.Records(); }

    CDetectorQ2& d;
};

} // namespace q2
