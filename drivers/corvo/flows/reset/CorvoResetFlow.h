// CCorvoResetFlow: Cmd_Reset (kMsgReset) of Q2_FSM. The reset request, the wait for
// the panel's start-up (its push, or Cfg_ResetTimeout s; Cfg_FWUpdTimeOut s
// after a firmware download, whose end enters the same wait), the
// configuration read and the two template lists, and the correction option
// rebuilt from what the panel does.
//
// The reset's time-out is Cfg_ResetTimeout's storage in the shared state
// (CorvoSharedState::resetTimeoutSec).
//
// Ownership: made and destroyed by CDetectorQ2 (CCorvoFlow).
// Threads: every action and member on the machine's thread.
#pragma once

#include <cstdint>

#include "drivers/corvo/flows/CorvoFlow.h"
#include "drivers/shared/wait/StepWait.h"

namespace corvo {

class CCorvoResetFlow final : public CCorvoFlow {
public:
    explicit CCorvoResetFlow(CDetectorQ2& detector) : CCorvoFlow(detector) {}

    static CCorvoResetFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CCorvoFlowSet::Reset); }

    // --- Q2_FSM actions --------------------------------------------------------
    int32_t StartReset();
    int32_t WaitFPDStartUp();
    int32_t ReadConfigAfterReset();
    int32_t Resetting();

    /// The flow's step waits: the reset's answer (decided or not: its step)
    /// and the read-back after the reset (1 when it ended).
    struct Waits {
        using Wait = drv::StepWait<CCorvoResetFlow>;
        static const Wait kWaitResetAnswer;
        static const Wait kResetting[3];
    };

private:
    /// The reset's answer taken: the panel is reconnected after its restart.
    void MarkReconnecting();
    /// Cmd_Reset's task fails with `code`.
    void FailResetTask(int32_t code);
    /// The start-up wait is over without the panel's push (`seconds` its
    /// limit): the task goes on as if it had come, with the sequence counter
    /// at 1.
    void StartUpTimedOut(int32_t seconds);
    /// The list of the panel's templates of `kind`, after the answers so far.
    void AskTemplates(uint8_t kind);
    /// The reset's configuration read adopted and the gain templates asked
    /// for; a block that cannot be used ends the reset (1).
    int32_t TakeResetConfig(const drv::StepCheck& check);
    /// The gain list answered: the defect templates asked for.
    void AskDefectTemplatesAfterReset();
    /// Both lists answered: the option the panel's state gives, the reset
    /// succeeds.
    void EndResetReadBack();

    /// The start-up wait after a firmware download, and its start.
    bool m_firmwareStartUpWait = false;
    uint32_t m_firmwareStartUpTick = 0;
};

} // namespace corvo
