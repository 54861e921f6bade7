// Test-only control of a SimCalibration object: makes operations fail and
// shows what the driver handed over. Not part of the plug-in contract; only
// tests include this header.
//
// Reaching it: SimCalibration.so exports the C function SimCalibrationControl
// (looked up like SimConnectionControl, see SimConnectionControl.h). The
// control pointer is valid while its calibration object lives. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fpd/IFpdCalibration.h"

/// The arguments of Init.
struct SimCaliInit {
    bool called = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t width2 = 0;
    int32_t height2 = 0;
    std::string workDir;
    std::string subset;
    int32_t logLevel = 0;
};

/// One frame handed to CorrectImage.
struct SimCaliFrame {
    std::vector<uint8_t> bytes;
    FpdCaliFrameInfo info{};
};

class ISimCalibrationControl {
public:
    /// From now on the operation named `operation` (its IFpdCalibration
    /// name, e.g. "GainGeneration") returns `code`; 0 makes it succeed again.
    /// A failed CorrectImage still answers, with ok false; a failed
    /// generation step writes no template. False for a name that is not an
    /// operation with a result.
    virtual bool FailOperation(const std::string& operation, int32_t code) = 0;
    /// Every call of the driver so far, in order, as "Name(arg,arg)" with
    /// the integer and text arguments ("CorrectImage(8)": the byte count).
    virtual std::vector<std::string> Calls() const = 0;
    virtual SimCaliInit InitArgs() const = 0;
    /// The frames given to CorrectImage, in order.
    virtual std::vector<SimCaliFrame> Frames() const = 0;
    /// The folder the templates go to: the work directory and the current
    /// subset, with a trailing '/'.
    virtual std::string TemplateDir() const = 0;
    /// Runs `call` with the driver's sink on the plug-in's thread, after the
    /// frames queued before it, and waits for it up to `realTimeoutMs` ms of
    /// real time; false when there is no sink or it did not run in time.
    virtual bool RunOnCalibrationThread(std::function<void(ICalibrationEventSink&)> call,
                                        uint32_t realTimeoutMs) = 0;
    /// True once every frame queued so far has been answered, waiting up to
    /// `realTimeoutMs` ms of real time.
    virtual bool WaitDelivered(uint32_t realTimeoutMs) = 0;

protected:
    ~ISimCalibrationControl() = default;
};

extern "C" {
/// The control of `calibration` when it is a live SimCalibration object of
/// this library, else null; with null, the control of the newest live one.
typedef ISimCalibrationControl* (*SimCalibrationControlFn)(IFpdCalibration* calibration);
}

/// Name of the test-only control export of SimCalibration.so.
constexpr const char* kSimCalibrationControlExport = "SimCalibrationControl";
