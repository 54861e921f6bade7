#include "drivers/q2/common/Q2CorrectionNeeds.h"

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

/// The panel's (hardware) half of an option; the software half is above it.
constexpr int32_t kPanelHalf = 0xFFFF;

constexpr int32_t kHwOffset = ids::Enm_CorrectOp_HW_PreOffset | ids::Enm_CorrectOp_HW_PostOffset;
constexpr int32_t kOffsetGroup =
    kHwOffset | ids::Enm_CorrectOp_SW_PreOffset | ids::Enm_CorrectOp_SW_PostOffset;

bool Has(int32_t option, int32_t bits) { return (option & bits) != 0; }

} // namespace

std::optional<int32_t> CorrectionNeeds(const CorrectionChange& change)
{
    const int32_t r = change.wanted;
    const int32_t current = change.current;
    const bool currentHwOffset = Has(current, kHwOffset);
    int32_t needs = 0;
    if ((r & kOffsetGroup) != (current & kOffsetGroup)) {
        switch (r & kOffsetGroup) {
        case 0:
        case ids::Enm_CorrectOp_SW_PostOffset:
            if (currentHwOffset) needs |= kNeedPanelSwitch;
            break;
        case ids::Enm_CorrectOp_HW_PreOffset:
        case ids::Enm_CorrectOp_HW_PostOffset: needs |= kNeedPanelSwitch; break;
        case ids::Enm_CorrectOp_SW_PreOffset:
            if (currentHwOffset) needs |= kNeedPanelSwitch;
            if (!change.prepAcq2 && !change.templateExists(kSwOffsetTemplate)) needs |= kNeedSwTemplate;
            break;
        default: return std::nullopt;
        }
    }
    // Gain and defect alike: both bits of a group at once are refused.
    auto group = [&](int32_t hwBit, int32_t swBit, int32_t kind) {
        const int32_t wanted = r & (hwBit | swBit);
        if (wanted == (current & (hwBit | swBit))) return true;
        if (wanted == (hwBit | swBit)) return false;
        if (wanted == hwBit) {
            needs |= kNeedPanelSwitch;
        } else {
            if (Has(current, hwBit)) needs |= kNeedPanelSwitch;
            if (wanted == swBit && !change.templateExists(kind)) needs |= kNeedSwTemplate;
        }
        return true;
    };
    if (!group(ids::Enm_CorrectOp_HW_Gain, ids::Enm_CorrectOp_SW_Gain, kSwGainTemplate) ||
        !group(ids::Enm_CorrectOp_HW_Defect, ids::Enm_CorrectOp_SW_Defect, kSwDefectTemplate))
        return std::nullopt;
    return needs;
}

int32_t ApplySwitchedOption(CLog* log, IFpdCalibration* calibration, int32_t requested,
                            const SetCurrentOption& setCurrent)
{
    if (log != nullptr) log->debug("CDetectorQ2::Set CorrectionOption:0x%x", requested);
    setCurrent(requested);
    return calibration != nullptr ? calibration->SetCorrectOption(requested) : fpd::kOk;
}

void KeepPanelHalf(IFpdCalibration* calibration, int32_t requested, const SetCurrentOption& setCurrent)
{
    setCurrent(requested & kPanelHalf);
    if (calibration != nullptr) calibration->SetCorrectOption(0);
}

} // namespace q2
