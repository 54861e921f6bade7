// CQ1Flow: the base of Q1's flows. A flow is one family of panel tasks of
// Q1_FSM: its actions, the state that only it uses, its step waits and its
// rows, in a folder of its own under flows/. What several flows share - the
// command link and its parked answers, the step tracker and the runner of
// the step waits, the records bound to attributes, the acquisition's mode
// and type, the command gate - stays with the detector object, which a flow
// reaches through the detector's public surface; the helpers below name the
// parts every flow uses.
//
// A flow's rows name its actions as Act<&Flow::Method> (drv::rowparts,
// drivers/shared/fsm/RowParts.h): the RowAction adapter under it finds the
// flow through the machine's owner (FromFsmOwner, which each flow gives
// with OwnerOf) and logs what an action lets out (LogActionFailure).
// Log texts keep the detector's name ("CDetectorQ1::..."): they are what the
// client's log has always shown.
//
// The words the flows use, the same in the three drivers' flow bases:
// MarkBusy() and MarkReady() for a task's own Busy and Ready (here the
// detector's SetDetectorState, which also sets any other state);
// StartRequest(request) for a start action's send, whose 1 is the action's
// result; FailTask(code), SucceedTask() and CancelTask() for the running
// task's end; FireEvent(eventId, param1, ...) for a client event;
// ReportFrameLost(frameNo, cause) for a frame that is lost (the image
// channel flow's); stepwait::X for a step wait's outcomes, with those that
// several waits share in q1outcome (Q1FlowWaits.h); kMsg* (q1msg) for the
// machine's messages, q1state's names for its states and q1acq's for an
// acquisition's modes and types; and <flow>_rows::kRows for a flow's rows.
//
// Ownership: made by CDetectorQ1's constructor (CQ1FlowSet) and destroyed
// first among its members, after the teardown has stopped the machine; a
// flow holds its detector by reference and never outlives it.
// Threads: the actions run on Q1_FSM's thread; each flow says which of its
// other operations the receive thread or the gate call. Each helper is as
// thread-safe as the detector operation it forwards to.
#pragma once

#include <cstdint>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q1/flows/Q1FlowSet.h"
#include "framework/attributes/Attr.h"

namespace q1 {

class CQ1Flow {
public:
    CQ1Flow(const CQ1Flow&) = delete;
    CQ1Flow& operator=(const CQ1Flow&) = delete;

    /// Logs an exception that one of the flow's actions let out.
    void LogActionFailure(FsmControlBlock* block, const char* what) noexcept { d.LogActionFailure(block, what); }

protected:
    explicit CQ1Flow(CDetectorQ1& detector) : d(detector) {}
    ~CQ1Flow() = default;

    /// The flow of the detector behind a machine's owner, or null: what a
    /// flow's FromFsmOwner returns.
    template <class Flow>
    static Flow* OwnerOf(FsmControlBlock* block, Flow& (CQ1FlowSet::*flow)())
    {
        CDetectorQ1* detector = CDetectorQ1::FromFsmOwner(block);
        return detector != nullptr ? &(detector->Flows().*flow)() : nullptr;
    }

    // The parts of the detector that every flow uses.
    CLog* Log() const { return d.Log.Get(); }
    /// A client event (CDetectorQ1::FireEvent), e.g. FireEvent(ids::Evt_AcqTimeout, elapsed).
    void FireEvent(int32_t eventId, int32_t param1, int32_t param2 = 0, const char* text = nullptr,
                   const void* data = nullptr, int32_t length = 0)
    {
        d.FireEvent(eventId, param1, param2, text, data, length);
    }
    int32_t ReadAttrInt(int32_t attrId) const { return d.ReadAttrInt(attrId); }
    void WriteAttrInt(int32_t attrId, int32_t value) { d.WriteAttrInt(attrId, value); }
    std::string ReadAttrText(int32_t attrId) const { return d.ReadAttrText(attrId); }
    /// Nothing for an id without attribute.
    void WriteAttrText(int32_t attrId, const std::string& value)
    {
        if (CAttr* attr = d.Attribute.GetAt(attrId)) attr->SetString(value);
    }
    void WriteAttrDouble(int32_t attrId, double value)
    {
        if (CAttr* attr = d.Attribute.GetAt(attrId)) attr->SetDouble(value);
    }

    int32_t MachineState() const { return d.MachineState(); }
    FsmMessage CurrentMessage() const { return d.CurrentMessage(); }
    void Post(uint32_t message) { d.Post(message); }
    void PostWithData(uint32_t message, uint32_t data, uint32_t dataEx) { d.PostWithData(message, data, dataEx); }
    /// A task's own Busy and Ready; SetDetectorState for any other state.
    void MarkBusy() { d.SetDetectorState(ids::Enm_State_Busy); }
    void MarkReady() { d.SetDetectorState(ids::Enm_State_Ready); }
    void SetDetectorState(int32_t state) { d.SetDetectorState(state); }

    int32_t StartRequest(CQ1Request& request) { return d.StartRequest(request); }
    void SucceedTask() { d.SucceedTask(); }
    void FailTask(int32_t code) { d.FailTask(code); }
    void CancelTask() { d.CancelTask(); }

    bool SendCmd(CQ1Request& request) { return d.SendCmd(request); }
    bool BroadcastCmd(CQ1Request& request) { return d.BroadcastCmd(request); }
    bool GetAck(uint8_t cmd, uint8_t& ack) { return d.GetAck(cmd, ack); }
    uint8_t GetAck(uint8_t cmd, CDataBlock& copy) { return d.GetAck(cmd, copy); }
    drv::CResponseRing& Responses() { return d.Responses(); }
    StepTracker& Steps() { return d.Steps(); }
    drv::CStepRunner& StepWaits() { return d.StepWaits(); }
    CQ1CommandLink& Link() { return d.Link(); }
    IFpdConnection* LinkConnection() const { return d.LinkConnection(); }
    IFpdCalibration* Calibration() const { return d.Calibration(); }
    IImageComposer* Composer() const { return d.Composer(); }

    int32_t AcquisitionMode() const { return d.AcquisitionMode(); }
    int32_t AcquisitionType() const { return d.AcquisitionType(); }
    void SetAcquisition(int32_t mode, int32_t type) { d.SetAcquisition(mode, type); }
    bool InAcq2Flow() const { return d.InAcq2Flow(); }
    bool IsBeingDestroyed() const { return d.IsBeingDestroyed(); }

    /// The other flows, e.g. Flows().Firmware().
    CQ1FlowSet& Flows() { return d.Flows(); }

    CDetectorQ1& d;
};

} // namespace q1
