// CQ2MachineFlow: the machine's own actions of Q2_FSM. Its start, the loss
// of the link, the entries of Ready, Disconnected and the armed synchronised
// start, the generic acknowledgement wait (kAckWait) that the one-request
// tasks of several flows end in, and the any-state task results
// (kMsgTaskSucceeded, kMsgTaskFailed, kMsgTaskCanceled) that fire the client
// event and end the task.
//
// Ownership: made and destroyed by CDetectorQ2 (CQ2Flow).
// Threads: Q2_FSM's (every action); no lock is held while the client events
// are fired.
#pragma once

#include <cstdint>
#include <span>

#include "drivers/q2/flows/Q2Flow.h"
#include "drivers/q2/flows/Q2FlowWaits.h"
#include "drivers/shared/wait/StepWait.h"

namespace q2 {

class CQ2MachineFlow final : public CQ2Flow {
public:
    explicit CQ2MachineFlow(CDetectorQ2& detector) : CQ2Flow(detector) {}

    static CQ2MachineFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CQ2FlowSet::Machine); }

    // --- Q2_FSM actions ------------------------------------------------------------
    /// The machine's start: logged; 1.
    int32_t OnFsmInit();
    /// The link is lost: 1 (to Disconnected), except while the panel applies
    /// new firmware, which drops the link on purpose: a general error, 0.
    int32_t OnLinkLost();
    /// Enter action of Ready: the ready tick, the panel's pre-offset
    /// generation announced again, a deferred Ready applied.
    int32_t OnEnterReady();
    /// Enter action of Disconnected: a link lost unexpectedly ends the
    /// running task; the stitching transaction and the flow command end; the
    /// host's ARP entries are flushed. 1.
    int32_t OnEnterDisconnected();
    /// Enter action of the armed synchronised start: the flow command ends.
    int32_t ClearFlowCommand();
    /// The generic acknowledgement wait (tick action of the single-request
    /// wait states): 1 once the answer came or the wait timed out, else 0.
    int32_t WaitAck();
    // Any-state actions for the task results (kMsgTaskSucceeded,
    // kMsgTaskFailed, kMsgTaskCanceled; data: the command, data-ex: the code):
    // fire Evt_TaskSucceed, Evt_TaskFailed or Evt_TaskCanceled and end the
    // task; 1.
    int32_t FireTaskSucceed();
    int32_t FireTaskFailed();
    int32_t FireTaskCanceled();

    /// The flow's step waits (Q2FlowWaits.h).
    struct Waits {
        using Wait = drv::StepWait<CQ2MachineFlow>;
        /// The answer to the last request (kAckWait).
        static const Wait kAck;
        static std::span<const drv::WaitEntry<CQ2MachineFlow>> All();
    };
};

} // namespace q2
