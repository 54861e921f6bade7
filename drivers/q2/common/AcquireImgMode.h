// AcquireImgMode: the acquisition-mode strategy of a Q2 detector. The
// detector holds exactly one mode at a time (CQ2AcquireModeSlot); the mode
// decides what happens to each complete full raw frame (usually: build its
// FpdCaliFrameInfo and hand it to the calibration plug-in) and is told when
// a corrected frame has gone out. Each driver's modes reach the driver
// through an interface of its own.
//
// Ownership: made as an owned object and handed to the slot, which owns it
// from its installation until the next installation of another mode or the
// detector's destruction (a caller that reached it keeps it until it is
// done with it).
// Threads: OnImage on the image channel's machine thread, OnAcquireEnd on the
// calibration plug-in's thread, Enter and Leave on the thread that installs
// the mode; GetMode from any thread. No operation lets an exception out.
#pragma once

#include <cstdint>

#include "drivers/q2/common/Q2FrameTag.h"

namespace q2 {

class AcquireImgMode {
public:
    AcquireImgMode() = default;
    virtual ~AcquireImgMode() = default;
    AcquireImgMode(const AcquireImgMode&) = delete;
    AcquireImgMode& operator=(const AcquireImgMode&) = delete;

    /// Once, when the mode becomes current.
    virtual void Enter() = 0;
    /// Once, when it stops being current.
    virtual void Leave() = 0;
    /// One complete full raw frame: its number, pixel bytes (valid during the
    /// call only), their length, the frame kind (the packet's word, kQ2WordImage22 ...)
    /// and the frame's tag.
    virtual void OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                         Q2FrameTag tag) = 0;
    /// A corrected frame of this mode has been delivered.
    virtual void OnAcquireEnd() = 0;
    /// The mode id (Brisa: 1 normal, 2 free-sync, 3 sequence, 4 offset, 5
    /// gain, 6 defect, 10 to 12 dynamic templates, 14 grid).
    virtual int32_t GetMode() = 0;
};

} // namespace q2
