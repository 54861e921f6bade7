// CorvoSharedState: the flags, counters, time-outs and tick stamps of the
// Corvo detector object that the command gate, the machine's actions, the
// receive path and the calibration sink share. Each starts at its value of a
// newly built detector: the tick stamps that need one carry the tick of the
// construction, every other member not listed starts at zero.
//
// Ownership: one per detector object (CDetectorQ2::Shared), living as long as
// it. Threads: every field is an atomic, read and written relaxed: the
// receive path writes ticks and flags without a lock while the machine's
// thread reads them; a word bound to an attribute is read through
// std::atomic_ref, as the attribute writes it.
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/corvo/detector/CorvoTaskCommand.h"
#include "drivers/q2/common/Q2ExchangeSteps.h"
#include "platform/clock/TickClock.h"

namespace corvo {

/// CorvoSharedState::heldFrameHandoff: a held frame was asked for again and
/// the panel's answer is not taken yet.
inline constexpr uint32_t kHeldFrameAwaitingAnswer = 1;

// acqAckStep and freeSyncExposureState take the steps of the Q2 panels'
// exchanges (drivers/q2/common/Q2ExchangeSteps.h); Corvo's panels report no
// cycle line.
using q2::kAcqAckDelay;
using q2::kAcqAckEnded;
using q2::kAcqAckNone;
using q2::kFreeSyncExposureAnnounced;
using q2::kFreeSyncExposureAnnouncedLine;
using q2::kFreeSyncExposureLine;
using q2::kFreeSyncExposureNone;

struct CorvoSharedState {
    // --- Connection -------------------------------------------------------
    std::atomic<bool> deviceFound{false};       ///< a device answer was adopted
    std::atomic<bool> reconnecting{false};      ///< a device answer started a re-connection
    std::atomic<bool> connectDone{false};       ///< a connection finished its initialisation
    std::atomic<bool> connectPendingReady{false}; ///< Cmd_Connect succeeds at the next Ready
    std::atomic<bool> releaseBeforeReconnect{false};
    std::atomic<bool> commandChannelBreakDeferred{false};
    std::atomic<bool> orphanCheckPending{true}; ///< ask for held frames at the next (re)connection
    std::atomic<bool> orphanPending{false};     ///< the frames now arriving are held ones
    /// The held frame's re-send: kHeldFrameAwaitingAnswer while the machine has not taken the
    /// panel's answer, or the message (kMsgAcquisitionFinished, kMsgFrameComplete) the re-sent
    /// frame owes it meanwhile; 0 otherwise.
    std::atomic<uint32_t> heldFrameHandoff{0};
    std::atomic<bool> panelBusy{false};
    std::atomic<bool> calibrationReady{false};  ///< the calibration plug-in was initialised
    /// Cmd_Disconnect was taken and the machine has not acted on it yet.
    std::atomic<bool> disconnectPending{false};

    // --- Tasks ------------------------------------------------------------
    CorvoTaskCommand currentCommand;            ///< the client command whose task runs
    std::atomic<int32_t> backgroundCommand{0};  ///< a command the panel goes on with, 0 none
    std::atomic<int32_t> abortCommand{0};       ///< reported as cancelled when an aborted calibration ends
    /// A calibration abort waits for kGainGeneration to kLagGeneration.
    std::atomic<bool> abortPending{false};
    std::atomic<int32_t> correctionTransaction{0};
    std::atomic<int32_t> hwCorrectionSwitching{0};
    std::atomic<int32_t> requestedCorrectOption{0};
    std::atomic<int32_t> savedDetectorState{0}; ///< Enm_DetectorState to return to after Busy
    std::atomic<int32_t> factoryRomRead{0};
    std::atomic<int32_t> ackTimeout{3000};      ///< ms the running wait allows for the answer
    std::atomic<int32_t> noImageTimeout{30000}; ///< ms an acquisition waits for an image
    /// Cfg_ResetTimeout's storage, seconds: the reset's start-up wait.
    alignas(4) int32_t resetTimeoutSec = 90;
    std::atomic<bool> outExpIdle{true};         ///< no out-of-panel exposure switch runs
    std::atomic<bool> acq2Armed{false};
    std::atomic<int32_t> darkRequestValue{0};

