// Q2SharedState: the scalars that more than one part of the Q2 driver reads
// or writes - the command gate, the flows, the receive side and the
// acquisition modes. What only one flow uses lives in that flow.
//
// Ownership: one per detector object (CDetectorQ2::Shared), living as long
// as it. Threads: the client's (the gate writes a command's parameters
// before it posts the command's start message), the machines', the receive
// thread and the calibration plug-in's; every field is an atomic read and
// written relaxed, except the two texts and the custom ROM buffers, which
// the gate writes before the start message and the flow reads after it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2ExchangeSteps.h"
#include "platform/clock/TickClock.h"

namespace q2 {

// acqAckStep, singleAcqAckStep and freeSyncExposureState take the steps
// of drivers/q2/common/Q2ExchangeSteps.h.

/// Q2SharedState::transferState, the in-band transfer as the panel's step
/// frames and pushes report it: nothing reported, the panel's abort step,
/// a failure its upload push reported, its answer to the host's start and
/// end steps, its own start and end steps of an upload.
inline constexpr int32_t kTransferStateNone = 0;
inline constexpr int32_t kTransferStatePanelAborted = 1;
inline constexpr int32_t kTransferStateFailedByPush = 2;
inline constexpr int32_t kTransferStateStartAnswered = 3;
inline constexpr int32_t kTransferStateEndAnswered = 4;
inline constexpr int32_t kTransferStateUploadStarted = 5;
inline constexpr int32_t kTransferStateUploadEnding = 6;

struct Q2SharedState {
    // --- Request parameters that the command gate stores for the flows ------
    std::atomic<int32_t> requestedFrames{0};    ///< frame count of the running command
    std::atomic<int32_t> selectedImageIndex{0}; ///< image of a dynamic template selection
    std::atomic<int32_t> stitchTimeout{0};
    std::atomic<int32_t> stitchMemoryCycles{0};
    std::atomic<int32_t> stitchPreview{0};
    std::atomic<int32_t> stitchStorage{0};
    std::atomic<int32_t> stitchOffsetMode{0};
    std::atomic<int32_t> stitchExpWindow{500};  ///< exposure window of a stitching exposure
    std::atomic<int32_t> transferFileType{0};   ///< file type of the running transfer
    std::atomic<int32_t> transferMapIndex{0};
    std::atomic<int32_t> transferDeviceType{0};
    std::string transferPath;
    std::string transferDesc;
    std::array<std::atomic<uint16_t>, 6> shockThresholds{}; ///< in parameter order
    std::atomic<int32_t> clockOffsetSec{0};
    std::atomic<int32_t> uploadFirst{0};
    std::atomic<int32_t> uploadLast{0};
    std::atomic<int32_t> uploadedFiles{0};
    /// The correction option a Cmd_SetCorrectOption asked for, and the one
    /// the gate saved for the hardware chain.
    std::atomic<int32_t> requestedCorrectOption{0};
    std::atomic<int32_t> savedCommandOption{0};
    /// The data and mask of Cmd_WriteCustomROM (allocated by the first one;
    /// the custom ROM flow releases them at every end).
    std::unique_ptr<std::array<uint8_t, 512>> customRomData;
    std::unique_ptr<std::array<uint8_t, 512>> customRomMask;

    // --- The running flow -------------------------------------------------------
    /// The command whose flow runs (0 none): set by the gate, cleared by the
    /// flows' ends and the disconnected state.
    std::atomic<int32_t> currentCommand{0};
    /// The panel's own procedure in progress (a reset, a pre-offset template).
    std::atomic<int32_t> backgroundCommand{0};

    // --- The acquisition ------------------------------------------------------------
    /// When a single, prep or stitching acquisition was last accepted.
    std::atomic<uint32_t> acqTick{0};
    /// The exposure delay of the current acquisition, in ms.
    std::atomic<uint32_t> exposureDelayMs{0};
    /// The last sign of image activity: a packet, a frame begin, an
    /// acquisition the panel accepted (its tick).
    std::atomic<uint32_t> lastImagePacketTick{platform::GetTickCount()};
    /// The preview binning of the product (2, 4 or 8).
    std::atomic<int32_t> previewDivisor{2};
    /// An abort of the running template generation is asked for.
    std::atomic<bool> calibAbortPending{false};
    /// The panel is busy with a procedure of its own (its busy push).
    std::atomic<bool> panelBusy{false};
    /// The steps the panel reported of the last ACQ2 and single exchanges,
    /// kAcqAck* (the answer decoding and the pushes set them, the start
    /// actions clear them).
    std::atomic<int32_t> acqAckStep{kAcqAckNone};
    std::atomic<int32_t> singleAcqAckStep{kAcqAckNone};
    /// The next image of a plain acquisition is to be marked as pending.
    std::atomic<bool> pendingImageMark{false};
    /// How long the image path lets a received image settle, in ms.
    std::atomic<int32_t> settleDelayMs{3000};
    /// When kAcqStopped (a dark capture's wait) was last entered.
    std::atomic<uint32_t> acqStoppedTick{0};
    /// A stop of the running sequence was asked for.
    std::atomic<bool> sequenceStop{false};

