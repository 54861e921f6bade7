// CCorvoServiceFlow: the housekeeping tasks of Q2_FSM. The panel clock, the
// sync box's control, the hardware-function read-out and the auto sleep
// (each a single request of kSingleRequest, whose wait is the status flow's), the
// list of the panel's hardware calibration templates, the pre-offset
// template the panel builds by itself, and the power-off. What an answer
// carries is decoded by the detector's GetAck (the clock difference, the
// read-out) or here from the parked answer (the template list).
//
// Ownership: made and destroyed by CDetectorQ2 (CCorvoFlow).
// Threads: every action and member on the machine's thread.
#pragma once

#include <cstdint>

#include "drivers/corvo/flows/CorvoFlow.h"
#include "drivers/shared/wait/StepWait.h"

namespace corvo {

class CCorvoServiceFlow final : public CCorvoFlow {
public:
    explicit CCorvoServiceFlow(CDetectorQ2& detector) : CCorvoFlow(detector) {}

    static CCorvoServiceFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CCorvoFlowSet::Service); }

    // --- Q2_FSM actions --------------------------------------------------------
    int32_t ReadRtcTime();
    int32_t RequestSyncboxControl();
    int32_t ReleaseSyncboxControl();
    int32_t ReadHwFuncCondition();
    int32_t EnableAutoSleep();
    int32_t DisableAutoSleep();
    /// The list of the panel's hardware templates of one type (Evt_HwCaliTemplateList).
    int32_t ReadTemplateFileList();
    int32_t WaitTemplateFileList();
    /// The pre-offset template the panel builds by itself; its end comes as
    /// the panel's busy push.
    int32_t StartHwGenPreOffsetTemplate();
    int32_t WaitHwGenTemplateAck();
    int32_t WaitHwGenTemplate();
    int32_t HwGenTemplateSucceed();
    /// Power off from any state: the answer awaited in the action, then the
    /// panel's drop off the link (or 20 s).
    int32_t PowerOff();
    int32_t WaitPowerOff();

    /// The flow's step waits: the template list (1 when it ended) and the
    /// pre-offset template's first answer (1 when taken).
    struct Waits {
        using Wait = drv::StepWait<CCorvoServiceFlow>;
        static const Wait kWaitTemplateFileList;
        static const Wait kWaitHwGenTemplateAck;
    };

private:
    /// The hardware template list taken from its answer; the query succeeds.
    void TakeHwTemplateList();
    /// The template list query fails with `code`.
    void FailTemplateListQuery(int32_t code);
    /// Ready, and no command runs.
    void MarkReadyIdle();
    /// The panel generates the pre-offset template in the background.
    void MarkHwGenRunning();
};

} // namespace corvo
