// ICorvoModeHost: what Corvo's acquisition modes ask of the driver: the log,
// attributes, the machine, the calibration plug-in with the count of the
// frames handed to it, the correction option, the Acq2 test, and the marks
// the frame record takes from the panel's reports.
//
// Ownership: answered by the detector object, which outlives every mode it
// makes. Threads: those of the mode's operations (CorvoModes.h); every
// operation may be called from the machine's thread and the calibration
// plug-in's.
#pragma once

#include <cstdint>

class CLog;
class IFpdCalibration;
struct FpdCaliFrameInfo;

namespace corvo {

/// The values a frame record takes from what the panel reported last, read
/// at the moment the frame is handed over.
struct CorvoFrameMarks {
    int32_t acqFrameInfo;  ///< the exposure delay, ms
    int32_t frameInfoWord; ///< of the last image taken
    int32_t freeSyncLine;  ///< the free-sync exposure line; negative: none reported
    uint8_t freeSyncState; ///< the free-sync exposure stage
};

class ICorvoModeHost {
public:
    virtual CLog* ModeLog() = 0;
    /// An attribute's value (0 for an id without attribute).
    virtual int32_t ReadAttrInt(int32_t attrId) = 0;
    /// Posts to the machine (dropped while it does not run).
    virtual void Post(uint32_t message) = 0;
    /// The calibration plug-in, or null before it is loaded.
    virtual IFpdCalibration* CalibrationPlugin() = 0;
    /// A frame with `info` goes to the plug-in (before its CorrectImage):
    /// counted in for its acquisition's end, or, `offsetRun`, recorded as
    /// the offset run's.
    virtual void CountInCorrection(const FpdCaliFrameInfo& info, bool offsetRun) = 0;
    /// The offset run's mode is left: its dark frames still in the plug-in
    /// are the plug-in's alone, dropped when back.
    virtual void EndOffsetRun() = 0;
    /// Applies a correction option; 0 when applied.
    virtual int32_t SetCorrectOption(int32_t option) = 0;
    /// Prepared capture Acq2 (`innerTrigger`: also the inner trigger of the
    /// products that capture so).
    virtual bool IsAcq2Mode(bool innerTrigger) = 0;
    /// The marks of the frame being handed over.
    virtual CorvoFrameMarks FrameMarks() = 0;

protected:
    ~ICorvoModeHost() = default;
};

} // namespace corvo
