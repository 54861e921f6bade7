// AcquireImgMode: the acquisition-mode strategy of the Q2 detector. The
// detector holds exactly one mode at a time; the mode decides what happens
// to each complete full raw frame (usually: build its FpdCaliFrameInfo and
// hand it to the calibration plug-in) and is told when a corrected frame has
// gone out.
//
// Ownership: heap-allocated, owned by the detector from its installation
// until the next installation of another mode or the detector's destruction.
// A mode holds its detector and nothing else of its own.
// Threads: OnImage on the image channel's machine thread, OnAcquireEnd on the
// calibration plug-in's thread, Enter and Leave on the thread that installs
// the mode; GetMode from any thread. No operation lets an exception out.
#pragma once

#include <cstdint>

#include "drivers/q2/modes/Q2FrameTag.h"
#include "fpd/FpdCaliFrameInfo.h"

class CDetectorQ2;

class AcquireImgMode {
public:
    explicit AcquireImgMode(CDetectorQ2* detector) : m_detector(detector) {}
    virtual ~AcquireImgMode() = default;
    AcquireImgMode(const AcquireImgMode&) = delete;
    AcquireImgMode& operator=(const AcquireImgMode&) = delete;

    /// Once, when the mode becomes current.
    virtual void Enter() = 0;
    /// Once, when it stops being current.
    virtual void Leave() = 0;
    /// One complete full raw frame: its number, pixel bytes (valid during the
    /// call only), their length, the frame kind (the packet kind, 0xAB22 ...)
    /// and the frame's tag.
    virtual void OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                         Q2FrameTag tag) = 0;
    /// A corrected frame of this mode has been delivered.
    virtual void OnAcquireEnd() = 0;
    /// The mode id (1 normal, 2 free-sync, 3 sequence, 4 offset, 5 gain,
    /// 6 defect, 10 to 12 dynamic templates, 14 grid).
    virtual int32_t GetMode() = 0;

protected:
    /// The record every non-dynamic mode starts from: zeros, then the frame
    /// number, kind, the detector's exposure delay, exposure line 0xFFFF and
    /// the tag's image id.
    FpdCaliFrameInfo StandardRecord(uint16_t frameNumber, int32_t frameKind, const Q2FrameTag& tag) const;
    /// Hands the frame to the calibration plug-in's CorrectImage.
    void Forward(const uint8_t* data, int32_t length, const FpdCaliFrameInfo& info) const;

    CDetectorQ2* const m_detector;
};
