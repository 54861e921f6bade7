// CCorvoAcquisitionFlow: the acquisition tasks of Q2_FSM. The start of
// Cmd_StartAcq by trigger mode, the clear with its exposure window, the
// single, clear, Acq2, pre-exposure and continuous acquisitions up to the
// acquiring state, the stop, the hardware post-offset of the pause cycle and
// the end of a long panel-busy wait. The panel's answers are taken only
// through GetAck and the step waits: an answer that is late, repeated,
// refused or cut ends its step with its code or at its limit.
//
// Ownership: made and destroyed by CDetectorQ2 (CCorvoFlow).
// Threads: every action and member on the machine's thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/corvo/flows/CorvoFlow.h"
#include "drivers/shared/wait/StepWait.h"

namespace corvo {

class CCorvoAcquisitionFlow final : public CCorvoFlow {
public:
    explicit CCorvoAcquisitionFlow(CDetectorQ2& detector) : CCorvoFlow(detector) {}

    static CCorvoAcquisitionFlow* FromFsmOwner(FsmControlBlock* block)
    {
        return OwnerOf(block, &CCorvoFlowSet::Acquisition);
    }

    // --- Q2_FSM actions --------------------------------------------------------
    int32_t DispatchStartAcq();
    int32_t StartClear();
    int32_t StopAcquire();
    int32_t WaitClearPrep();
    int32_t ClearReady();
    int32_t ClearFinished();
    int32_t CloseExpWindow();
    int32_t WaitCloseExpWindow();
    int32_t StartForceSingleAcq();
    int32_t WaitForceSingleAcq();
    int32_t StartClearAcq();
    int32_t WaitClearAcq();
    int32_t StartAcq2();
    int32_t WaitAcq2();
    int32_t StartAecPreExp();
    int32_t WaitAecPreExp();
    int32_t StartForceContinuousAcq();
    int32_t WaitForceContinuousAcq();
    int32_t SeqAcquiring();
    int32_t StartHardwarePost();
    int32_t WaitHardwarePost();
    int32_t CheckBusyTimeout();

    // --- What the other flows use -----------------------------------------------
    /// The exposure delay d of an acquisition request: the exposure window
    /// on the products of kExposureWindowDelay when `exposureWindowOnLongProducts`, else
    /// Cfg_ClearAcqParam_DelayTime; 42240 goes as 42239, d <= 0 as 1.
    int32_t AcquisitionDelay(bool exposureWindowOnLongProducts);
    /// A plain acquisition (corvomode::kNormal and kFreeSync) asks for held
    /// frames at the next connection.
    void CheckHeldFramesLater();
    /// How the self-capture switch-on ended: not a self-capture product, not
    /// sent, answered (its code given), no answer within its poll, or the
    /// machine stopped.
    enum class SelfCaptureOn { kNotSelfCapture, kNotSent, kAnswered, kSilent, kStopped };
    /// kSelfCaptureSwitch products: the self-capture switch-on sent and its
    /// answer polled for.
    SelfCaptureOn SwitchSelfCaptureOn(int32_t& result);
    /// A continuous acquisition hands no further frame to the calibration
    /// plug-in: a stop waits for the machine, or was taken. Any thread.
    bool StopsHandOver();
    /// How long the end of a stopped continuous acquisition still waits for
    /// the frames in the calibration plug-in: what is left of
    /// drv::kCorrectionSettleMs since the stop was taken, so that the stop's
    /// end comes within that bound of the stop; the whole bound when no stop
    /// was taken. The machine's thread.
    uint32_t StopSettleLeftMs();

    /// The flow's step waits: 1 when the acquiring state may follow (the
    /// clear: the wait is over).
    struct Waits {
        using Wait = drv::StepWait<CCorvoAcquisitionFlow>;
        static const Wait kThreeAnswers[3];
        static const Wait kWaitClearPrep[2];
        static const Wait kWaitCloseExpWindow;
        static const Wait kWaitForceSingleAcq;
        static const Wait kWaitForceContinuousAcq;
        static const Wait kWaitHardwarePost[2];
    };

private:
    /// Sends an acquisition request; not sent: the task fails with 22 and
    /// the state is resumed, false.
    bool SendArmed(q2::CQ2Request& request);
    /// The three answers of an acquisition request to `cmd`: the first (an
    /// error fails the task and breaks the acquisition), the second (a plain
    /// acquisition checks for held frames at the next connection), the third
    /// left for the acquiring state (true).
    bool WaitThreeSteps(uint8_t cmd);
    /// The clear's second answer: a software trigger's clear is finished;
    /// any other checks for held frames later.
    void ClearPrepared();
    /// The close of the exposure window refused with `code`: the running
    /// command fails with it; without one, the task the window held succeeds.
    void EndWindowRefused(int32_t code);
    /// The detector's InstallPlainMode(true).
    void InstallNormalMode();
    /// kSelfCaptureSwitch products: the panel's self-capture is switched on
    /// before an Acq2 request; false when it refused or the machine stops.
    bool ArmSelfCapture();
    bool StartAcq2Like(bool preExposure);

    /// A stop was asked for while a continuous acquisition runs.
    std::atomic<bool> m_stopRequested{false};
    /// The running continuous acquisition was stopped (until the next one
    /// starts), and the tick of its stop.
    std::atomic<bool> m_streamStopped{false};
    std::atomic<uint32_t> m_stopTick{0};
};

} // namespace corvo
