// CQ2TemplateFlow: the calibration template runs of Q2_FSM and the dynamic
// templates of the continuous special products. The offset run (also in
// the ACQ2 cycle flow) with its dark captures, the gain, defect and grid
// runs with the panel's template make flow, their end, their abort and the
// recovery of the correction afterwards; and the dynamic offset, gain and
// defect generations over a sequence.
//
// The acquisition modes reach the flow's stops through the detector's mode
// host, the command gate its image selections through the detector's gate
// hooks, and the answer decoding the dark capture's prep time; the abort's
// mark and the sequence's stop are shared scalars.
//
// The offset run waits for the calibration plug-in and for the panel's dark
// frames under one bound (drv::COffsetRunWatch, checked on the tick of the
// states where the run waits on them). An abort asked for while the run goes
// on ends it at the next look of the run's step, whatever it waits for: the
// step is not carried out (no capture sent, no pause sat out, no template
// made), and the frames of a capture still under way are closed out of the
// image channel. The run's last step and an abort exclude each other (the
// run's course, drv::COffsetRunCourse, opened where the run's mode is
// entered): once the run has begun to make its template the abort finds
// nothing to abort, and an abort taken first means no template is made. A run whose task
// another command ended (a disconnect) goes no step further either; a
// disconnect that comes once the run has begun to make its template waits
// until it is made, and the run then ends as made (succeeded, or failed with
// the plug-in's code) before the disconnect's own end. A run's
// message that comes while the machine still waits for a capture's answers
// (its dark frame overtook the last answer) is held and posted again once
// the answers are in.
//
// Ownership: made and destroyed by CDetectorQ2 (CQ2Flow).
// Threads: the actions on Q2_FSM's thread; the image selections on the
// client's (the gate's synchronous calls); the stops on the modes' threads;
// OffsetFrameHanded on the image machine's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <boost/thread/mutex.hpp>

#include "drivers/q2/flows/Q2Flow.h"
#include "drivers/q2/flows/Q2FlowWaits.h"
#include "drivers/shared/calibration/OffsetRunCourse.h"
#include "drivers/shared/calibration/OffsetRunWatch.h"
#include "drivers/shared/wait/StepWait.h"

namespace q2 {

class CQ2TemplateFlow final : public CQ2Flow {
public:
    /// The offset run's course starts open, as a run's does: an abort while
    /// the offset mode is current is the run's.
    explicit CQ2TemplateFlow(CDetectorQ2& detector) : CQ2Flow(detector) { m_offsetRun.Open(); }

