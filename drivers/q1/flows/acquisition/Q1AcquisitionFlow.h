// CQ1AcquisitionFlow: the clear and the acquisition tasks of Q1_FSM. The clear (kClearing,
// kClearingInGainFlow, kClearingInDefectFlow), the start of every acquisition
// (kMsgStartAcquisition), the step-by-step wait in kAcquiring for the panel's answers and the image
// data, the hand-over of a complete frame to the calibration plug-in on entering kImageReceived,
// the next frame of a continuous acquisition, the end, the failure and the stop; and, from the
// receive path, the panel's push and delay words in the answers to acquisition commands, with the
// acquisition the panel starts by itself.
//
// The acquisition's mode and type stay the detector's (the gate, the receive
// path and the teardown read them); the frames are the image channel
// flow's.
//
// Ownership: made and destroyed by CDetectorQ1 (CQ1Flow).
// Threads: the actions on Q1_FSM's thread; HandleAcquisitionWord on the
// connection's receive thread; SetDelayTime and StartStream on the client's
// (the gate, under the command lock) and SetDelayTime also on the
// calibration plug-in's (its dark-frame request), as CountStreamAnswer; the
// reads on any thread. The flow's state is atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/q1/flows/Q1Flow.h"
#include "drivers/shared/wait/StepWait.h"

namespace q1 {

class CQ1AcquisitionFlow final : public CQ1Flow {
public:
    explicit CQ1AcquisitionFlow(CDetectorQ1& detector) : CQ1Flow(detector) {}

    static CQ1AcquisitionFlow* FromFsmOwner(FsmControlBlock* block)
    {
        return OwnerOf(block, &CQ1FlowSet::Acquisition);
    }

    // --- Q1_FSM actions ------------------------------------------------------
    int32_t StartClear();
    int32_t WaitClear();
    int32_t StartAcquire();
    int32_t WaitAcquire();
    int32_t EnterImage();
    int32_t NextFrame();
    int32_t OnImageDelivered();
    int32_t OnAcquireFailed();
    int32_t StopAcquire();
    /// A correction failure outside its template flow: the task ends failed.
    int32_t OnCorrectionFailed();
    /// kImageReceived's tick: the frames with the calibration plug-in are
    /// waited for at most drv::kCorrectionSettleMs, then given up as failed
    /// corrections (CQ1ImageChannelFlow::GiveUpLateCorrections).
    int32_t WatchCorrections();

    // --- The panel's answers (the receive thread) -----------------------------
    /// The panel's push or delay word in an answer to an acquisition
    /// command, in machine state `state` (HandleResponse's step for them).
    void HandleAcquisitionWord(const CQ1Response& response, int32_t state);

    // --- The gate, the calibration sink, the reads ------------------------------
    /// The exposure delay the next acquisition sends, ms.
    uint16_t DelayTime() const { return m_delayTime.load(std::memory_order_relaxed); }
    void SetDelayTime(uint16_t ms) { m_delayTime.store(ms, std::memory_order_relaxed); }
    /// A continuous stream of `count` frames (0: until stopped) begins: its
    /// frame counter from 0.
    void StartStream(int32_t count)
    {
        m_continuousCount.store(count, std::memory_order_relaxed);
        m_frameCounter.store(0, std::memory_order_relaxed);
        m_framesAnswered.store(0, std::memory_order_relaxed);
    }
    int32_t ContinuousFrameCount() const { return m_continuousCount.load(std::memory_order_relaxed); }
    /// The stream's frames handed to the calibration plug-in.
    int32_t FrameCounter() const { return m_frameCounter.load(std::memory_order_relaxed); }
    /// The calibration plug-in answered for a frame of the stream (its
    /// thread), once that frame's image went to the output: counted before
    /// the answer's message is posted.
    void CountStreamAnswer() { m_framesAnswered.fetch_add(1, std::memory_order_release); }
    /// A counted stream whose frames have all come back from the plug-in.
    bool StreamAnswered() const
    {
        const int32_t count = ContinuousFrameCount();
        return count != 0 && m_framesAnswered.load(std::memory_order_acquire) >= count;
    }

    /// The flow's step waits (drivers/q1/flows/Q1FlowWaits.h).
    struct Waits {
        using Wait = drv::StepWait<CQ1AcquisitionFlow>;
        /// The clear's two answers (the second within the exchange's wait,
        /// which WaitClear sets from the acquire delay).
        static const Wait kClear[2];
    };

private:
    /// The steps of the wait in kAcquiring, one method each (Q1AcquisitionFlow.cpp
    /// names them). A Wait... method returns true when its step passed at
    /// once, so that the next step runs in the same tick.
    int32_t WaitAcquireStep(int32_t expectedFrames);
    void SendAcquireStart(int32_t mode);
    /// An acknowledgement of the start of `mode`, when the mode `waits` for
    /// one, within `limitMs` of the step tick; then step `next`.
    bool WaitStartAnswer(int32_t mode, bool waits, int32_t next, int32_t limitMs, const char* timeoutText);
    bool WaitDelayAnswer(int32_t mode);
    bool WaitImageStart(int32_t mode);
    bool WaitSecondImageStart();
    void WaitFrameEnd(int32_t expectedFrames, int32_t mode);
    /// The limit of the image data's start from the step tick, ms.
    int32_t ImageStartLimit();
    int32_t CurrentStep();
    /// Step `next`, from now.
    void AdvanceStep(int32_t next);
    /// ms since the step tick.
    int32_t StepElapsed();
    void FailAcquireWait(int32_t code, const char* text, int32_t elapsed, bool imageEvent);
    /// The acquisition the panel started by itself (exposure window open).
    void OnPanelStartedAcquisition(int32_t state);

    /// ms.
    std::atomic<uint16_t> m_delayTime{0};
    std::atomic<int32_t> m_continuousCount{0};
    std::atomic<int32_t> m_frameCounter{0};
    std::atomic<int32_t> m_framesAnswered{0};
    /// The total time-out's failure is posted once per acquisition.
    std::atomic<bool> m_totalTimeoutReported{false};
};

} // namespace q1
