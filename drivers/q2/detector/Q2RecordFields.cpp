/*
 * Ties attribute names to members of BatteryInfoRecord in one constant table and hands it out as a
 * span for binding.
 */
#include "drivers/q2/detector/Q2RecordFields.h"

namespace q2 {

namespace {

// Attribute and member names need not match: Attr_Battery_Manufacture goes with manufacturerCode.
constexpr RecordField<BatteryInfoRecord> kBatteryInfoFields[] = {
    FPD_RECORD_FIELD("Attr_Battery_SN", serialNumber),
    FPD_RECORD_FIELD("Attr_Battery_Temperature", temperature),
    FPD_RECORD_FIELD("Attr_Battery_RelativeStateOfCharge", relativeStateOfCharge),
    FPD_RECORD_FIELD("Attr_Battery_AbsoluteStateOfCharge", absoluteStateOfCharge),
    FPD_RECORD_FIELD("Attr_Battery_RemainingCapacity", remainingCapacity),
    FPD_RECORD_FIELD("Attr_Battery_FullChargeCapacity", fullChargeCapacity),
    FPD_RECORD_FIELD("Attr_Battery_CycleCount", cycleCount),
    FPD_RECORD_FIELD("Attr_Battery_DesignCapacity", designCapacity),
    FPD_RECORD_FIELD("Attr_Battery_Manufacture", manufacturerCode),
    FPD_RECORD_FIELD("Attr_Battery_DeviceName", deviceName),
};

} // namespace

// The span views static storage and takes its length from the table, so a new row needs no other
// change here.
std::span<const RecordField<BatteryInfoRecord>> BatteryInfoFields() { return kBatteryInfoFields; }

} // namespace q2