    static CQ2TemplateFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CQ2FlowSet::Templates); }

    // --- Q2_FSM actions --------------------------------------------------------
    int32_t StartDynamicOffset();
    int32_t StartDynamicGainDefect();
    int32_t BeginDynamicCorrection();
    int32_t EnterDynamicReady();
    /// Sends SEQUENCE with the dynamic frame count; the send result is not
    /// examined (the answer's time-out ends a request that did not go out).
    int32_t StartDynamicSequence();
    int32_t DynamicOffsetSucceeded();
    int32_t DynamicOffsetFailed();
    int32_t FinishDynamicGeneration();
    /// Ends a dynamic run (and an aborted one): the task cancelled when an
    /// abort is pending, the detector state, the default mode; 1.
    int32_t EndDynamicCalibration();
    int32_t RestoreDynamicOption();
    int32_t EnterGenerateOffset();
    int32_t GenerateOffsetTemplate();
    int32_t WaitOffsetCapture();
    int32_t PrepareOffsetGeneration();
    int32_t CaptureDarkImage();
    int32_t WaitDarkCaptureAck();
    int32_t WaitFpdReadyForDark();
    int32_t CaptureNextDarkImage();
    int32_t FinishOffsetGeneration();
    int32_t CreateOffsetTaskFailed();
    /// The tick of the states where the offset run waits on the plug-in or
    /// on a dark frame: a pending abort ends the run (TakeOffsetAbort), and
    /// a wait past drv::kOffsetRunStepMs fails the run with 22; 0.
    int32_t WatchOffsetRun();
    /// A run's message (a dark frame's, or the plug-in's request) while a
    /// capture's answers are still awaited: held until they are in; 0.
    int32_t HoldUntilCaptureAnswered();
    /// A dark frame of type 0 asked for: the wait for the panel's readiness
    /// starts afresh; 1.
    int32_t ArmFpdReadyWait();
    int32_t EnterGenerateOffsetCycle();
    int32_t CaptureCycleDarkImage();
    int32_t WaitCycleDarkCapture();
    int32_t WaitCycleDarkSlot();
    int32_t EnterGenerateGain();
    int32_t EnterGenerateDefect();
    int32_t EnterGenerateGrid();
    int32_t EnterTemplateMakeFlow();
    int32_t WaitEnterTemplateMakeFlow();
    int32_t EnterTemplateRun();
    int32_t DeliverPendingImage();
    int32_t QuitTemplateMakeFlow();
    int32_t WaitQuitTemplateMakeFlow();
    int32_t FinishTemplateGeneration();
    int32_t EndTemplateRun();
    /// Enter action of the two states that wait for the option's restore.
    int32_t EnterRecoverCorrection();
    /// The restore after a run's end, and after an abort, given up after
    /// 3000 ms: the detector state is restored (an abort is reported
    /// cancelled first).
    int32_t RecoverCorrectionTick();
    int32_t AbortedRecoverTick();
    int32_t AbortCalibration();
    int32_t EndCalibration();

    // --- What the detector, the modes and the gate call ---------------------------
    /// Offset templates: the prep time of the dark captures, in ms.
    uint32_t DarkCaptureTimeMs();
    /// A dark frame of the offset run went to the plug-in (the image
    /// machine's thread).
    void OffsetFrameHanded() { m_offsetWatch.FrameHanded(); }
    /// Abort() while an offset run's mode is current and the machine is
    /// busy with the run: marks the abort for the run's next look; false
    /// (nothing marked) once the run has begun to make its template or has
    /// left its mode. The client's thread.
    bool AskOffsetAbort();
    /// The offset run's mode is entered (the thread that installs it): the
    /// run is under way.
    void OpenOffsetRun() { m_offsetRun.Open(); }
    /// Cmd_Disconnect while an offset run goes on: the run ends there (the
    /// tracker has cancelled its task), the plug-in's generation is aborted
    /// and the default mode is back, without the restore's end moving the
    /// machine. Q2_FSM's thread.
    void EndOffsetRunOnDisconnect();
    /// Cmd_Disconnect's registration, `registerDisconnect` (the tracker's
    /// answer): it waits while an offset run makes its template; a run
    /// whose template was made has its task reported succeeded first, so
    /// that the disconnect does not cancel a run that finished. The
    /// client's thread.
    int32_t RegisterDisconnect(const std::function<int32_t()>& registerDisconnect);
    /// Dynamic templates: ends a generation whose abort was asked for while
    /// its acquisition ran; 1 (back to Ready).
    int32_t DynamicAbort();
    /// The dynamic modes' stop operations (the image machine's or the
    /// calibration plug-in's thread): STOP, whose send result is not
    /// examined, then the message of the step.
    void StopDynamicOffsetAcquire();
    void StopAcquireForGain();
    void StopAcquireForDefect();
    void StopAcquireLightForDefect();
    /// Cmd_GainSelectAll and Cmd_DefectSelectAll: selects image `index` and
    /// plans the current dynamic mode; 0, 5 outside kSequenceRunning, 21 without a
    /// dynamic gain or defect mode, or the plan's code. Client's thread.
    int32_t SelectImageForCreate(int32_t index);
    /// The make flow's end: the run state's message, or the abort's.
    void EndTemplateMakeFlow();
    /// Synchronous in-run operations: the plug-in's result (3001 for a
    /// negative select result).
    int32_t SelectGainCurImage(int32_t image, int32_t param);
    int32_t SelectDefectCurImage(int32_t image);

    /// The flow's step waits (Q2FlowWaits.h).
    struct Waits {
        using Wait = drv::StepWait<CQ2TemplateFlow>;
        static const Wait kOffsetCapture[3];
        static const Wait kCycleDarkCapture[3];
        static const Wait kDarkCaptureAck;
        static const Wait kFpdReadyForDark;
        static const Wait kEnterTemplateMakeFlow;
        static const Wait kQuitTemplateMakeFlow;
        static std::span<const drv::WaitEntry<CQ2TemplateFlow>> All();
    };

