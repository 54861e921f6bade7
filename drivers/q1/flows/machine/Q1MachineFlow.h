// CQ1MachineFlow: Q1_FSM's own actions, which belong to no task family: the
// task end (message 3), the panel's exposure notices (40, 41, 42) and error
// report (5), the resend after an out-of-sequence answer (4), the machine's
// start (row 8), and the enter actions of every transition, of Ready and of
// the template flows.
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
    /// Message 3: reports the current task's outcome and clears it; 0.
    int32_t OnTaskEnd();
    /// Messages 40, 41, 42: client events 1004, 1005, 1006; 0.
    int32_t OnExposureProhibited();
    int32_t OnExposureEnabled();
    int32_t OnExposureTimeout();
    /// Message 5: logs the panel's error acknowledgement; 0.
    int32_t OnDetectorError();
    /// Message 4: the last request again with number 2, the running step's
    /// limit restarted; 0.
    int32_t ResendLastRequest();
    /// Row 8: 1.
    int32_t OnFsmInit();
    /// Enter actions: every transition (state 4), Ready, the template flows.
    int32_t EnterState();
    int32_t EnterReady();
    int32_t EnterTemplateFlow();
};

} // namespace q1
