// CQ1MachineFlow: Q1_FSM's own actions, which belong to no task family: the task end (kMsgTaskEnd),
// the panel's exposure pushes (kMsgExposureProhibited, kMsgExposureEnabled, kMsgExposureTimeout)
// and error report (kMsgDetectorError), the resend after an out-of-sequence answer (kMsgResend),
// the machine's start (the row of kInitial for kMsgStart), and the enter actions of every
// transition, of Ready and of the template flows.
//
// No state of its own: the end of a task reports the detector's current
// task; the enter actions hand the held images on through the image channel
// flow.
//
// Ownership: made and destroyed by CDetectorQ1 (CQ1Flow).
// Threads: every action on Q1_FSM's thread.
#pragma once

#include <cstdint>

#include "drivers/q1/flows/Q1Flow.h"

namespace q1 {

class CQ1MachineFlow final : public CQ1Flow {
public:
    explicit CQ1MachineFlow(CDetectorQ1& detector) : CQ1Flow(detector) {}

    static CQ1MachineFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CQ1FlowSet::Machine); }

    // --- Q1_FSM actions ------------------------------------------------------
    /// kMsgTaskEnd: reports the current task's outcome and clears it; 0.
    int32_t OnTaskEnd();
    /// kMsgExposureProhibited, kMsgExposureEnabled, kMsgExposureTimeout: client events
    /// Evt_ExposureProhibit, Evt_ExposureEnable, Evt_ExposureTimeout; 0.
    int32_t OnExposureProhibited();
    int32_t OnExposureEnabled();
    int32_t OnExposureTimeout();
    /// kMsgDetectorError: logs the panel's error acknowledgement; 0.
    int32_t OnDetectorError();
    /// kMsgResend: the last request again with number 2, the running step's
    /// limit restarted; 0.
    int32_t ResendLastRequest();
    /// The row of kInitial for kMsgStart: 1.
    int32_t OnFsmInit();
    /// Enter actions: every transition (kAnyState), Ready, the template flows.
    int32_t EnterState();
    int32_t EnterReady();
    int32_t EnterTemplateFlow();
};

} // namespace q1
