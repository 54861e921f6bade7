// Test-only control of a SimCalibration object: makes operations fail,
// scripts frame outcomes and calls into the driver, and shows what the
// driver handed over. Not part of the plug-in contract; only
// tests include this header.
//
// Reaching it: SimCalibration.so exports the C function SimCalibrationControl
// (looked up like SimConnectionControl, see SimConnectionControl.h). The
// control pointer is valid while its calibration object lives. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fpd/FpdAttrValue.h"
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

/// How many frames Frames() keeps, the first ones, until the test sets
/// another limit (SetFrameRecordLimit).
inline constexpr size_t kSimCaliFrameRecordLimit = 16;

/// The scripted outcome of one frame (ScriptFrame).
struct SimCaliFrameScript {
    /// The CorrectImage call it applies to, counted from 0 since the object was made.
    int32_t frameIndex = 0;
    /// The ok flag of CorrectFinished (a failed CorrectImage answers false anyway).
    bool ok = true;
    /// The record's correction flag; -1: the last SetCorrectOption that succeeded.
    int64_t correctFlag = -1;
    /// The record's average and centre values; -1: taken from the frame.
    int32_t averageValue = -1;
    int32_t centreValue = -1;
};

/// A call into the driver's sink that the plug-in makes after a frame (ScriptRequest).
struct SimCaliRequest {
    enum class Kind : int32_t {
        DarkImage = 0, ///< ICalibrationEventSink::RequestDarkImage(value, type)
        AttrWrite = 1, ///< ICalibrationEventSink::RequestAttrWrite(attrId, &attrValue)
    };
    Kind kind = Kind::DarkImage;
    /// Made right after the CorrectFinished of this frame, counted from 1
    /// since the object was made, on the plug-in's thread.
    int32_t afterFrame = 1;
    int32_t value = 0;
    int32_t type = 0;
    int32_t attrId = 0;
    FpdAttrValue attrValue{};
};

/// An offset generation as the plug-in drives it (ScriptOffsetRun, and the
/// plain run of kSimCaliPlainOffsetFrames when no test scripted one). When
/// the driver calls PrepareOffsetGeneration (and it succeeds), the plug-in writes
/// Attr_OffsetValidFrames 0 and Attr_OffsetTotalFrames `totalFrames`, then
/// asks for the first dark frame; each frame handed to CorrectImage after
/// that adds one to Attr_OffsetValidFrames, and while fewer than
/// `totalFrames` came it asks for the next one after that frame's
/// CorrectFinished. The counts are written on the driver's calling thread,
/// before the call returns, as a plug-in counts a frame before it queues
/// it; the requests are made on the plug-in's thread.
struct SimCaliOffsetRun {
    int32_t totalFrames = 1;
    /// RequestDarkImage's type of the first, second, ... request; the last
    /// one repeats. Empty: fpd::kDarkForPreOffset.
    std::vector<int32_t> types;
    /// RequestDarkImage's value.
    int32_t value = 0;
    /// False: the plug-in only counts the frames, and the driver takes its
    /// dark frames by itself (no RequestDarkImage).
    bool requestsFrames = true;
};

/// The offset generation the plug-in drives when no test scripted one: this
/// many dark frames, each asked for with fpd::kDarkForPreOffset and the value
/// 0, the first when PrepareOffsetGeneration returns. A driver that refuses a
/// request (answers false) takes its dark frames by itself: the plug-in asks
/// it for no more in that run and only counts them.
inline constexpr int32_t kSimCaliPlainOffsetFrames = 2;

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

    /// Replaces the outcome of one frame. By default a frame comes back with
    /// ok true (false when CorrectImage was told to fail), the correction
    /// flag of the last SetCorrectOption that succeeded, the average of its
    /// pixels and its centre value: the pixel at row height / 2, column
    /// width / 2 for a frame of the size given to Init, else the middle
    /// pixel of the buffer (pixel count / 2).
    virtual void ScriptFrame(const SimCaliFrameScript& script) = 0;
    /// Queues a call into the driver's sink after a frame.
    virtual void ScriptRequest(const SimCaliRequest& request) = 0;
    /// What the scripted calls returned, in the order they were made.
    virtual std::vector<bool> RequestResults() const = 0;
    /// Frames() keeps at most the first `limit` frames (0: none;
    /// kSimCaliFrameRecordLimit at creation, so that a long stream of
    /// full-size images is not held whole). The frames are corrected and
    /// answered all the same, and FrameCount() counts them all.
    virtual void SetFrameRecordLimit(size_t limit) = 0;
    /// CorrectImage calls since the object was made.
    virtual int32_t FrameCount() const = 0;
    /// Drives the next offset generation as `run` says (replacing a run
    /// scripted before) instead of the plain run; it ends with its last frame,
    /// OffsetGeneration or AbortCalibration, and a request it had queued is
    /// not made once it has ended.
    virtual void ScriptOffsetRun(const SimCaliOffsetRun& run) = 0;
    /// Makes up to `count` frame buffers of the Init size ready (their
    /// memory touched; at most 4 are kept), so that the first corrections
    /// of a stream of frames do not allocate them.
    virtual void ReadyFrameBuffers(size_t count) = 0;
    /// A plug-in that falls behind: while held, CorrectImage keeps the
    /// driver's calling thread waiting before it takes the frame, until the
    /// hold is released (or the object goes; at most a minute of real time
    /// a call).
    virtual void HoldCorrections(bool hold) = 0;
    /// As HoldCorrections(true), but taking effect at the CorrectImage call
    /// `frameIndex` (counted from 0 since the object was made): the frames
    /// before it go through, that one waits until the hold is released.
    virtual void HoldCorrectionsFrom(int32_t frameIndex) = 0;
    /// A plug-in that takes its frames at once and answers late (or never):
    /// from the CorrectImage call `frameIndex` on (counted from 0 since the
    /// object was made) CorrectImage returns as always, but the plug-in's
    /// thread waits before it answers that frame, and so every frame behind
    /// it, until the hold is released with HoldCorrections(false) (or the
    /// object goes; at most a minute of real time).
    virtual void HoldAnswersFrom(int32_t frameIndex) = 0;
    /// A plug-in whose offset template takes its time: while held,
    /// OffsetGeneration keeps the driver's calling thread waiting before it
    /// makes the template, until the hold is released (or the object goes;
    /// at most a minute of real time). Counted in HeldCorrections meanwhile.
    virtual void HoldOffsetGeneration(bool hold) = 0;
    /// Calls of CorrectImage waiting in a hold now, and answers waiting in
    /// one (HoldAnswersFrom), and an OffsetGeneration waiting in one.
    virtual int32_t HeldCorrections() const = 0;
    /// Where the CPU time of the corrections went so far: the plug-in's own
    /// work (the CorrectImage calls on the driver's thread, and the plug-in's
    /// thread outside the driver's sink), and the driver's, in the sink
    /// calls the plug-in's thread makes after each frame (CorrectFinished and
    /// the requests that follow it). Thread CPU seconds.
    virtual double PlugInCpuSeconds() const = 0;
    virtual double SinkCpuSeconds() const = 0;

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
