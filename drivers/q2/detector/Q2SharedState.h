// Q2SharedState: the scalars that more than one part of the Q2 driver reads
// or writes - the command gate, the flows, the receive side and the
// acquisition modes. What only one flow uses lives in that flow.
//
// Ownership: one per detector object (CDetectorQ2::Shared), living as long
// as it. Threads: the client's (the gate writes a command's parameters
// before it posts the command's start event), the machines', the receive
// thread and the calibration plug-in's; every field is an atomic read and
// written relaxed, except the two texts and the custom ROM buffers, which
// the gate writes before the start event and the flow reads after it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock/TickClock.h"

namespace q2 {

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
    std::atomic<int32_t> requestedOption{0};
    std::atomic<int32_t> savedCommandOption{0};
    /// The data and mask of Cmd_WriteCustomROM (allocated by the first one;
    /// the custom ROM flow releases them at every end).
    std::unique_ptr<std::array<uint8_t, 512>> customRomData;
    std::unique_ptr<std::array<uint8_t, 512>> customRomMask;

    // --- The running flow -------------------------------------------------------
    /// The command whose flow runs (0 none): set by the gate, cleared by the
    /// flows' ends and the disconnected state.
    std::atomic<int32_t> flowCmd{0};
    /// The panel's own procedure in progress (a reset, a pre-offset template).
    std::atomic<int32_t> panelProcedure{0};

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
};

} // namespace q2
