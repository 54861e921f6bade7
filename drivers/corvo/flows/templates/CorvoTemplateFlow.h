// CCorvoTemplateFlow: the software calibration template tasks of Q2_FSM. The
// offset generation with the panel's dark captures (and its Acq2 cycle), the
// entries of the gain, defect and lag generations, the way back into them
// after a capture, and the end and abort of a calibration task; the
// calibration plug-in is called on the machine's thread too.
//
// Every generation ends by going back to normal acquisition: leaving the
// generation mode switches the panel's correction back to the option saved
// when the mode was entered, and the end of that switch (transaction 3015)
// posts the message that ends the task. The waits and sleeps that hold the
// machine's thread end as soon as the machine is asked to stop.
//
// The offset generation's wait for the plug-in once it has prepared the run
// has the one bound of every driver's offset generation
// (drv::COffsetRunWatch), and an abort asked for while the run waits on the
// plug-in ends it at once. The run's pauses (before the plug-in prepares it,
// after the template) end as soon as a disconnect or an abort is asked for,
// and the cycle of a capture whose answers are in is not waited out for an
// abort: a cut run ends within a few ticks wherever it is. An abort and the
// template's step take the run in turn: one that comes once the template is
// being written finds nothing left to abort, and one taken before writes
// nothing.
//
// Ownership: made and destroyed by CDetectorQ2 (CCorvoFlow).
// Threads: every action and member on the machine's thread; the watch's
// OffsetFrameHanded on the thread that hands the plug-in its frames;
// OpenOffsetRun and AskOffsetAbort on the client's thread (the gate's).
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/corvo/flows/CorvoFlow.h"
#include "drivers/shared/calibration/OffsetRunWatch.h"
#include "drivers/shared/wait/StepWait.h"

class IFpdCalibration;

namespace corvo {

class CCorvoTemplateFlow final : public CCorvoFlow {
public:
    explicit CCorvoTemplateFlow(CDetectorQ2& detector) : CCorvoFlow(detector) {}

    static CCorvoTemplateFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CCorvoFlowSet::Templates); }

    // --- Q2_FSM actions --------------------------------------------------------
    /// The offset generation: its start, the panel's dark captures (the
    /// prep-single-time and pre-offset captures and their step waits), the
    /// plug-in's preparation, the template file and the failure of any step.
    int32_t StartOffsetGeneration();
    int32_t GenerateOffsetTemplate();
    int32_t PrepareOffsetGeneration();
    int32_t WaitOffsetPrep();
    int32_t StartOffsetCapture();
    int32_t StartPreOffsetCapture();
    int32_t WaitPreOffsetCapture();
    int32_t CreateOffsetFile();
    int32_t OffsetTaskFailed();
    /// The tick of the wait for the plug-in's first dark-frame request: a
    /// pending abort ends the run at once, and a wait past
    /// drv::kOffsetRunStepMs fails it with 22; 0.
    int32_t WatchOffsetRun();
    /// The offset cycle of the Acq2 mode.
    int32_t PrepareOffsetCycle();
    int32_t StartOffsetCycleCapture();
    int32_t WaitOffsetCycleAck();
    int32_t OffsetCycleWait();
    /// The gain, defect and lag generations: their entries, the way back
    /// into them after a capture, the entry of their states and their end.
    int32_t EnterGenerateGain();
    int32_t EnterGenerateDefect();
    int32_t EnterGenerateLag();
    int32_t FlushImageRing();
    int32_t OnEnterTemplateState();
    int32_t FinishTemplateGeneration();
    /// The abort and the end of a calibration task.
    int32_t AbortCalibration();
    int32_t CalibrationFinished();

    /// A dark frame of the offset generation went to the plug-in.
    void OffsetFrameHanded() { m_offsetWatch.FrameHanded(); }
    /// Cmd_Disconnect while an offset generation runs: it ends there,
    /// cancelled, the plug-in's generation aborted and normal acquisition
    /// back, without the switch back's end moving the machine. A calibration
    /// task whose end only waits for the switch back (an aborted one, or an
    /// offset run whose template is written) reports that end now, and the
    /// switch back's end reports nothing more.
    void EndCalibrationOnDisconnect();

    /// The gate takes Cmd_OffsetGeneration: a new run, no abort asked for.
    void OpenOffsetRun();
    /// Abort() during an offset generation: the abort is noted for the run
    /// (true), unless the run's template step has begun (false: the run
    /// finishes, nothing is aborted).
    bool AskOffsetAbort();
    /// A step of the offset generation is about to go on: true when it must
    /// not, a disconnect being on its way (which ends the run) or an abort
    /// pending (taken here: the plug-in's generation finished, message 64).
    bool OffsetRunCut();

    /// The flow's step waits: the offset captures' answers (1 when the
    /// acquiring state may follow).
    struct Waits {
        using Wait = drv::StepWait<CCorvoTemplateFlow>;
        static const Wait kOffsetAnswers[3];
        static const Wait kOffsetCycleAnswers[3];
        static const Wait kWaitPreOffsetCapture;
    };

private:
    /// While a switch of the panel's correction runs, looks again every
    /// 10 ms for at most 30 s; a switch still running then does not stop the
    /// caller. False only when the machine stops.
    bool WaitCorrectionSwitch();
    /// The generation mode gives way to normal acquisition; its leave
    /// switches the correction back, and that switch's end ends the task.
    void BackToNormalAcquisition();
    /// A capture start's first step: an abort asked for while no step could
    /// stop finishes the plug-in's generation and aborts the task (true).
    bool AbortRequested();
    /// Pauses `ms` on the machine's thread in short slices; ends early once
    /// a disconnect is on its way, or an abort is pending when `abortEnds`.
    /// False only when the machine stops.
    bool PauseInOffsetRun(uint32_t ms, bool abortEnds);
    /// The run's last step (the template) begins: true, and an abort from
    /// now on finds nothing to abort; false when the run is cut, and a
    /// pending abort is taken instead.
    bool ClaimOffsetFinish();
    /// The task of `command` fails with `code`.
    void FailCommand(int32_t command, int32_t code);
    /// An offset capture's answer refused with `code`: the offset states end
    /// (kMsgStepFailed), the mode goes back to normal acquisition, the offset task fails.
    void FailOffsetStep(int32_t code);
    /// The offset task fails with `code`.
    void FailOffsetTask(int32_t code);
    /// An offset capture request, sent; not sent: the offset task fails
    /// with 22.
    bool SendCapture(q2::CQ2Request& request);
    /// The plug-in's preparation of the offset generation: an error ends the
    /// offset states and fails the task with its code.
    void PrepareOffset();
    /// The entry of a gain or defect generation: after the switch, the
    /// precondition, the plug-in's start afresh and its init; success and
    /// Busy (true), or the failure of `command` with the mode back to normal
    /// acquisition.
    bool EnterGeneration(int32_t command, bool preconditionMet, int32_t (IFpdCalibration::*init)());
    bool RefuseEntry(int32_t command, int32_t code);
    int32_t SubFlow() const;
    int32_t Option() const;

    /// Set by the abort of a calibration task: its end reports a
    /// cancellation.
    bool m_calibrationAborted = false;
    /// What the offset generation awaits, and since when.
    drv::COffsetRunWatch m_offsetWatch;
    /// Whose turn the run's end is: open, taken by an abort asked for, or by
    /// the template's step. One word, so that exactly one of them wins.
    enum class OffsetRunTurn : uint8_t { kOpen, kAbortAsked, kTemplateTaken };
    std::atomic<OffsetRunTurn> m_offsetTurn{OffsetRunTurn::kOpen};
};

} // namespace corvo
