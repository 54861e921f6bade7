// What a product and its panel configuration allow: the Acq2 flow, the kind
// of offset procedure the acquisition and calibration flows use, and the
// product families the exposure control and the file transfer tell apart.
// The user-ROM values are read through their attributes (bound to the user
// ROM as read); any thread, no lock of their own.

#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/Q2ConnectIds.h"
#include "framework/util/OneOf.h"

using namespace q2conn;

namespace {

/// The Acq2 flow of one set of settings (the panel's product from the user
/// ROM as read).
bool Acq2Flow(int32_t trigger, int32_t prepCap, int32_t inner, bool allowInner, int32_t panelProduct)
{
    if (prepCap == kPrepCapAcq2 && trigger == kTriggerPrep) return true;
    return allowInner && trigger == kTriggerInner && inner == kInnerClearAcq && IsOneOf(panelProduct, {51, 52});
}

} // namespace

bool CDetectorQ2::IsAcq2Mode(bool allowInner)
{
    return Acq2Flow(ReadAttrInt(kAttrUromTriggerMode), ReadAttrInt(kAttrUromPrepCapMode),
                    ReadAttrInt(kAttrUromInnerSubFlow), allowInner, ReadAttrInt(kAttrUromProductNo));
}

bool CDetectorQ2::IsAcq2Config(const DeviceConfigRecord& record)
{
    return Acq2Flow(record.TriggerMode, record.PrepCapMode, record.InnerSubFlow, true, ReadAttrInt(kAttrUromProductNo));
}

bool CDetectorQ2::UsesFreeSyncOffset(bool force)
{
    const int32_t product = ReadAttrInt(kCfgProductNo);
    const bool noHwOffset = ReadAttrInt(kAttrUromHWOffsetType) == 0;
    if (IsOneOf(product, {41, 85, 92, 93, 101, 119})) return force || noHwOffset;
    if (IsOneOf(product, {42, 53, 123, 166, 167})) return false;
    return (force || noHwOffset) && ReadAttrInt(kAttrUromTriggerMode) == kTriggerFreeSync;
}

bool CDetectorQ2::UsesSoftOffset()
{
    const int32_t product = ReadAttrInt(kCfgProductNo);
    const bool noHwOffset = ReadAttrInt(kAttrUromHWOffsetType) == 0;
    const int32_t trigger = ReadAttrInt(kAttrUromTriggerMode);
    if (IsOneOf(product, {42, 53})) return (ReadAttrInt(kAttrCurrentCorrectOption) & kOptHwPostOffset) == 0;
    if (IsOneOf(product, {123, 166, 167}))
        return trigger == kTriggerSoft && ReadAttrInt(kAttrUromExpMode) == kExpModeNull && noHwOffset;
    if (IsOneOf(product, {41, 85, 92, 93, 101, 119})) return false;
    if (!noHwOffset) return false;
    if (trigger == kTriggerInner && ReadAttrInt(kAttrUromInnerSubFlow) == kInnerCycleAcq) return true;
    return IsAcq2Mode(true) && ReadAttrInt(kCfgAcq2SubFlow) != 0;
}

bool CDetectorQ2::UsesPrepAcq2Offset()
{
    if (IsOneOf(ReadAttrInt(kCfgProductNo), {41, 42, 53, 85, 92, 93, 101, 119})) return false;
    return ReadAttrInt(kAttrUromHWOffsetType) == 0 && ReadAttrInt(kAttrUromPrepCapMode) == kPrepCapAcq2 &&
           ReadAttrInt(kAttrUromTriggerMode) == kTriggerPrep && ReadAttrInt(kCfgAcq2SubFlow) == 0;
}

bool CDetectorQ2::IsProduct45Or60() { return IsOneOf(ReadAttrInt(kCfgProductNo), {45, 60}); }

bool CDetectorQ2::UsesTransferVariant()
{
    return IsOneOf(ReadAttrInt(kCfgProductNo), {42, 53, 61, 85, 92, 119, 123, 166, 167});
}