private:
    /// The pause before the panel is asked for a dark frame; false when the
    /// machine is stopping.
    bool PauseBeforeDarkFrame();
    /// Polls the hardware-change-pending flag every 10 ms until it clears,
    /// for at most 30,000 ms; false when the machine is stopping.
    bool WaitOptionChange();
    /// The task command becomes 3015 and the default mode is installed, so
    /// that the template mode's recorded option is restored.
    void FallBackToNormalMode();
    /// FallBackToNormalMode, then the running task fails with `code`.
    void FailTemplateRun(int32_t code);
    /// An abort asked for while the run was busy: clears the flag, ends the
    /// plug-in's generation and posts kMsgAbortCalibration; true when there was
    /// one.
    bool ConsumeCalibAbort();
    /// The make-flow kind of the current mode: 1 gain, 2 defect, 3 grid, 0.
    uint8_t TemplateFlowKind();
    /// Posts 65, 66 or 67 for the current template mode; for another mode
    /// the detector state is restored and 64 posted.
    void PostRunStateEvent();
    /// The option check and the plug-in's init of a gain, defect or grid
    /// start action, once its log line and the option wait are done.
    int32_t StartTemplateRun(bool optionFits, int32_t (CQ2TemplateFlow::*init)(), bool markBusy);
    int32_t InitGain();
    int32_t InitDefect();
    int32_t InitGrid();
    /// The end of an aborted run: the task, or the transaction left without
    /// one, is reported cancelled.
    void ReportAbortCancelled();
    /// The data of the message Q2_FSM is dispatching; false (and 0) when
    /// the message carries none.
    bool CurrentMessageData(uint32_t& data);
    /// The cancellation of an aborted dynamic run, and its transaction ended.
    void CancelDynamicRun();
    /// An offset run's capture wait that returned `result`: once the answers
    /// are in (1), the dark frame is awaited and the messages held meanwhile
    /// are posted again; `result`.
    int32_t AfterCaptureWait(int32_t result);
    /// A run starts or ends: nothing watched, nothing held, no task noted.
    void ResetOffsetRun();
    /// Asks the calibration plug-in to prepare the offset run: once
    /// prepared its first request is awaited; a refusal fails the task with
    /// the plug-in's code and ends the run.
    void PreparePlugInForOffsetRun();
    /// Records the registration of the offset run's task (none when the
    /// task running is another command's).
    void NoteOffsetTask();
    /// The offset run's task was ended by another command (a disconnect).
    bool OffsetTaskEnded();
    /// The offset run is cut: an abort is marked, or OffsetTaskEnded.
    bool OffsetRunCut();
    /// A marked abort taken in the middle of the offset run: the frames of
    /// a capture still under way are closed out of the image channel, and
    /// the abort goes on as ConsumeCalibAbort; true when there was one.
    bool TakeOffsetAbort();
    /// A pause of the offset run, ended early when an abort is taken or the
    /// run is cut: true when it ran its time, false when cut or the machine
    /// is stopping.
    bool PauseInOffsetRun(uint32_t ms);
    /// The run's last step begins (Q2_FSM's thread): true, and an abort from
    /// now on finds nothing to abort; false when the run is cut, and the
    /// abort (if one is marked) is taken instead.
    bool ClaimOffsetLastStep();
    /// The end of a run whose offset template was made: its task reported
    /// succeeded (when it still runs); false when no template was made.
    bool ReportMadeOffsetTask();

    std::atomic<uint32_t> m_darkCaptureMs{1000};      ///< prep time of the further dark captures
    std::atomic<uint32_t> m_acq2DelayMs{0};           ///< delay of the last ACQ2 dark capture
    std::atomic<bool> m_calibAbortInProgress{false};  ///< AbortCalibration ran; EndCalibration clears it
    std::atomic<uint32_t> m_recoverTick{0};           ///< kCalibrationEnded or kCalibrationAborted entered
    std::atomic<uint8_t> m_darkCaptureCmd{0};         ///< the command of the last requested dark capture
    drv::COffsetRunWatch m_offsetWatch;               ///< what the offset run awaits, and since when
    /// The registration of the offset run's task (0: none recorded, or no
    /// run).
    std::atomic<uint64_t> m_offsetTaskId{0};
    /// The offset run's course: an abort against the run's last step, the
    /// abort's mark made with it and the step's claim looking at that mark.
    drv::COffsetRunCourse m_offsetRun;
    /// Held by Q2_FSM's thread from the claim of the offset run's last step
    /// until its template is made (or its failure reported), and by a
    /// disconnect's registration.
    boost::mutex m_lastStepMutex;
    /// The task of the offset run whose template was made, until the run's
    /// end is reported (0: none).
    std::atomic<uint64_t> m_madeTaskId{0};
    /// The run's messages held while a capture's answers are awaited, with
    /// their data; Q2_FSM's thread only.
    std::vector<FsmMessage> m_heldRunMessages;
};

} // namespace q2
