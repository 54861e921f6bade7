/*
 * Holds the constant table that ties fields of Corvo's configuration record to their ROM
 * attributes, and passes it to the binding code shared with the other Q2 drivers. Each row names a
 * field once and combines flags for the copies that bind it, so one row can stand for several
 * bindings: SrcIP is marked for four copies, SerialNo for three, AutoSleepIdleTime for two. A copy
 * whose flag is missing from a row leaves that field unbound there. Nothing here changes at run
 * time; the attributes and the record copies both come from the caller.
 */
#include "drivers/corvo/records/CorvoRomFields.h"

#include "drivers/q2/common/Q2RomFieldRows.h"

namespace corvo {

namespace corvo_rom_fields {

using namespace q2::rom_copies;

// Differs from Brisa's table (RomFieldBinding.cpp): Corvo's record has its own fields and its own copies of them.
constexpr CorvoRomField kRomFields[] = {
    Q2_ROM(ProductNo,                            U | F),
    Q2_ROM(MainVersion,                          U | F),
    Q2_ROM(ReadVersion,                          U | F),
    Q2_ROM(McuVersion,                           U | F),
    Q2_ROM(MasterBuildTime,                      U | F),
    Q2_ROM(SlaveBuildTime,                       U | F),
    Q2_ROM(McuBuildTime,                         U | F),
    Q2_ROM(ProtocolVersion,                      U | F),
    Q2_ROM(RowPreDelayTime,                      U | F | FW),
    Q2_ROM(RowPostDelayTime,                     U | F | FW),
    Q2_ROM(AutoSleepIdleTime,                    F | FW),
    Q2_ROM(IntegrateTime,                        U | UW | F | FW),
    Q2_ROM(BinningMode,                          U | UW | F | FW),
    Q2_ROM(ExpEnable_SignalLevel,                U | UW | F | FW),
    Q2_ROM(SelfClearEnable,                      U | UW | F | FW),
    Q2_ROM(SelfClearSpanTime,                    U | UW | F | FW),
    Q2_ROM(SequenceIntervalTime,                 U | UW | F | FW),
    Q2_ROM(TriggerMode,                          U | UW | F | FW),
    Q2_ROM(TubeReadyTime,                        U | UW | F | FW),
    Q2_ROM(SetDelayTime,                         U | UW | F | FW),
    Q2_ROM(ExpWindowTime,                        U | UW | F | FW),
    Q2_ROM(SyncExpTime,                          U | F),
    Q2_ROM(VT,                                   U | F | FW),
    Q2_ROM(PGA,                                  U | UW | F | FW),
    Q2_ROM(PrepCapMode,                          U | UW | F | FW),
    Q2_ROM(SelfCapEnable,                        U | UW | F | FW),
    Q2_ROM(FluroSync,                            U | UW | F | FW),
    Q2_ROM(SrcPort,                              U | F),
    Q2_ROM(SrcIP,                                U | UW | F | FW),
    Q2_ROM(SrcMAC,                               U | UW | F | FW),
    Q2_ROM(DestPort,                             U | UW | F | FW),
    Q2_ROM(DestIP,                               U | UW | F | FW),
    Q2_ROM(DestMAC,                              U | UW | F | FW),
    Q2_ROM(PreviewImgMode,                       U | UW | F | FW),
    Q2_ROM(HWOffsetType,                         U | F | FW),
    Q2_ROM(AcquireDelayTime,                     U | UW | F | FW),
    Q2_ROM(ZoomMode,                             U | UW | F | FW),
    Q2_ROM(ExpMode,                              U | UW | F | FW),
    Q2_ROM(AecMainTime,                          U | UW | F | FW),
    Q2_ROM(DynaOffsetGapTime,                    U | UW | F | FW),
    Q2_ROM(DynaOffsetEnable,                     U | UW | F | FW),
    Q2_ROM(ImagePktGapTime,                      U | F | FW),
    Q2_ROM(FreesyncCenterThreshold,              U | UW | F | FW),
    Q2_ROM(FreesyncEdgeThreshold,                U | UW | F | FW),
    Q2_ROM(HWGainEnable,                         U | F | FW),
    Q2_ROM(HvgPrepOn,                            U | UW | F | FW),
    Q2_ROM(HvgXRayEnable,                        U | UW | F | FW),
    Q2_ROM(HvgXRayOn,                            U | UW | F | FW),
    Q2_ROM(HvgXRaySyncOut,                       U | UW | F | FW),
    Q2_ROM(HvgXRaySyncIn,                        U | UW | F | FW),
    Q2_ROM(CbxBuildTime,                         U | F | FW),
    Q2_ROM(SubProductNo,                         U | F | FW),
    Q2_ROM(SerialNo,                             U | F | FW),
    Q2_ROM(ArmVersion,                           U | F),
    Q2_ROM(KernelVersion,                        U | F),
    Q2_ROM(ImageChProtocol,                      U | F | FW),
    Q2_ROM(SyncboxIP,                            U | UW | F | FW),
    Q2_ROM(FreesyncSubFlow,                      U | F | FW),
    Q2_ROM(FSyncParalClearTimes,                 F | FW),
    Q2_ROM(FSyncFastScanCpvCycle,                F | FW),
    Q2_ROM(FSyncTriggerCheckTimeout,             F | FW),
    Q2_ROM(FSyncSegmentThreshold,                F | FW),
    Q2_ROM(FSyncLineThreshold,                   F | FW),
    Q2_ROM(FSyncFalseTriggerUnresponseStageTime, F | FW),
    Q2_ROM(FSyncParalClearLine,                  F | FW),
};

} // namespace corvo_rom_fields

// The span views an array with static storage, so it stays valid for the whole run and the caller
// has nothing to free. Its length comes from the array itself: a new row is picked up here and by
// the binding below without a count to adjust, though the numbers per copy given in the header
// then have to follow.
std::span<const CorvoRomField> CorvoRomFields() { return corvo_rom_fields::kRomFields; }

// Walks no rows itself: it joins the constant table with the caller's attributes and record copies
// and returns what the shared binding reports. A key that cannot be bound does not show as an
// exception here but in the returned list, so a caller has to look at the result; an empty list
// means that every marked field found its attribute.
std::vector<std::string> BindCorvoRomRecords(const CAttrManager& attrs, const CorvoRomRecords& records)
{
    // The record type is named explicitly and is the same one that CorvoRomField and
    // CorvoRomRecords are built on, which keeps the table's rows and the copies they are applied
    // to on one record layout.
    return q2::BindQ2RomRecords<DeviceConfigRecord>(attrs, CorvoRomFields(), records);
}

} // namespace corvo
