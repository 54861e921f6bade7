// The conditions and results that the Q2 command gate asks of other parts of
// the driver: the image composer, the acquisition modes, the configuration
// checks, the out-exposure and sleep flows, the calibration template flows
// and the host's resources. One function each, bound by CDetectorQ2's
// constructor (to the part that answers it once that part exists) and
// replaceable by tests.
//
// Ownership: members of the detector object; set before its threads start
// (construction, or a test before it invokes) and only called afterwards.
// Threads: called on the thread that runs the gate (the client's), under the
// detector's command lock, except resetComposer, which the task results and
// the loss of the link call on Q2_FSM's thread. None may fire client events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace q2 {

class AcquireImgMode;

struct Q2GateHooks {
    /// The image composer holds no frame under construction.
    std::function<bool()> composerIdle;
    /// Empties the image composer.
    std::function<void()> resetComposer;
    /// A new template acquisition mode of kind 4 (offset), 5 (gain), 6
    /// (defect) or 14 (grid); null when there is none.
    std::function<std::unique_ptr<AcquireImgMode>(int32_t kind)> makeTemplateMode;
    /// The configuration conflict checks of a user-ROM and a factory-ROM
    /// write: 0 when the settings to be written may go, else the code.
    std::function<int32_t()> userRomConflict;
    std::function<int32_t()> factoryRomConflict;
    /// The factory ROM has been read since the factory access began.
    std::function<bool()> factoryRomRead;
    /// The Wi-Fi settings to be written pass their channel check.
    std::function<bool()> wifiSettingsValid;
    /// The panel is in deep sleep.
    std::function<bool()> deepSleep;
    /// The calibration template flows' operations and their result codes:
    /// select the current image of a gain point or of the defect flow, select
    /// an image for a dynamic template, generate a template.
    std::function<int32_t(int32_t point, int32_t image)> selectGainImage;
    std::function<int32_t(int32_t image)> selectDefectImage;
    std::function<int32_t(int32_t index)> selectImageForCreate;
    std::function<int32_t()> gainGeneration;
    std::function<int32_t()> defectGeneration;
    std::function<int32_t()> gridGeneration;
    /// Free disk space of the work directory's volume and free memory, in
    /// MiB (false: the disk space could not be read).
    std::function<bool(uint32_t& megabytes)> freeDiskMB;
    std::function<uint64_t()> freeMemoryMB;
};

} // namespace q2
