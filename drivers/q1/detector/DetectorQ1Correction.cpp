// CDetectorQ1's correction settings: the option bits and the calibration
// subset handed to the calibration plug-in from Ready, which the machine
// does not leave. The command gate has checked the request and posts
// nothing when it changes nothing. Run on Q1_FSM's thread.
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "fpd/IFpdCalibration.h"
#include "framework/attributes/Attr.h"
#include "platform/log/Log.h"

namespace q1 {

int32_t CDetectorQ1::ApplyCorrectOption()
{
    const auto option = static_cast<int32_t>(CurrentMessage().Data());
    int32_t result = 0;
    if (IFpdCalibration* calibration = Calibration()) {
        result = calibration->SetCorrectOption(option);
        calibration->AbortCalibration();
    }
    if (result != 0) {
        if (CLog* log = Log.Get()) log->warn("SetCorrectionOption failed, load template files not succeed");
        TaskFailed(result);
        return 1;
    }
    WriteAttrInt(ids::Cfg_DefaultCorrectOption, option);
    WriteAttrInt(ids::Attr_CurrentCorrectOption, option);
    TaskSucceeded();
    return 1;
}

int32_t CDetectorQ1::ApplyCaliSubset()
{
    IFpdCalibration* calibration = Calibration();
    CLog* log = Log.Get();
    const std::string subset = SubsetName();
    int32_t result = calibration != nullptr ? calibration->SetCaliSubset(subset.c_str()) : 0;
    if (result != 0) {
        if (log != nullptr) log->alarm("SwitchCaliSubSet failed");
        TaskFailed(result);
        return 1;
    }
    for (int32_t attrId : {ids::Cfg_DefaultSubset, ids::Attr_CurrentSubset})
        if (CAttr* attr = Attribute.GetAt(attrId)) attr->SetString(subset);
    if (calibration != nullptr) {
        result = calibration->SetCorrectOption(ReadAttrInt(ids::Attr_CurrentCorrectOption));
        calibration->AbortCalibration();
    }
    if (result != 0) {
        if (log != nullptr) log->warn("SwitchCaliSubSet failed, template files may lost in the target subset folder");
        TaskFailed(result);
        return 1;
    }
    TaskSucceeded();
    return 1;
}

} // namespace q1
