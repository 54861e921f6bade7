// CCorvoImageChannelFlow: the acquiring state (kReceivingImage) and the pause cycle (kBetweenCycleImages)
// of Q2_FSM. The no-image watch, the re-requests of lost packets and of whole
// frames, the frames handed from their slots to the acquisition mode, and
// the end or break of the acquisition; the hand-off of a frame to the
// calibration plug-in's mode.
//
// The frame slots, the main composer and the planner are the detector's,
// shared with its image path on the connection's delivery thread, each under
// its own lock; a completed frame is placed by the image path's rule
// (CDetectorQ2::PlaceTakenFrame).
//
// Ownership: made and destroyed by CDetectorQ2 (CCorvoFlow).
// Threads: every action and member on the machine's thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/corvo/flows/CorvoFlow.h"

namespace corvo {

class CCorvoImageChannelFlow final : public CCorvoFlow {
public:
    explicit CCorvoImageChannelFlow(CDetectorQ2& detector) : CCorvoFlow(detector) {}

    static CCorvoImageChannelFlow* FromFsmOwner(FsmControlBlock* block)
    {
        return OwnerOf(block, &CCorvoFlowSet::ImageChannel);
    }

    // --- Q2_FSM actions --------------------------------------------------------
    int32_t OnEnterAcquiring();
    int32_t MonitorAcquiring();
    int32_t CompleteFrame();
    int32_t ReplenishFrame();
    int32_t StartCalibration();
    int32_t OnEnterCycle();
    int32_t CheckCycleTime();
    int32_t EndAcquisition();
    int32_t OnNoImage();
    int32_t OnAcquireBreak();

    /// The link's end (Cmd_Disconnect) cut the running acquisition: the
    /// frames in its slots are dropped, those still in the calibration
    /// plug-in given up (each one that comes back later is dropped), and a
    /// continuous acquisition's mode is left. Its task's end is the
    /// caller's.
    void DropCutAcquisition();
    /// A stopped continuous acquisition: the frames it delivered that wait
    /// in the slots, not yet handed to the calibration plug-in, are not
    /// handed on; each is reported lost by its number, in order.
    void DropStoppedFrames();

private:
    /// A failed or broken acquisition: a gain or defect generation goes back
    /// to its state, any other ends (kMsgBusyEnded) with the detector state restored.
    void BreakAcquisition();

    /// The frames of the running acquisition whose correction the plug-in
    /// failed.
    int32_t FailedCorrections();
    /// The machine waits for a connect: no acquisition runs, and what an
    /// image message or an acquisition's failure still brings belongs to
    /// one that has ended.
    bool NoAcquisition();

    /// The packet word of the frame last handed to the mode.
    std::atomic<int32_t> m_pushedFrameKind{0};
};

} // namespace corvo
