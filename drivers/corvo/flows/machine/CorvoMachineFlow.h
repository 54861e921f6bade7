// CCorvoMachineFlow: the machine's own actions of Q2_FSM. Its start, the task results of any state
// (kMsgTaskSucceeded, kMsgTaskFailed and kMsgTaskCanceled: Attr_CurrentTask := 0 and the task's
// client event for the command in the message's data), and the detector going Busy as the row
// action of an image's begin. Their rows are the machine's and Ready's (fsm/rows/).
//
// Ownership: made and destroyed by CDetectorQ2 (CCorvoFlow).
// Threads: every action on the machine's thread.
#pragma once

#include "drivers/corvo/flows/CorvoFlow.h"

namespace corvo {

class CCorvoMachineFlow final : public CCorvoFlow {
public:
    explicit CCorvoMachineFlow(CDetectorQ2& detector) : CCorvoFlow(detector) {}

    static CCorvoMachineFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CCorvoFlowSet::Machine); }

    // --- Q2_FSM actions --------------------------------------------------------
    /// Row (kInitial, kMsgStart): logs the start; true.
    int32_t OnFsmInit();
    /// Rows of any state for kMsgTaskSucceeded, kMsgTaskFailed and kMsgTaskCanceled:
    /// Attr_CurrentTask := 0 and the task's client event (Evt_TaskSucceed, Evt_TaskFailed or
    /// Evt_TaskCanceled) for the command in the message's data; a failed write of the user
    /// configuration first drops the client's edits. True; their rows stay, so the current state's
    /// rows see the message too.
    int32_t OnTaskSucceed();
    int32_t OnTaskFailed();
    int32_t OnTaskCanceled();
    /// The detector's MarkBusy, as the row action of kMsgImageDataBegins: 1.
    int32_t MarkBusy();
};

} // namespace corvo
