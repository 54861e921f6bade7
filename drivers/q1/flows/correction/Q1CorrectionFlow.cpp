// The correction flow's actions and the gate's option check
// (Q1CorrectionFlow.h).
#include "drivers/q1/flows/correction/Q1CorrectionFlow.h"

#include <utility>

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "platform/log/Log.h"

namespace q1 {

namespace q1_correction_flow {

// Enm_CorrectOption bits.
constexpr int32_t kHwPostOffset = 0x2;
// The software steps all lie at 0x10000 and above, which ValidateCorrectOption uses to recognise
// an option made of lower bits only. Options are sums of these bits: pre-offset with gain is
// 0x50000, with defect as well 0x150000.
constexpr int32_t kSwPreOffset = 0x10000;
constexpr int32_t kSwPostOffset = 0x20000;
constexpr int32_t kSwGain = 0x40000;
constexpr int32_t kSwDefect = 0x100000;
constexpr int32_t kSwGhost = 0x200000;

} // namespace q1_correction_flow

// Takes the option from the message and hands it to the plug-in; without a plug-in the result
// stays 0 and the option is only stored. The attributes are written after a success and before the
// task ends, so a client that sees the end reads the new option, and a failure keeps the old one.
int32_t CQ1CorrectionFlow::ApplyCorrectOption()
{
    const auto option = static_cast<int32_t>(CurrentMessage().Data());
    int32_t result = 0;
    if (IFpdCalibration* calibration = Calibration()) {
        result = calibration->SetCorrectOption(option);
        calibration->AbortCalibration();
    }
    if (result != 0) {
        if (CLog* log = Log()) log->warn("SetCorrectionOption failed, load template files not succeed");
        FailTask(result);
        return 1;
    }
    WriteAttrInt(ids::Cfg_DefaultCorrectOption, option);
    WriteAttrInt(ids::Attr_CurrentCorrectOption, option);
    SucceedTask();
    return 1;
}

// Works in two steps, the subset first and then the current option again, so that the option takes
// effect with the new subset's template files. Either step can fail the task with the plug-in's
// code.
int32_t CQ1CorrectionFlow::ApplyCaliSubset()
{
    IFpdCalibration* calibration = Calibration();
    CLog* log = Log();
    // One copy serves the plug-in and both attributes, so they agree even if the gate stores
    // another name meanwhile.
    const std::string subset = SubsetName();
    int32_t result = calibration != nullptr ? calibration->SetCaliSubset(subset.c_str()) : 0;
    if (result != 0) {
        if (log != nullptr) log->alarm("SwitchCaliSubSet failed");
        FailTask(result);
        return 1;
    }
    for (int32_t attrId : {ids::Cfg_DefaultSubset, ids::Attr_CurrentSubset}) WriteAttrText(attrId, subset);
    if (calibration != nullptr) {
        result = calibration->SetCorrectOption(ReadAttrInt(ids::Attr_CurrentCorrectOption));
        calibration->AbortCalibration();
    }
    if (result != 0) {
        if (log != nullptr) log->warn("SwitchCaliSubSet failed, template files may lost in the target subset folder");
        FailTask(result);
        return 1;
    }
    SucceedTask();
    return 1;
}

int32_t CQ1CorrectionFlow::ValidateCorrectOption(int32_t option)
{
    using namespace q1_correction_flow;
    const auto refuse = [&](const char* text) {
        if (CLog* log = Log()) log->warn("%s", text);
        return fpd::kInvalidParamValue;
    };
    // 0 means no correction and is allowed. A negative value is refused here too, and 0x10002
    // passes this line but fails the mask further down.
    if (option < kSwPreOffset && option != 0)
        return refuse("Validate correction option failed, hardware correction is not supported.");
    if (ReadAttrInt(ids::Attr_UROM_PrepCapMode) == ids::Enm_PrepCapMode_Acq2 &&
        (option & (kSwPostOffset | kHwPostOffset)) != 0)
        return refuse("Validate correction option failed, can not select post-offset while PrepCapMode is not ClearAcq.");
    if ((option & ~(kSwPreOffset | kSwPostOffset | kSwGain | kSwDefect | kSwGhost)) != 0)
        return refuse("Validate correction option failed, some step is not supported.");
    if ((option & kSwPreOffset) != 0 && (option & kSwPostOffset) != 0)
        return refuse("Validate correction option failed, can not select both pre-offset and post-offset.");
    const bool gain = (option & kSwGain) != 0;
    const bool defect = (option & kSwDefect) != 0;
    const bool offset = (option & (kSwPreOffset | kSwPostOffset)) != 0;
    // Defect needs gain, and gain needs one of the offsets: 0x50000 and 0x150000 pass, while
    // 0x40000 and 0x110000 are refused. An offset or ghost alone depends on nothing.
    if ((!gain && !defect) || (gain && offset)) return fpd::kOk;
    return refuse("Validate correction option failed, correction step dependency is invalid.");
}

// Must be called before the subset task is posted, because ApplyCaliSubset reads the name when it
// runs.
void CQ1CorrectionFlow::SetSubsetName(std::string name)
{
    std::lock_guard<std::mutex> lock(m_subsetLock);
    m_subsetName = std::move(name);
}

std::string CQ1CorrectionFlow::SubsetName()
{
    // The copy is made under the lock, so the caller can use it without holding anything.
    std::lock_guard<std::mutex> lock(m_subsetLock);
    return m_subsetName;
}

} // namespace q1