    // --- The connect and the reset ----------------------------------------------------
    /// The hardware offset and template bits the connect (or a reset's
    /// read-back) found.
    std::atomic<uint32_t> connectOptions{0};
    /// A reconnect of the same panel is under way.
    std::atomic<bool> reconnecting{false};
    /// A disconnect is expected (no link-loss report for it); a connect
    /// waits for Ready to end; a found-device report was accepted since the
    /// scan request; a connect succeeded and the link was not closed since;
    /// the image channel came back; the panel is in deep sleep.
    std::atomic<bool> disconnectExpected{true};
    std::atomic<bool> connectPendingReady{false};
    std::atomic<bool> deviceFound{false};
    std::atomic<bool> wasConnected{false};
    std::atomic<bool> channelRestored{false};
    std::atomic<bool> deepSleep{false};
    /// Storage of Cfg_ResetTimeout, in s (bound to its attribute, read
    /// through std::atomic_ref).
    alignas(4) int32_t resetTimeoutSec = 90;

    // --- Correction -----------------------------------------------------------------------
    /// A change of the panel's correction chain is under way.
    std::atomic<bool> hwCorrectionSwitching{false};

    // --- Exposure and power control ------------------------------------------------------
    /// The out-exposure function may be enabled, and an enable is pending
    /// (the command gate reads both); an out-exposure acquisition's end is
    /// being confirmed (the packet dispatch reads it).
    std::atomic<bool> outExpEnabled{true};
    std::atomic<bool> outExpPending{false};
    std::atomic<bool> outExpConfirming{false};
    /// The wake-up data of the panel's deep sleep answer (the answer
    /// decoding writes it and the wake-up reads it, both on Q2_FSM's thread).
    std::array<uint8_t, 6> deepSleepData{};

    // --- The detector state and the receive side's marks ------------------------------
    /// The detector state saved before the running task (the state change
    /// writes it; the resume state and the power-off flow read it).
    std::atomic<int32_t> savedDetectorState{ids::Enm_State_Unknown};
    /// When the panel last woke up; when its pre-offset run was last seen
    /// running (on entering Ready).
    std::atomic<uint32_t> sleepWakeTick{platform::GetTickCount()};
    std::atomic<uint32_t> preOffsetTick{0};
    /// The factory configuration was read since the connect.
    std::atomic<bool> factoryConfigRead{false};
    /// The free-sync exposure's line, state and line coefficient (valid or
    /// not), as the pushes and the answers report them.
    std::atomic<int32_t> freeSyncExposureLine{0};
    std::atomic<uint8_t> freeSyncExposureState{0}; ///< kFreeSyncExposure*, 0 before the first push
    std::atomic<double> lineCoefficient{0.0};
    /// The extra wait a busy panel asked for; the deadline of an exposure
    /// enable.
    std::atomic<int32_t> busyExtraWaitMs{0};
    std::atomic<int32_t> exposureEnableDeadline{0};
    /// An image is done (nothing sets it; its clears post kMsgImageDone).
    std::atomic<bool> imageDone{false};

    // --- The panel's configuration -------------------------------------------------------
    /// When the panel's self-initialisation after a configuration write
    /// began (its acknowledgement).
    std::atomic<uint32_t> selfInitStart{0};
    /// The offset base of the product's INI file (product 45), written into
    /// the factory configuration.
    std::atomic<int32_t> offsetBase{100};

    // --- File transfer and the stored images --------------------------------------------
    /// The transfer's state as the panel's pushes report it (kTransferState*),
    /// and the wait of its current step.
    std::atomic<int32_t> transferState{kTransferStateNone};
    std::atomic<int32_t> transferWaitMs{0};
    /// The panel's last transfer error (the answer decoding maps it) and
    /// when the firmware transfer last moved (the packet dispatch).
    std::atomic<int32_t> transferError{0};
    std::atomic<uint32_t> transferTick{platform::GetTickCount()};
    /// The last sign of life of a stored-image upload.
    std::atomic<uint32_t> lastUploadTick{platform::GetTickCount()};
    /// The task an upload stop request was sent for (its registration
    /// number, 0: none): the panel's stop confirmation ends that task only.
    /// The upload watchdog ends its task before the confirmation comes, and
    /// a task started from that end must not take the late confirmation for
    /// its own success.
    std::atomic<uint64_t> uploadStopTask{0};

    // --- The status queries -----------------------------------------------------------
    /// The level of the shock-log read in progress (the answer decoding
    /// files the log under it).
    std::atomic<uint8_t> shockLogLevel{0};

    // --- The detector's idle time ----------------------------------------------------
    /// When Q2_FSM last entered Ready (or the keep-alive last went out).
    std::atomic<uint32_t> readyTick{platform::GetTickCount()};
};

} // namespace q2
