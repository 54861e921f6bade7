/*
 * Describes, as one constant table, which fields of the configuration record appear as attributes
 * and in which of the record's four copies. The row macro makes the attribute suffix and the
 * member access from the same token, so the two cannot drift apart. The binding call hands this
 * table, the attribute manager and the four records to a shared template, which does the work and
 * reports the keys it could not bind. The rows hold no record address themselves; they find the
 * member in whichever record they are given.
 */
#include "drivers/q2/detector/RomFieldBinding.h"

namespace q2 {

namespace {

// The copies, short, for the table.
constexpr uint8_t U = kRomUser;
// The four values are separate bits (1, 2, 4, 8), so a row can combine them with | and a single
// copy can be tested without disturbing the others. In the table this bit comes only together with
// U, so a user attribute that can be written also has its as-read twin.
constexpr uint8_t UW = kRomUserWrite;
// Stands without U for fields shown from the factory ROM alone, such as AutoWakeUpTime, which
// therefore has no Attr_UROM_ attribute.
constexpr uint8_t F = kRomFactory;
// In the table this bit comes only together with F. Adding it to a row asks for one more
// attribute, the Attr_FROM_ name ending in _W, bound to the factory record to write; removing it
// drops that binding and leaves the as-read one alone.
constexpr uint8_t FW = kRomFactoryWrite;

/// One row: the field's name (its attribute suffix and record member) and
/// the copies that bind it.
#define Q2_ROM(name, families) {#name, families, [](DeviceConfigRecord& r) -> BoundField { return &r.name; }}

// The mask decides which attributes a field gets. VT has U | F | FW, that is 1 + 4 + 8 = 13, so it
// is bound as Attr_UROM_VT, Attr_FROM_VT and Attr_FROM_VT_W, but has no Attr_UROM_VT_W. ProductNo,
// with U | F = 5, is bound in the two as-read copies only, and DHCP_StaticIP, with U | UW = 3, in
// the user copies only. Renaming a row also renames its attribute keys, and the name must be a
// member of DeviceConfigRecord or the row does not compile. The accessors capture nothing, which
// is what lets them be stored as plain function pointers.
constexpr RomField kRomFields[] = {
    Q2_ROM(ProductNo,                            U | F),
    Q2_ROM(MainVersion,                          U | F),
    Q2_ROM(ReadVersion,                          U | F),
    Q2_ROM(McuVersion,                           U | F),
    Q2_ROM(MasterBuildTime,                      U | F),
    Q2_ROM(SlaveBuildTime,                       U | F),
    Q2_ROM(McuBuildTime,                         U | F),
    Q2_ROM(ProtocolVersion,                      U | F),
    Q2_ROM(InnerSubFlow,                         U | UW | F | FW),
    Q2_ROM(AutoWakeUpTime,                       F | FW),
    Q2_ROM(AutoSleepIdleTime,                    U | UW | F | FW),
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
    Q2_ROM(SubProductVersion,                    F),
    Q2_ROM(SerialNo,                             U | F | FW),
    Q2_ROM(ArmVersion,                           U | F),
    Q2_ROM(KernelVersion,                        U | F),
    Q2_ROM(ImageChProtocol,                      U | F | FW),
    Q2_ROM(SyncboxIP,                            U | UW | F | FW),
    Q2_ROM(FreesyncSubFlow,                      U | F | FW),
    Q2_ROM(SoftwareSubFlow,                      U | F | FW),
    Q2_ROM(FSyncParalClearTimes,                 F | FW),
    Q2_ROM(FSyncFastScanCpvCycle,                F | FW),
    Q2_ROM(FSyncTriggerCheckTimeout,             F | FW),
    Q2_ROM(FSyncSegmentThreshold,                F | FW),
    Q2_ROM(FSyncLineThreshold,                   F | FW),
    Q2_ROM(FSyncFalseTriggerUnresponseStageTime, F | FW),
    Q2_ROM(FSyncParalClearLine,                  F | FW),
    Q2_ROM(LowPowerWarnThreshold,                F | FW),
    Q2_ROM(ShutDownWarnThreshold,                F | FW),
    Q2_ROM(MainMBCpuVersion,                     U | F),
    Q2_ROM(MainMBCpuBuildTime,                   U | F),
    Q2_ROM(AutoPowerOffTimeOut,                  F | FW),
    Q2_ROM(DHCP_StaticIP,                        U | UW),
    Q2_ROM(CofPGA,                               F | FW),
    Q2_ROM(WarningTemperature,                   F | FW),
    Q2_ROM(PowerOffTemperature,                  F | FW),
    Q2_ROM(ProductConfigCode,                    U | F | FW),
    Q2_ROM(Test1,                                F | FW),
    Q2_ROM(Test2,                                F | FW),
    Q2_ROM(Test3,                                F | FW),
    Q2_ROM(Test4,                                F | FW),
    Q2_ROM(Test5,                                F | FW),
    Q2_ROM(Test6,                                F | FW),
    Q2_ROM(Test7,                                F | FW),
    Q2_ROM(Test8,                                F | FW),
    Q2_ROM(Test9,                                F | FW),
    Q2_ROM(Test10,                               F | FW),
    Q2_ROM(Test11,                               F | FW),
    Q2_ROM(Test12,                               F | FW),
    Q2_ROM(Test13,                               F | FW),
    Q2_ROM(Test14,                               F | FW),
    Q2_ROM(Test15,                               F | FW),
    Q2_ROM(Test16,                               F | FW),
    Q2_ROM(Debug1,                               F | FW),
    Q2_ROM(Debug2,                               F | FW),
    Q2_ROM(Debug3,                               F | FW),
    Q2_ROM(Debug4,                               F | FW),
    Q2_ROM(Debug5,                               F | FW),
    Q2_ROM(Debug6,                               F | FW),
    Q2_ROM(Debug7,                               F | FW),
    Q2_ROM(Debug8,                               F | FW),
    Q2_ROM(Debug9,                               F | FW),
    Q2_ROM(Debug10,                              F | FW),
    Q2_ROM(Debug11,                              F | FW),
    Q2_ROM(Debug12,                              F | FW),
    Q2_ROM(Debug13,                              F | FW),
    Q2_ROM(Debug14,                              F | FW),
    Q2_ROM(Debug15,                              F | FW),
    Q2_ROM(Debug16,                              F | FW),
    Q2_ROM(Debug17,                              F | FW),
    Q2_ROM(Debug18,                              F | FW),
    Q2_ROM(Debug19,                              F | FW),
    Q2_ROM(Debug20,                              F | FW),
    Q2_ROM(Debug21,                              F | FW),
    Q2_ROM(Debug22,                              F | FW),
    Q2_ROM(Debug23,                              F | FW),
    Q2_ROM(Debug24,                              F | FW),
    Q2_ROM(Debug25,                              F | FW),
    Q2_ROM(Debug26,                              F | FW),
    Q2_ROM(Debug27,                              F | FW),
    Q2_ROM(Debug28,                              F | FW),
    Q2_ROM(Debug29,                              F | FW),
    Q2_ROM(Debug30,                              F | FW),
    Q2_ROM(Debug31,                              F | FW),
    Q2_ROM(Debug32,                              F | FW),
};

#undef Q2_ROM

} // namespace

// Returns a view of the static table, not a copy, so it stays valid for the whole run of the
// program and its length follows the rows. Callers see the same rows that the binding below uses.
std::span<const RomField> RomFields() { return kRomFields; }

// A row's accessor yields an address inside the record it is given, so the caller's four records
// must stay in place for as long as those addresses are in use. RomRecords holds references and
// copies nothing, so the binding reaches the caller's own objects. An empty result means that no
// key was left unbound; otherwise the caller gets the keys themselves, not just a count.
std::vector<std::string> BindRomRecords(const CAttrManager& attrs, const RomRecords& records)
{
    // The record type is named explicitly because the shared template is generic over it; it has
    // to be the type that the accessors in kRomFields take.
    return BindQ2RomRecords<DeviceConfigRecord>(attrs, kRomFields, records);
}

} // namespace q2
