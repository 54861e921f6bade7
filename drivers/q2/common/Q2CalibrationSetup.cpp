/*
 * Connects a driver to its calibration plug-in: finds template files, initialises the plug-in
 * once, has a client's image corrected and starts template generations. The free functions take
 * the plug-in as an argument, while the class asks its host for it on each call, so each path
 * checks for null itself. A generation returns the plug-in's own code on failure and changes
 * driver state only after success.
 */
#include "drivers/q2/common/Q2CalibrationSetup.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdCommand.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "platform/log/Log.h"

namespace q2 {

std::string CalibrationTemplatePath(IFpdCalibration* calibration, int32_t kind)
{
    if (calibration == nullptr) return {};
    // The plug-in writes into a zeroed buffer; the text is read up to its
    // zero or the buffer's end, never past it.
    std::array<char, kFpdCaliPathSize> path{};
    switch (kind) {
    case kSwOffsetTemplate: calibration->GetOffsetTemplateFile(path.data()); break;
    case kSwGainTemplate: calibration->GetGainTemplateFile(path.data()); break;
    case kSwDefectTemplate: calibration->GetDefectTemplateFile(path.data()); break;
    case kSwGridTemplate: calibration->GetGridTemplateFile(path.data()); break;
    default: return {};
    }
    const auto end = std::find(path.begin(), path.end(), '\0');
    return std::string(path.begin(), end);
}

bool CalibrationTemplateExists(IFpdCalibration* calibration, int32_t kind)
{
    const std::string path = CalibrationTemplatePath(calibration, kind);
    if (path.empty()) return false;
    // With an error code the check does not throw for a file system error; a path that cannot be
    // examined counts as not there.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool CQ2CalibrationSetup::InitCalibrationObj()
{
    // A cheap early exit for later calls; the exchange further down is what decides between two
    // callers.
    if (m_initDone.load()) return true;
    IFpdCalibration* calibration = m_host.CaliPlugin();
    // Returns with the flag still clear, so a later call can initialise the plug-in once it is
    // loaded.
    if (calibration == nullptr) return true;
    const std::string subsetText = m_host.CaliDefaultSubset();
    const int32_t width = m_host.CaliAttrInt(ids::Attr_Width);
    const int32_t height = m_host.CaliAttrInt(ids::Attr_Height);
    // Once per object: the flag is taken before the call, so that two
    // callers cannot both initialise. The result is not examined.
    if (m_initDone.exchange(true)) return true;
    const std::string workDir = m_host.CaliWorkDir();
    // Both text pointers refer to locals of this method and are valid only until it returns.
    calibration->Init(m_host.CaliSink(), width, height, width, height, workDir.c_str(), subsetText.c_str(),
                      m_host.CaliAttrInt(ids::Cfg_LogLevel));
    return true;
}

int32_t ApplyDefectCorrectionParams(IFpdCalibration* calibration, FpdParam* params, int32_t count, int32_t width,
                                    int32_t height)
{
    // The order matters: count and the null check come first, because params[2] may be read only
    // when four parameters are there.
    if (count != 4 || params == nullptr || params[2].kind != FpdParamKind_Block || params[2].block == nullptr)
        return fpd::kInvalidParamValue;
    // Positive sizes equal to the detector's are required before the multiplication, since a
    // negative one would become a huge size_t.
    if (params[0].value.intValue != width || params[1].value.intValue != height || width <= 0 || height <= 0)
        return fpd::kInvalidParamValue;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const int32_t blockLength = params[2].blockLength;
    // The length is in bytes at two per pixel, so a 1024 x 1024 image needs at least 2097152. The
    // sign is tested first because a negative length would pass as a huge value after the cast.
    if (blockLength < 0 || static_cast<size_t>(blockLength) < pixels * sizeof(uint16_t)) return fpd::kInvalidParamValue;
    // Checked last, so a malformed request is answered as an invalid parameter even while no
    // plug-in is loaded.
    if (calibration == nullptr) return fpd::kNotInitialized;
    // The client's block may sit at any address: the plug-in works on an
    // aligned copy, which goes back into the block.
    void* const block = params[2].block;
    std::vector<uint16_t> image(pixels);
    std::memcpy(image.data(), block, pixels * sizeof(uint16_t));
    const int32_t result = calibration->ApplyDefectCorrection(image.data(), params[3].value.intValue);
    // Copied back whatever the result, so after a plug-in error the block holds what the plug-in
    // left in the copy. Bytes beyond the image's pixels stay untouched.
    std::memcpy(block, image.data(), pixels * sizeof(uint16_t));
    return result;
}

int32_t CQ2CalibrationSetup::GenerateGainFile()
{
    IFpdCalibration* calibration = m_host.CaliPlugin();
    if (calibration == nullptr) return fpd::kNotInitialized;
    CLog* log = m_host.CaliLog();
    if (log != nullptr) log->info("CDetectorQ2::Generate Gain File");
    const int32_t r = calibration->GainGeneration();
    if (r != fpd::kOk) {
        if (log != nullptr) log->alarm("CDetectorQ2::create gain file failed errorCode:%d!", r);
        return r;
    }
    // Reached only after success: a failed generation leaves the exchange's steps and the validity
    // state as they were. The steps restart before the template is marked valid.
    m_host.CaliRestartSteps();
    m_host.CaliSetAttrInt(ids::Attr_GainValidityState, 1);
    if (log != nullptr) log->debug("CDetectorQ2::create gain file.");
    return fpd::kOk;
}

int32_t CQ2CalibrationSetup::DefectGeneration()
{
    IFpdCalibration* calibration = m_host.CaliPlugin();
    if (calibration == nullptr) return fpd::kNotInitialized;
    CLog* log = m_host.CaliLog();
    const int32_t r = calibration->DefectGeneration();
    if (r != fpd::kOk) {
        if (log != nullptr) log->alarm("CDetectorQ2::DefectGeneration errorCode:%d", r);
        return r;
    }
    if (log != nullptr) log->debug("CDetectorQ2::create defect file.");
    // Unlike a new gain template, a new defect template does not restart the exchange's steps.
    m_host.CaliSetAttrInt(ids::Attr_DefectValidityState, 1);
    return fpd::kOk;
}

int32_t CQ2CalibrationSetup::GridGeneration()
{
    IFpdCalibration* calibration = m_host.CaliPlugin();
    if (calibration == nullptr) return fpd::kNotInitialized;
    CLog* log = m_host.CaliLog();
    const int32_t r = calibration->GridGeneration();
    if (r != fpd::kOk) {
        // The plug-in's code is the command's result, as for the gain and
        // defect templates; the run itself goes on.
        if (log != nullptr) log->alarm("CDetectorQ2::GridGeneration errorCode:%d", r);
        return r;
    }
    // Success is only logged here: no validity attribute is set for the grid template, so the
    // return value is what tells the caller.
    if (log != nullptr) log->debug("CDetectorQ2::create grid file.");
    return fpd::kOk;
}

} // namespace q2
