#include "drivers/corvo/records/CorvoRomFields.h"

namespace corvo {

namespace corvo_rom_fields {

// The copies, short, for the table.
constexpr uint8_t U = q2::kRomUser;
constexpr uint8_t UW = q2::kRomUserWrite;
constexpr uint8_t F = q2::kRomFactory;
constexpr uint8_t FW = q2::kRomFactoryWrite;

/// One row: the field's name (its attribute suffix and record member) and
/// the copies that bind it.
#define CORVO_ROM(name, families) {#name, families, [](DeviceConfigRecord& r) -> BoundField { return &r.name; }}

constexpr CorvoRomField kRomFields[] = {
    CORVO_ROM(ProductNo,                            U | F),
    CORVO_ROM(MainVersion,                          U | F),
    CORVO_ROM(ReadVersion,                          U | F),
    CORVO_ROM(McuVersion,                           U | F),
    CORVO_ROM(MasterBuildTime,                      U | F),
    CORVO_ROM(SlaveBuildTime,                       U | F),
    CORVO_ROM(McuBuildTime,                         U | F),
    CORVO_ROM(ProtocolVersion,                      U | F),
    CORVO_ROM(RowPreDelayTime,                      U | F | FW),
    CORVO_ROM(RowPostDelayTime,                     U | F | FW),
    CORVO_ROM(AutoSleepIdleTime,                    F | FW),
    CORVO_ROM(IntegrateTime,                        U | UW | F | FW),
    CORVO_ROM(BinningMode,                          U | UW | F | FW),
    CORVO_ROM(ExpEnable_SignalLevel,                U | UW | F | FW),
    CORVO_ROM(SelfClearEnable,                      U | UW | F | FW),
    CORVO_ROM(SelfClearSpanTime,                    U | UW | F | FW),
    CORVO_ROM(SequenceIntervalTime,                 U | UW | F | FW),
    CORVO_ROM(TriggerMode,                          U | UW | F | FW),
    CORVO_ROM(TubeReadyTime,                        U | UW | F | FW),
    CORVO_ROM(SetDelayTime,                         U | UW | F | FW),
    CORVO_ROM(ExpWindowTime,                        U | UW | F | FW),
    CORVO_ROM(SyncExpTime,                          U | F),
    CORVO_ROM(VT,                                   U | F | FW),
    CORVO_ROM(PGA,                                  U | UW | F | FW),
    CORVO_ROM(PrepCapMode,                          U | UW | F | FW),
    CORVO_ROM(SelfCapEnable,                        U | UW | F | FW),
    CORVO_ROM(FluroSync,                            U | UW | F | FW),
    CORVO_ROM(SrcPort,                              U | F),
    CORVO_ROM(SrcIP,                                U | UW | F | FW),
    CORVO_ROM(SrcMAC,                               U | UW | F | FW),
    CORVO_ROM(DestPort,                             U | UW | F | FW),
    CORVO_ROM(DestIP,                               U | UW | F | FW),
    CORVO_ROM(DestMAC,                              U | UW | F | FW),
    CORVO_ROM(PreviewImgMode,                       U | UW | F | FW),
    CORVO_ROM(HWOffsetType,                         U | F | FW),
    CORVO_ROM(AcquireDelayTime,                     U | UW | F | FW),
    CORVO_ROM(ZoomMode,                             U | UW | F | FW),
    CORVO_ROM(ExpMode,                              U | UW | F | FW),
    CORVO_ROM(AecMainTime,                          U | UW | F | FW),
    CORVO_ROM(DynaOffsetGapTime,                    U | UW | F | FW),
    CORVO_ROM(DynaOffsetEnable,                     U | UW | F | FW),
    CORVO_ROM(ImagePktGapTime,                      U | F | FW),
    CORVO_ROM(FreesyncCenterThreshold,              U | UW | F | FW),
    CORVO_ROM(FreesyncEdgeThreshold,                U | UW | F | FW),
    CORVO_ROM(HWGainEnable,                         U | F | FW),
    CORVO_ROM(HvgPrepOn,                            U | UW | F | FW),
    CORVO_ROM(HvgXRayEnable,                        U | UW | F | FW),
    CORVO_ROM(HvgXRayOn,                            U | UW | F | FW),
    CORVO_ROM(HvgXRaySyncOut,                       U | UW | F | FW),
    CORVO_ROM(HvgXRaySyncIn,                        U | UW | F | FW),
    CORVO_ROM(CbxBuildTime,                         U | F | FW),
    CORVO_ROM(SubProductNo,                         U | F | FW),
    CORVO_ROM(SerialNo,                             U | F | FW),
    CORVO_ROM(ArmVersion,                           U | F),
    CORVO_ROM(KernelVersion,                        U | F),
    CORVO_ROM(ImageChProtocol,                      U | F | FW),
    CORVO_ROM(SyncboxIP,                            U | UW | F | FW),
    CORVO_ROM(FreesyncSubFlow,                      U | F | FW),
    CORVO_ROM(FSyncParalClearTimes,                 F | FW),
    CORVO_ROM(FSyncFastScanCpvCycle,                F | FW),
    CORVO_ROM(FSyncTriggerCheckTimeout,             F | FW),
    CORVO_ROM(FSyncSegmentThreshold,                F | FW),
    CORVO_ROM(FSyncLineThreshold,                   F | FW),
    CORVO_ROM(FSyncFalseTriggerUnresponseStageTime, F | FW),
    CORVO_ROM(FSyncParalClearLine,                  F | FW),
};

#undef CORVO_ROM

} // namespace corvo_rom_fields

std::span<const CorvoRomField> CorvoRomFields() { return corvo_rom_fields::kRomFields; }

std::vector<std::string> BindCorvoRomRecords(const CAttrManager& attrs, const CorvoRomRecords& records)
{
    return q2::BindQ2RomRecords<DeviceConfigRecord>(attrs, CorvoRomFields(), records);
}

} // namespace corvo
