/*
 * Decides whether a new correction option can be taken, and whether the panel or the plug-in alone
 * carries it out. ChangeCorrectOption checks the request, adjusts it, and passes the result to
 * CorrectionNeeds, whose needs word the host may extend. A missing template ends the change; a
 * panel switch hands it to the host; otherwise the plug-in is set and the attribute written.
 * ApplySwitchedOption and KeepPanelHalf serve the time after a panel switch, when the option is
 * taken whole or cut to the panel's part.
 */
#include "drivers/q2/common/Q2CorrectionNeeds.h"

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "platform/log/Log.h"

namespace q2 {

using namespace q2corr;

namespace {

bool Has(int32_t option, int32_t bits) { return (option & bits) != 0; }

} // namespace

std::optional<int32_t> CorrectionNeeds(const CorrectionChange& change)
{
    const int32_t r = change.wanted;
    const int32_t current = change.current;
    const bool currentHwOffset = Has(current, kHwOffsetBits);
    int32_t needs = 0;
    // A group that stays as it is needs nothing and is not checked either.
    if ((r & kOffsetGroup) != (current & kOffsetGroup)) {
        switch (r & kOffsetGroup) {
        case 0:
        case ids::Enm_CorrectOp_SW_PostOffset:
            // Dropping the panel's offset is a change on the panel too, even when the plug-in
            // takes over.
            if (currentHwOffset) needs |= kNeedPanelSwitch;
            break;
        case ids::Enm_CorrectOp_HW_PreOffset:
        case ids::Enm_CorrectOp_HW_PostOffset: needs |= kNeedPanelSwitch; break;
        case ids::Enm_CorrectOp_SW_PreOffset:
            if (currentHwOffset) needs |= kNeedPanelSwitch;
            if (!change.prepAcq2 && !change.templateExists(kSwOffsetTemplate)) needs |= kNeedSwTemplate;
            break;
        // Two or more offset bits at once match no case.
        default: return std::nullopt;
        }
    }
    // Gain and defect alike: both bits of a group at once are refused.
    auto group = [&](int32_t hwBit, int32_t swBit, int32_t kind) {
        const int32_t wanted = r & (hwBit | swBit);
        if (wanted == (current & (hwBit | swBit))) return true;
        // Comes after the comparison with the current option, so both bits are refused only when
        // the group changes.
        if (wanted == (hwBit | swBit)) return false;
        if (wanted == hwBit) {
            needs |= kNeedPanelSwitch;
        } else {
            // Here the group goes to the plug-in or off. Gain from 0x4 to 0x40000 needs the panel
            // to switch (0x1) and, without a template file, also 0xE, giving 0xF.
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

uint32_t PanelSwitchMessage(int32_t requested, int32_t current, const PanelSwitchMessages& messages)
{
    // Only the first differing group is reported, even if several differ: 0x5 against 0x1 leaves
    // 0x4 and gives the gain message, 0x5 against 0 gives the offset message.
    const int32_t differs = requested ^ current;
    if (Has(differs, kOffsetGroup)) return messages.offset;
    if (Has(differs, kGainGroup)) return messages.gain;
    if (Has(differs, kDefectGroup)) return messages.defect;
    return 0;
}

int32_t HwOffsetTypeOf(int32_t option)
{
    // The pre-offset wins if both panel bits are set.
    return Has(option, ids::Enm_CorrectOp_HW_PreOffset)    ? ids::Enm_OffsetType_Pre
           : Has(option, ids::Enm_CorrectOp_HW_PostOffset) ? ids::Enm_OffsetType_Post
                                                           : ids::Enm_OffsetType_Null;
}

int32_t ChangeCorrectOption(IQ2CorrectOptionHost& host, int32_t option)
{
    CLog* log = host.OptionLog();
    const int32_t current = host.ReadInt(ids::Attr_CurrentCorrectOption);
    if (log != nullptr) log->debug("CDetectorQ2::Current CorrectionOption:0x%x", current);
    // Without the command channel the option stays as it is.
    if (host.ReadInt(ids::Attr_ConnState_CmdCh) == 0) return fpd::kOk;

    // Every end without a switch tells the tasks waiting for it.
    auto refuse = [&host](int32_t code) {
        host.PostChangeEnded();
        return code;
    };
    if (const int32_t valid = host.ValidateOption(option); valid != fpd::kOk) return refuse(valid);
    // The panel's gain needs its offset, its defect correction its gain.
    int32_t r = option;
    // Tested on the option as requested, before any bit is moved: 0x4 alone, the panel's gain
    // without an offset, is refused.
    if (Has(r, ids::Enm_CorrectOp_HW_Gain) && !Has(r, kHwOffsetBits)) return refuse(fpd::kInvalidParamValue);
    if (Has(r, ids::Enm_CorrectOp_HW_Defect) && !Has(r, ids::Enm_CorrectOp_HW_Gain))
        return refuse(fpd::kInvalidParamValue);
    // Gain and defect follow the offset between panel and plug-in.
    auto move = [&r](int32_t from, int32_t to) {
        if (Has(r, from)) r = (r & ~from) | to;
    };
    if (Has(r, kHwOffsetBits)) {
        // Only a change from the plug-in's offset to the panel's moves the bits, for instance
        // software gain 0x40000 to 0x4. With no software offset in force, software gain or defect
        // beside a panel offset is a contradiction and is refused.
        if (Has(current, kSwOffsetBits)) {
            move(ids::Enm_CorrectOp_SW_Gain, ids::Enm_CorrectOp_HW_Gain);
            move(ids::Enm_CorrectOp_SW_Defect, ids::Enm_CorrectOp_HW_Defect);
        } else if (Has(r, ids::Enm_CorrectOp_SW_Gain | ids::Enm_CorrectOp_SW_Defect)) {
            return refuse(fpd::kInvalidParamValue);
        }
    } else if (Has(r, kSwOffsetBits) && host.FollowsToSoftware()) {
        if (Has(current, kHwOffsetBits)) {
            move(ids::Enm_CorrectOp_HW_Gain, ids::Enm_CorrectOp_SW_Gain);
            move(ids::Enm_CorrectOp_HW_Defect, ids::Enm_CorrectOp_SW_Defect);
        } else if (Has(r, ids::Enm_CorrectOp_HW_Gain | ids::Enm_CorrectOp_HW_Defect)) {
            return refuse(fpd::kInvalidParamValue);
        }
    }
    // Stored before the needs are weighed, so MoreNeeds and SwitchPanel run with the adjusted
    // option already in place.
    host.StoreRequested(r);

    // What the change needs: the panel to switch, a software template.
    IFpdCalibration* calibration = host.OptionCalibration();
    // Both settings must hold, Acq2 capture and the Prep trigger, for software pre-offset to do
    // without its template file.
    const std::optional<int32_t> needs = CorrectionNeeds(
        {r, current,
         host.ReadInt(ids::Attr_UROM_PrepCapMode) == ids::Enm_PrepCapMode_Acq2 &&
             host.ReadInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Prep,
         [calibration](int32_t kind) { return CalibrationTemplateExists(calibration, kind); }});
    if (!needs) return refuse(fpd::kInvalidParamValue);
    const int32_t w = host.MoreNeeds(r, current, *needs);
    // Must precede the panel switch: for a needs word of 0xF the change ends here, with the panel
    // still untouched.
    if (SwTemplateMissing(w)) return refuse(fpd::kTemplateNotExist);
    // When the host returns a result, nothing is written or posted here; an empty one falls
    // through to the plug-in.
    if (Has(w, kNeedPanelSwitch)) {
        // The panel switches; its tasks finish the change.
        if (const std::optional<int32_t> switched = host.SwitchPanel(r, current)) return *switched;
    }

    // The plug-in alone.
    if (calibration != nullptr) {
        // Asked before the attribute is written, so a refused option never shows as current
        // through this path. What follows a refusal is up to the host.
        if (const int32_t applied = calibration->SetCorrectOption(r); applied != fpd::kOk)
            return host.PlugInRefused(applied);
    }
    if (log != nullptr) log->debug("CDetectorQ2::Set CorrectionOption:0x%x", r);
    // Written before the end is posted, so that a task woken by it reads the new option. Without a
    // plug-in the option is still recorded.
    host.WriteInt(ids::Attr_CurrentCorrectOption, r);
    host.OptionApplied();
    host.PostChangeEnded();
    host.FinishOptionTask();
    return fpd::kOk;
}

int32_t ApplySwitchedOption(CLog* log, IFpdCalibration* calibration, int32_t requested,
                            const SetCurrentOption& setCurrent)
{
    if (log != nullptr) log->debug("CDetectorQ2::Set CorrectionOption:0x%x", requested);
    // The panel has already switched, so the option is recorded before the plug-in answers; the
    // caller learns of a refusal from the returned code.
    setCurrent(requested);
    return calibration != nullptr ? calibration->SetCorrectOption(requested) : fpd::kOk;
}

void KeepPanelHalf(IFpdCalibration* calibration, int32_t requested, const SetCurrentOption& setCurrent)
{
    // Drops the software bits: 0x100005 becomes 0x5, the panel's offset and gain without the
    // plug-in's defect correction.
    setCurrent(requested & kHardwareHalf);
    if (calibration != nullptr) calibration->SetCorrectOption(0);
}

} // namespace q2
