// What a product and its panel configuration allow: the Acq2 flow, the kind
// of offset procedure the acquisition and calibration flows use, and the
// product families the exposure control and the file transfer tell apart.
// The user-ROM values are read through their attributes (bound to the user
// ROM as read); any thread, no lock of their own.

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/Q2ProductFamilies.h"

namespace q2 {

namespace {

/// The Acq2 flow of one set of settings (the panel's product from the user
/// ROM as read).
bool Acq2Flow(int32_t trigger, int32_t prepCap, int32_t inner, bool allowInner, int32_t panelProduct)
{
    if (prepCap == ids::Enm_PrepCapMode_Acq2 && trigger == ids::Enm_TriggerMode_Prep) return true;
    return allowInner && trigger == ids::Enm_TriggerMode_Inner && inner == ids::Enm_InnerSubFlow_ClearAcq &&
           InFamily(Q2Family::kAcq2InInnerClear, panelProduct);
}

} // namespace

bool CDetectorQ2::IsAcq2Mode(bool allowInner)
{
    return Acq2Flow(ReadAttrInt(ids::Attr_UROM_TriggerMode), ReadAttrInt(ids::Attr_UROM_PrepCapMode),
                    ReadAttrInt(ids::Attr_UROM_InnerSubFlow), allowInner, ReadAttrInt(ids::Attr_UROM_ProductNo));
}

bool CDetectorQ2::IsAcq2Config(const DeviceConfigRecord& record)
{
    return Acq2Flow(record.TriggerMode, record.PrepCapMode, record.InnerSubFlow, true,
                    ReadAttrInt(ids::Attr_UROM_ProductNo));
}

bool CDetectorQ2::UsesFreeSyncOffset(bool force)
{
    const int32_t product = ReadAttrInt(ids::Cfg_ProductNo);
    const bool noHwOffset = ReadAttrInt(ids::Attr_UROM_HWOffsetType) == 0;
    if (InFamily(Q2Family::kFreeSyncOffset, product)) return force || noHwOffset;
    if (InFamily(Q2Family::kNoFreeSyncOffset, product)) return false;
    return (force || noHwOffset) && ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync;
}

bool CDetectorQ2::UsesSoftOffset()
{
    const int32_t product = ReadAttrInt(ids::Cfg_ProductNo);
    const bool noHwOffset = ReadAttrInt(ids::Attr_UROM_HWOffsetType) == 0;
    const int32_t trigger = ReadAttrInt(ids::Attr_UROM_TriggerMode);
    if (InFamily(Q2Family::kSoftOffsetUnlessHwPostOffset, product))
        return (ReadAttrInt(ids::Attr_CurrentCorrectOption) & ids::Enm_CorrectOp_HW_PostOffset) == 0;
    if (InFamily(Q2Family::kSoftOffsetInSoftTrigger, product))
        return trigger == ids::Enm_TriggerMode_Soft && ReadAttrInt(ids::Attr_UROM_ExpMode) == ids::Enm_ExpMode_Null &&
               noHwOffset;
    if (InFamily(Q2Family::kFreeSyncOffset, product)) return false;
    if (!noHwOffset) return false;
    if (trigger == ids::Enm_TriggerMode_Inner &&
        ReadAttrInt(ids::Attr_UROM_InnerSubFlow) == ids::Enm_InnerSubFlow_CycleAcq)
        return true;
    return IsAcq2Mode(true) && ReadAttrInt(ids::Cfg_Acq2SubFlow) != 0;
}

bool CDetectorQ2::UsesPrepAcq2Offset()
{
    if (InFamily(Q2Family::kNoPrepAcq2Offset, ReadAttrInt(ids::Cfg_ProductNo))) return false;
    return ReadAttrInt(ids::Attr_UROM_HWOffsetType) == 0 &&
           ReadAttrInt(ids::Attr_UROM_PrepCapMode) == ids::Enm_PrepCapMode_Acq2 &&
           ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Prep &&
           ReadAttrInt(ids::Cfg_Acq2SubFlow) == 0;
}

bool CDetectorQ2::IsProduct45Or60() { return InFamily(Q2Family::kSelfCaptureSwitch, ReadAttrInt(ids::Cfg_ProductNo)); }

bool CDetectorQ2::UsesTransferVariant()
{
    return InFamily(Q2Family::kTransferVariant, ReadAttrInt(ids::Cfg_ProductNo));
}

} // namespace q2
