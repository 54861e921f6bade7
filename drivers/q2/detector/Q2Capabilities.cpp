// CQ2Capabilities (Q2Capabilities.h).
#include "drivers/q2/detector/Q2Capabilities.h"

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/proto/Q2ProductFamilies.h"

namespace q2 {

namespace {

/// The Acq2 flow of one set of settings (the panel's product from the user
/// ROM as read).
bool Acq2Flow(int32_t trigger, int32_t prepCap, int32_t inner, bool allowInner, int32_t panelProduct)
{
    // This path ignores both the product and allowInner; the inner-trigger path below needs both.
    if (prepCap == ids::Enm_PrepCapMode_Acq2 && trigger == ids::Enm_TriggerMode_Prep) return true;
    return allowInner && trigger == ids::Enm_TriggerMode_Inner && inner == ids::Enm_InnerSubFlow_ClearAcq &&
           InFamily(Q2Family::kAcq2InInnerClear, panelProduct);
}

} // namespace

int32_t CQ2Capabilities::ReadAttrInt(int32_t attrId) const { return m_detector.ReadAttrInt(attrId); }

bool CQ2Capabilities::IsExpModeContinuous() const
{
    // The product is tested first, so the exposure mode is read only for products of the family.
    return InFamily(Q2Family::kContinuousExposure, ReadAttrInt(ids::Attr_UROM_ProductNo)) &&
           ReadAttrInt(ids::Attr_UROM_ExpMode) == ids::Enm_ExpMode_Continous;
}

bool CQ2Capabilities::IsAcq2Mode(bool allowInner) const
{
    return Acq2Flow(ReadAttrInt(ids::Attr_UROM_TriggerMode), ReadAttrInt(ids::Attr_UROM_PrepCapMode),
                    ReadAttrInt(ids::Attr_UROM_InnerSubFlow), allowInner, ReadAttrInt(ids::Attr_UROM_ProductNo));
}

bool CQ2Capabilities::IsAcq2Config(const DeviceConfigRecord& record) const
{
    // Only the settings come from the record; the product is still the panel's own, so a record
    // can be judged against the connected panel.
    return Acq2Flow(record.TriggerMode, record.PrepCapMode, record.InnerSubFlow, true,
                    ReadAttrInt(ids::Attr_UROM_ProductNo));
}

bool CQ2Capabilities::UsesFreeSyncOffset(bool force) const
{
    // The offset rules go by the configured product number, whereas the Acq2 and continuous tests
    // use the one in the user ROM.
    const int32_t product = ReadAttrInt(ids::Cfg_ProductNo);
    const bool noHwOffset = ReadAttrInt(ids::Attr_UROM_HWOffsetType) == ids::Enm_OffsetType_Null;
    // For this family the trigger mode plays no part: with force false and no hardware offset the
    // answer is true in any trigger mode.
    if (InFamily(Q2Family::kFreeSyncOffset, product)) return force || noHwOffset;
    if (InFamily(Q2Family::kNoFreeSyncOffset, product)) return false;
    // Products in neither family must also be in free-sync trigger mode, even when force is set.
    return (force || noHwOffset) && ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync;
}

bool CQ2Capabilities::UsesSoftOffset() const
{
    const int32_t product = ReadAttrInt(ids::Cfg_ProductNo);
    const bool noHwOffset = ReadAttrInt(ids::Attr_UROM_HWOffsetType) == ids::Enm_OffsetType_Null;
    const int32_t trigger = ReadAttrInt(ids::Attr_UROM_TriggerMode);
    // The first matching family settles the answer, so the order of these tests matters. Here the
    // current correction option decides alone, and the trigger mode and hardware offset type are
    // ignored.
    if (InFamily(Q2Family::kSoftOffsetUnlessHwPostOffset, product))
        return (ReadAttrInt(ids::Attr_CurrentCorrectOption) & ids::Enm_CorrectOp_HW_PostOffset) == 0;
    if (InFamily(Q2Family::kSoftOffsetInSoftTrigger, product))
        return trigger == ids::Enm_TriggerMode_Soft && ReadAttrInt(ids::Attr_UROM_ExpMode) == ids::Enm_ExpMode_Null &&
               noHwOffset;
    if (InFamily(Q2Family::kFreeSyncOffset, product)) return false;
    // From here on a hardware offset of any type rules the soft one out.
    if (!noHwOffset) return false;
    if (trigger == ids::Enm_TriggerMode_Inner &&
        ReadAttrInt(ids::Attr_UROM_InnerSubFlow) == ids::Enm_InnerSubFlow_CycleAcq)
        return true;
    // A non-zero sub-flow selects the soft offset, while UsesPrepAcq2Offset asks for zero. With
    // Prep, Acq2 and no hardware offset, sub-flow 1 can be true only here and sub-flow 0 only
    // there, as far as this line is concerned.
    return IsAcq2Mode(true) && ReadAttrInt(ids::Cfg_Acq2SubFlow) != 0;
}

bool CQ2Capabilities::UsesPrepAcq2Offset() const
{
    if (InFamily(Q2Family::kNoPrepAcq2Offset, ReadAttrInt(ids::Cfg_ProductNo))) return false;
    return ReadAttrInt(ids::Attr_UROM_HWOffsetType) == ids::Enm_OffsetType_Null &&
           ReadAttrInt(ids::Attr_UROM_PrepCapMode) == ids::Enm_PrepCapMode_Acq2 &&
           ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Prep &&
           ReadAttrInt(ids::Cfg_Acq2SubFlow) == 0;
}

} // namespace q2
