// IQ2ModeHost: what Brisa's acquisition modes ask of the driver: attributes,
// the main machine, the calibration plug-in, the correction option, the
// panel's configuration as the offset and template runs read it, the running
// task's result and the stops of the dynamic template sequences.
//
// Ownership: answered by the detector object, which outlives every mode it
// makes. Threads: those of the mode's operations (AcquireImgMode.h).
#pragma once

#include <cstdint>

class CLog;
class IFpdCalibration;
struct FpdCaliFrameInfo;

namespace q2 {

class IQ2ModeHost {
public:
    virtual CLog* ModeLog() = 0;
    /// An attribute's value (0 for an id without attribute), and its change.
    virtual int32_t ReadAttrInt(int32_t attrId) = 0;
    virtual void WriteAttrInt(int32_t attrId, int32_t value) = 0;
    /// Posts to the main machine (dropped while it does not run), and its
    /// current state.
    virtual void Post(uint32_t message) = 0;
    virtual void PostWithData(uint32_t message, uint32_t data, uint32_t dataEx) = 0;
    virtual int32_t MachineState() = 0;
    /// The calibration plug-in, or null before it is loaded.
    virtual IFpdCalibration* CalibrationPlugin() = 0;
    /// The frame of `info` to the calibration plug-in's CorrectImage
    /// (nothing without one); the driver counts in the frames an
    /// acquisition's end waits for, and keeps back one whose acquisition has
    /// already given it up.
    virtual void HandToCalibration(const uint8_t* data, int32_t length, const FpdCaliFrameInfo& info) = 0;
    /// The offset run's mode is entered: the run is under way, an abort is
    /// its own until the run's last step begins. A host without offset runs
    /// has nothing to open.
    virtual void OpenOffsetRun() {}
    /// The offset run's mode is left: its dark frames still in the plug-in
    /// are the plug-in's alone, dropped when back.
    virtual void EndOffsetRun() = 0;
    /// The exposure delay of the current acquisition, in ms.
    virtual uint32_t ExposureDelayMs() = 0;
    /// The frame count that the running command asked for.
    virtual int32_t RequestedFrames() = 0;
    /// Applies a correction option; 0 when applied.
    virtual int32_t SetCorrectOption(int32_t option) = 0;
    /// The offset procedures of the panel as read.
    virtual bool IsAcq2Mode(bool allowInner) = 0;
    virtual bool UsesFreeSyncOffset(bool force) = 0;
    virtual bool UsesSoftOffset() = 0;
    /// The running task succeeds.
    virtual void SucceedTask() = 0;
    /// The stops of the dynamic template sequences.
    virtual void StopDynamicOffsetAcquire() = 0;
    virtual void StopAcquireForGain() = 0;
    virtual void StopAcquireForDefect() = 0;
    virtual void StopAcquireLightForDefect() = 0;

protected:
    ~IQ2ModeHost() = default;
};

} // namespace q2
