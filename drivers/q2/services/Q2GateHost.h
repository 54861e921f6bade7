// IQ2GateHost: what the Q2 command gate reads and changes of its detector -
// the main machine's state, the attributes (the product, the panel's
// configuration as read, the detector state, the transaction), the Busy of a
// flow's start, the task tracker, the acquisition mode, the plug-ins, the
// request parameters it stores for the flows, the conditions that other
// parts of the driver answer, and the few values of other flows that a
// command's handling reads or resets.
//
// Ownership: answered by the detector object, which outlives every gate it
// makes. Threads: the client's, under the detector's command lock (the gate
// runs there); none of it fires a client event (the tracker defers those).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/services/Q2GateHooks.h"
#include "drivers/q2/services/Q2SharedState.h"

class CLog;
class IFpdCalibration;
class IFpdConnection;

namespace q2 {

class AcquireImgMode;

class IQ2GateHost {
public:
    // --- The detector ---------------------------------------------------------
    virtual CLog* GateLog() = 0;
    /// Q2_FSM's current state, 0 when it does not run.
    virtual int32_t MachineState() = 0;
    /// An attribute's value (0, or empty, for an id without attribute), and
    /// its change (nothing for an id without attribute).
    virtual int32_t ReadAttrInt(int32_t attrId) = 0;
    virtual void WriteAttrInt(int32_t attrId, int32_t value) = 0;
    virtual std::string ReadAttrText(int32_t attrId) = 0;
    virtual void WriteAttrText(int32_t attrId, const std::string& value) = 0;
    /// A continuous special product in continuous exposure mode.
    virtual bool IsExpModeContinuous() = 0;
    /// The detector state becomes Busy, as at a flow's start.
    virtual void MarkBusy() = 0;
    /// Registers the client's task `cmd` with the task tracker and, once
    /// registered, has `start` posted: the tracker's result.
    virtual int32_t StartTask(int32_t cmd, const Q2TaskStart& start) = 0;
    /// The current acquisition mode's kind (0 without one), and a new mode
    /// installed by the slot's rule (null is ignored).
    virtual int32_t AcqModeKind() = 0;
    virtual void InstallAcqMode(std::unique_ptr<AcquireImgMode> mode) = 0;
    /// The plug-ins, or null before they are loaded.
    virtual IFpdCalibration* CalibrationPlugin() = 0;
    virtual IFpdConnection* ConnectionPlugin() = 0;
    /// Loads a user's defect file through the calibration plug-in and hands
    /// it to the client: 0 or the code (CDetectorBase::LoadTemporaryDefectFile).
    virtual int32_t LoadTemporaryDefectFile(const std::string& folder, int32_t imageIndex) = 0;
    /// Where a command's parameters and the running flow's command are kept
    /// for the flow that the command starts.
    virtual Q2SharedState& Requests() = 0;
    /// What other parts of the driver answer (bound by the detector,
    /// replaceable by tests before they invoke).
    virtual Q2GateHooks& Hooks() = 0;

    // --- What other flows keep that a command's handling reads or resets ---
    /// The out-exposure function is enabled, and a disable of it is pending.
    virtual bool OutExpEnabled() = 0;
    virtual bool OutExpPending() = 0;
    /// A refused configuration write: the user ROM's write copy is the user
    /// ROM as read again.
    virtual void RevertUserRomWriteCopy() = 0;
    /// A registered change of the panel's correction templates starts
    /// without the template information of the last one.
    virtual void ForgetHwTemplateInfo() = 0;
    /// The image id that the stored-image list is searched for.
    virtual void SetSearchedImageId(int32_t imageId) = 0;

protected:
    ~IQ2GateHost() = default;
};

} // namespace q2