    // --- Acquisition --------------------------------------------------------
    std::atomic<bool> acqRecovered{false};
    std::atomic<int32_t> droppedFrames{0};
    /// droppedFrames when the running acquisition started: the frames it
    /// lost are those reported since.
    std::atomic<int32_t> droppedAtAcquisitionStart{0};
    /// The frames whose correction the calibration plug-in failed (each also
    /// in droppedFrames), and their count when the running acquisition
    /// started.
    std::atomic<int32_t> failedCorrections{0};
    std::atomic<int32_t> failedCorrectionsAtAcquisitionStart{0};
    /// The running continuous acquisition's end was posted (the panel's
    /// stop push or the machine's wait for the next frame).
    std::atomic<bool> sequenceEnded{false};
    /// Stops (kMsgStopAcq) posted and not yet taken by the machine
    /// (CDetectorQ2::PostStop, CCorvoAcquisitionFlow::StopAcquire): while
    /// one waits, no further frame of a continuous acquisition goes to the
    /// calibration plug-in, so that a plug-in behind the panel does not hold
    /// the stop back.
    std::atomic<int32_t> stopsQueued{0};
    std::atomic<int32_t> sequenceFrameCount{0};
    std::atomic<int32_t> imageWidth{0};
    std::atomic<int32_t> imageHeight{0};
    std::atomic<int32_t> acqFrameInfo{0};           ///< exposure delay, ms
    std::atomic<int32_t> freeSyncExposureLine{-1};  ///< -1: none
    std::atomic<uint8_t> freeSyncExposureState{kFreeSyncExposureNone}; ///< kFreeSyncExposure*
    std::atomic<int32_t> cycleLimit{0};             ///< ms kBetweenCycleImages may last
    std::atomic<int32_t> acqAckStep{kAcqAckNone}; ///< kAcqAck*
    std::atomic<int32_t> previewDivisor{2};         ///< full size / preview size
    std::atomic<int32_t> offsetBase{100};           ///< written into product 45's factory configuration

    // --- Receive path ----------------------------------------------------------
    std::atomic<int32_t> resendCount{0};        ///< out-of-sequence resends of the running transaction
    std::atomic<bool> outExpOffPending{false};  ///< the outer exposure's switch-off awaits its answer
    std::atomic<bool> preOffsetPending{false};  ///< a trigger-mode-5 delay awaits the image path
    std::atomic<bool> retransferDeferred{false};
    std::atomic<int32_t> ftpErrorCode{0};
    std::atomic<int32_t> historicalUploadCounter{0};
    std::atomic<uint32_t> uploadTick{0};
    std::atomic<int32_t> fwProgressBase{0};     ///< Attr_FWUpdateProgress before this download's share
    std::atomic<int32_t> caliFileType{0};       ///< the file type of the running transfer
    /// A firmware download's final push (its message, kMsgDownloadEndedPanelRestarts or
    /// kMsgDownloadFailed) that came before the machine took the answer to the download request (no
    /// row takes it there), for the acknowledged download to act on; 0 none.
    std::atomic<uint32_t> downloadEndBeforeAnswer{0};
    /// The last shock-log answer's "ShockLog.txt" could not be written: the
    /// answer, however often it is read, ends its task with 11.
    std::atomic<bool> shockLogNotWritten{false};

    // --- Image path -------------------------------------------------------------
    std::atomic<int32_t> firstFrameNumber{0};     ///< the acquisition's first frame (uint16)
    std::atomic<int32_t> lastTakenFrameNumber{0}; ///< uint16
    std::atomic<int32_t> frameInfoWord{0};        ///< of the last image taken
    std::atomic<bool> preExposePending{false};
    std::atomic<int32_t> incompleteFrame{-1};     ///< the frame whose retransfer is planned, -1 none
    /// The main frame begun (or ended incomplete) and neither delivered nor
    /// reported lost yet, outside the dark-first and Acq2 flows; -1 none.
    std::atomic<int32_t> openFrame{-1};
    /// An incomplete frame's end that came while the machine waited for its
    /// acquisition's answer (no row takes it there), for the acquiring
    /// state to act on; -1 none.
    std::atomic<int32_t> frameEndBeforeAnswer{-1};

    // --- Tick stamps ----------------------------------------------------------
    std::atomic<uint32_t> deviceAnswerTick{platform::GetTickCount()};
    std::atomic<uint32_t> readyTick{platform::GetTickCount()};
    std::atomic<uint32_t> correctionSwitchTick{platform::GetTickCount()};
    std::atomic<uint32_t> frameTick{platform::GetTickCount()};
    std::atomic<uint32_t> sleepWakeTick{platform::GetTickCount()};
    std::atomic<uint32_t> releaseTick{platform::GetTickCount()};
    std::atomic<uint32_t> lastAnswerTick{0};
    std::atomic<uint32_t> backgroundTick{0};
    std::atomic<uint32_t> lastImageTick{0};
    std::atomic<uint32_t> cycleStartTick{0};
};

} // namespace corvo
