// CQ2CalibrationSetup: a Q2 driver's set-up of its calibration plug-in and
// the template generations it asks of it. The plug-in is initialised once
// per driver object, once the frame size is known; the gain, defect and
// grid generations answer the plug-in's code and mark the template valid.
//
// It reaches its driver through IQ2CalibrationHost, so any driver of Q2
// frames can own one.
// Ownership: the driver's, after the host it refers to.
// Threads: InitCalibrationObj on the thread that decodes the configuration
// (the once flag is atomic); the generations on the client's thread (the
// command gate's synchronous calls).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct FpdParam;
class CLog;
class IFpdCalibration;
class ICalibrationEventSink;

namespace q2 {

class IQ2CalibrationHost {
public:
    virtual ~IQ2CalibrationHost() = default;
    /// The plug-in, or null before it is loaded.
    virtual IFpdCalibration* CaliPlugin() = 0;
    /// Where the plug-in reports its events (the driver object).
    virtual ICalibrationEventSink* CaliSink() = 0;
    virtual CLog* CaliLog() = 0;
    /// The frame size, the log level and the validity states are attributes.
    virtual int32_t CaliAttrInt(int32_t attrId) = 0;
    virtual void CaliSetAttrInt(int32_t attrId, int32_t value) = 0;
    /// The configured subset (empty when it leads out of the work directory)
    /// and the work directory.
    virtual std::string CaliDefaultSubset() = 0;
    virtual std::string CaliWorkDir() = 0;
    /// The exchange's steps start afresh (a new gain template).
    virtual void CaliRestartSteps() = 0;
};

/// The kinds of the calibration plug-in's template files (its
/// Get*TemplateFile), as CalibrationTemplatePath takes them.
inline constexpr int32_t kSwOffsetTemplate = 0;
inline constexpr int32_t kSwGainTemplate = 1;
inline constexpr int32_t kSwDefectTemplate = 2;
inline constexpr int32_t kSwGridTemplate = 3;

/// The calibration plug-in's current template file of `kind` (kSw*Template):
/// its path, read within the plug-in's buffer up to the first zero; empty
/// without a plug-in, for another kind or when there is none.
std::string CalibrationTemplatePath(IFpdCalibration* calibration, int32_t kind);

/// Whether that file is there (a regular file; false for an empty path).
bool CalibrationTemplateExists(IFpdCalibration* calibration, int32_t kind);

/// The command that corrects a client's image with the defect template: four
/// parameters (width, height, the image as a data block, the free-sync
/// exposure line), the size the detector's (`width` x `height`) and the block
/// long enough for it, else 20; 6 without a plug-in; otherwise the plug-in's
/// code, the corrected image written back into the client's block.
int32_t ApplyDefectCorrectionParams(IFpdCalibration* calibration, FpdParam* params, int32_t count, int32_t width,
                                    int32_t height);

class CQ2CalibrationSetup {
public:
    explicit CQ2CalibrationSetup(IQ2CalibrationHost& host) : m_host(host) {}
    CQ2CalibrationSetup(const CQ2CalibrationSetup&) = delete;
    CQ2CalibrationSetup& operator=(const CQ2CalibrationSetup&) = delete;

    /// Initialises the plug-in with the frame size (Attr_Width, Attr_Height),
    /// the work directory, the default subset and the log level, once per
    /// object; true (also without a plug-in, which is not initialised then).
    bool InitCalibrationObj();
    /// The plug-in's gain, defect and grid generations: 0 (the gain and
    /// defect templates marked valid), the plug-in's code, or 6 without a
    /// plug-in.
    int32_t GenerateGainFile();
    int32_t DefectGeneration();
    int32_t GridGeneration();

private:
    IQ2CalibrationHost& m_host;
    std::atomic<bool> m_initDone{false};
};

} // namespace q2
