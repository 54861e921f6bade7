// CCorvoSleepFlow: Cmd_Sleep and Cmd_Wakeup of Q2_FSM. Each is a start action
// and a two-step wait: the panel takes the command, then reports that it
// sleeps or woke (the answer decoding posts that success).
//
// Ownership: made and destroyed by CDetectorQ2 (CCorvoFlow).
// Threads: every action on the machine's thread.
#pragma once

#include "drivers/corvo/flows/CorvoFlow.h"
#include "drivers/shared/wait/StepWait.h"

namespace corvo {

class CCorvoSleepFlow final : public CCorvoFlow {
public:
    explicit CCorvoSleepFlow(CDetectorQ2& detector) : CCorvoFlow(detector) {}

    static CCorvoSleepFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CCorvoFlowSet::Sleep); }

    // --- Q2_FSM actions --------------------------------------------------------
    int32_t StartSleep();
    int32_t WaitSleep();
    int32_t StartWakeup();
    int32_t WaitWakeup();

    /// The flow's step waits: the sleep and the wake-up (1 when they ended).
    struct Waits {
        using Wait = drv::StepWait<CCorvoSleepFlow>;
        static const Wait kWaitSleep[2];
        static const Wait kWaitWakeup[2];
    };
};

} // namespace corvo
