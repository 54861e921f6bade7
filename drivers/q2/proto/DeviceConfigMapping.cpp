/*
 * Translates between the raw configuration block and the decoded record, mostly by walking tables
 * that pair a block offset with a pointer to a record member. Decoder and encoder share these
 * tables and offsets, so a plain field is added with one row and both directions stay in step.
 * Fields that need arithmetic, a product-dependent formula or reversed characters are handled
 * after the tables. The decoder must run its number table first, because the VT formula and the
 * serial number's layout depend on values found there. The encoder takes the same two values from
 * the record it is given.
 */
#include "drivers/q2/proto/DeviceConfigMapping.h"

#include <array>
#include <iterator>

#include "drivers/q2/proto/Q2ProductFamilies.h"
#include "framework/util/ByteOrder.h"

namespace q2 {

namespace {

using Block = DeviceConfigBlock;
using IntField = int32_t DeviceConfigRecord::*;

// ---- numbers ----

enum class Num : uint8_t {
    U8,      ///< one byte
    U16,     ///< little-endian
    U24,     ///< little-endian
    OneOrZero, ///< decoded 1 when the byte is 1, else 0; encoded as the low byte
};

// One plain number: where it starts in the block, how many bytes it takes and which record member
// holds it. The member pointer lets one loop serve every row.
struct NumberRow {
    uint16_t offset;
    Num form;
    IntField field;
    // Makes the encoder skip the row; the decoder still fills the member.
    bool readOnly;
};

// Plain numbers in block order. Fields with a conversion of their own
// (AutoSleepIdleTime, VT, ConfigTime, FreesyncSubFlow, AutoPowerOffTimeOut,
// Test, Debug) are handled apart.
constexpr NumberRow kNumbers[] = {
    {0, Num::U16, &DeviceConfigRecord::ProductNo, true},
    {16, Num::U8, &DeviceConfigRecord::Byte16, true},
    {29, Num::U8, &DeviceConfigRecord::SubProductVersion, true},
    {40, Num::OneOrZero, &DeviceConfigRecord::InnerSubFlow, false},
    {41, Num::U16, &DeviceConfigRecord::AutoWakeUpTime, false},
    {46, Num::U16, &DeviceConfigRecord::Word46, false},
    {48, Num::U16, &DeviceConfigRecord::IntegrateTime, false},
    {50, Num::U8, &DeviceConfigRecord::BinningMode, false},
    {51, Num::U8, &DeviceConfigRecord::ExpEnable_SignalLevel, false},
    {52, Num::U8, &DeviceConfigRecord::SelfClearEnable, false},
    {53, Num::U16, &DeviceConfigRecord::SelfClearSpanTime, false},
    {55, Num::U16, &DeviceConfigRecord::SequenceIntervalTime, false},
    {57, Num::U8, &DeviceConfigRecord::Byte57, false},
    {58, Num::U8, &DeviceConfigRecord::TriggerMode, false},
    {59, Num::OneOrZero, &DeviceConfigRecord::Byte59, false},
    {67, Num::U16, &DeviceConfigRecord::TubeReadyTime, false},
    {69, Num::U16, &DeviceConfigRecord::Word69, false},
    {71, Num::U16, &DeviceConfigRecord::SetDelayTime, false},
    {73, Num::U16, &DeviceConfigRecord::Word73, false},
    {75, Num::U16, &DeviceConfigRecord::ExpWindowTime, false},
    {77, Num::U16, &DeviceConfigRecord::Word77, false},
    {79, Num::U16, &DeviceConfigRecord::SyncExpTime, false},
    {81, Num::U16, &DeviceConfigRecord::Word81, false},
    {86, Num::U8, &DeviceConfigRecord::PGA, false},
    {88, Num::U8, &DeviceConfigRecord::Byte88, false},
    {90, Num::U8, &DeviceConfigRecord::PrepCapMode, false},
    {91, Num::U8, &DeviceConfigRecord::SelfCapEnable, false},
    {92, Num::U8, &DeviceConfigRecord::FluroSync, false},
    {93, Num::U16, &DeviceConfigRecord::SrcPort, false},
    {105, Num::U16, &DeviceConfigRecord::DestPort, false},
    {123, Num::U8, &DeviceConfigRecord::PreviewImgMode, false},
    {125, Num::U8, &DeviceConfigRecord::HWOffsetType, false},
    {126, Num::U24, &DeviceConfigRecord::AcquireDelayTime, false},
    {129, Num::U8, &DeviceConfigRecord::ZoomMode, false},
    {130, Num::U8, &DeviceConfigRecord::Byte130, false},
    {131, Num::U8, &DeviceConfigRecord::Byte131, false},
    {134, Num::U8, &DeviceConfigRecord::ExpMode, false},
    {135, Num::U16, &DeviceConfigRecord::AecMainTime, false},
    {137, Num::U16, &DeviceConfigRecord::DynaOffsetGapTime, false},
    {139, Num::U8, &DeviceConfigRecord::DynaOffsetEnable, false},
    {140, Num::U16, &DeviceConfigRecord::ImagePktGapTime, false},
    {144, Num::U8, &DeviceConfigRecord::FreesyncCenterThreshold, false},
    {145, Num::U8, &DeviceConfigRecord::FreesyncEdgeThreshold, false},
    {147, Num::U8, &DeviceConfigRecord::HWGainEnable, false},
    {154, Num::OneOrZero, &DeviceConfigRecord::SoftwareSubFlow, false},
    {156, Num::U8, &DeviceConfigRecord::CofPGA, false},
    {166, Num::U8, &DeviceConfigRecord::HvgPrepOn, false},
    {167, Num::U8, &DeviceConfigRecord::HvgXRayEnable, false},
    {168, Num::U8, &DeviceConfigRecord::HvgXRayOn, false},
    {169, Num::U8, &DeviceConfigRecord::HvgXRaySyncOut, false},
    {170, Num::U8, &DeviceConfigRecord::HvgXRaySyncIn, false},
    {176, Num::U8, &DeviceConfigRecord::FSyncParalClearTimes, false},
    {177, Num::U8, &DeviceConfigRecord::FSyncFastScanCpvCycle, false},
    {178, Num::U16, &DeviceConfigRecord::FSyncTriggerCheckTimeout, false},
    {180, Num::U16, &DeviceConfigRecord::FSyncSegmentThreshold, false},
    {182, Num::U16, &DeviceConfigRecord::FSyncLineThreshold, false},
    {184, Num::U16, &DeviceConfigRecord::FSyncFalseTriggerUnresponseStageTime, false},
    {186, Num::U8, &DeviceConfigRecord::FSyncParalClearLine, false},
    {216, Num::U8, &DeviceConfigRecord::LongSerial, true},
    {226, Num::U8, &DeviceConfigRecord::SubProductNo, false},
    {270, Num::U8, &DeviceConfigRecord::ImageChProtocol, false},
    {271, Num::U8, &DeviceConfigRecord::LowPowerWarnThreshold, false},
    {272, Num::U8, &DeviceConfigRecord::ShutDownWarnThreshold, false},
    {273, Num::U16, &DeviceConfigRecord::Word273, false},
    {279, Num::U16, &DeviceConfigRecord::Word279, false},
    {281, Num::U16, &DeviceConfigRecord::OffsetBase, false},
    {311, Num::U8, &DeviceConfigRecord::WarningTemperature, false},
    {312, Num::U8, &DeviceConfigRecord::PowerOffTemperature, false},
};

// The order is the layout: entry i belongs to the single byte at kTestOffset + i, so Test1 is byte
// 432 and Test16 is byte 447. Reordering entries would move values to other bytes.
constexpr IntField kTests[] = {
    &DeviceConfigRecord::Test1,  &DeviceConfigRecord::Test2,  &DeviceConfigRecord::Test3,
    &DeviceConfigRecord::Test4,  &DeviceConfigRecord::Test5,  &DeviceConfigRecord::Test6,
    &DeviceConfigRecord::Test7,  &DeviceConfigRecord::Test8,  &DeviceConfigRecord::Test9,
    &DeviceConfigRecord::Test10, &DeviceConfigRecord::Test11, &DeviceConfigRecord::Test12,
    &DeviceConfigRecord::Test13, &DeviceConfigRecord::Test14, &DeviceConfigRecord::Test15,
    &DeviceConfigRecord::Test16,
};

// Ordered like kTests, but with two bytes an entry: Debug1 starts at 448 and Debug32 at 448 + 2 *
// 31 = 510, ending on the block's last byte, 511. There is no room for a further entry.
constexpr IntField kDebugs[] = {
    &DeviceConfigRecord::Debug1,  &DeviceConfigRecord::Debug2,  &DeviceConfigRecord::Debug3,
    &DeviceConfigRecord::Debug4,  &DeviceConfigRecord::Debug5,  &DeviceConfigRecord::Debug6,
    &DeviceConfigRecord::Debug7,  &DeviceConfigRecord::Debug8,  &DeviceConfigRecord::Debug9,
    &DeviceConfigRecord::Debug10, &DeviceConfigRecord::Debug11, &DeviceConfigRecord::Debug12,
    &DeviceConfigRecord::Debug13, &DeviceConfigRecord::Debug14, &DeviceConfigRecord::Debug15,
    &DeviceConfigRecord::Debug16, &DeviceConfigRecord::Debug17, &DeviceConfigRecord::Debug18,
    &DeviceConfigRecord::Debug19, &DeviceConfigRecord::Debug20, &DeviceConfigRecord::Debug21,
    &DeviceConfigRecord::Debug22, &DeviceConfigRecord::Debug23, &DeviceConfigRecord::Debug24,
    &DeviceConfigRecord::Debug25, &DeviceConfigRecord::Debug26, &DeviceConfigRecord::Debug27,
    &DeviceConfigRecord::Debug28, &DeviceConfigRecord::Debug29, &DeviceConfigRecord::Debug30,
    &DeviceConfigRecord::Debug31, &DeviceConfigRecord::Debug32,
};

// Start offsets of the fields that the tables leave out. For a multi-byte value this is its lowest
// address, also for the texts stored backwards, whose first character sits at the highest one.
constexpr uint16_t kTestOffset = 432;
constexpr uint16_t kDebugOffset = 448;
constexpr uint16_t kAutoSleepOffset = 44;
constexpr uint16_t kVtOffset = 84;
constexpr uint16_t kConfigTimeOffset = 117;
constexpr uint16_t kFreesyncSubFlowOffset = 148;
constexpr uint16_t kAutoPowerOffOffset = 303;
constexpr uint16_t kProtocolVersionOffset = 14;
constexpr uint16_t kSerialOffset = 243;      // 13 characters, 255 down to 243
constexpr uint16_t kSerialHeadOffset = 284;  // first 6 of 19 characters, 289 down to 284
// 19 - 13 = 6: the characters a long serial number has in front of the part that shares its place
// with a short one.
constexpr size_t kSerialHead = kLongSerialLength - kShortSerialLength;
constexpr uint16_t kConfigCodeOffset = 314;  // 16 characters, 329 down to 314
constexpr size_t kConfigCodeLength = 16;

// Bytes a number takes in the block, used for reading and writing alike. U8 and OneOrZero share
// the default of one byte; a new wider form needs its own case, or only its first byte would be
// converted.
size_t Width(Num form)
{
    switch (form) {
    case Num::U16: return 2;
    case Num::U24: return 3;
    default: return 1;
    }
}

// ---- texts ----

using Text = drv::DeviceConfigText;
using TextRow = drv::DeviceConfigTextRow<DeviceConfigRecord>;

// Differs from Corvo's (CorvoConfigCodec.cpp): Brisa's block also holds the shock MCU, main board CPU and DHCP texts.
constexpr TextRow kTexts[] = {
    {2, Text::DottedQuad, &DeviceConfigRecord::MainVersion, true},
    {6, Text::DottedQuad, &DeviceConfigRecord::ReadVersion, true},
    {10, Text::DottedQuad, &DeviceConfigRecord::McuVersion, true},
    {17, Text::TimeText, &DeviceConfigRecord::MasterBuildTime, true},
    {21, Text::TimeText, &DeviceConfigRecord::SlaveBuildTime, true},
    {25, Text::TimeText, &DeviceConfigRecord::McuBuildTime, true},
    {32, Text::DottedQuad, &DeviceConfigRecord::ShockMcuVersion, true},
    {36, Text::TimeText, &DeviceConfigRecord::ShockMcuBuildTime, true},
    {95, Text::DottedQuad, &DeviceConfigRecord::SrcIP, false},
    {99, Text::Mac, &DeviceConfigRecord::SrcMAC, false},
    {107, Text::DottedQuad, &DeviceConfigRecord::DestIP, false},
    {111, Text::Mac, &DeviceConfigRecord::DestMAC, false},
    {171, Text::TimeText, &DeviceConfigRecord::CbxBuildTime, true},
    {256, Text::DottedQuad, &DeviceConfigRecord::ArmVersion, true},
    {260, Text::DottedQuad, &DeviceConfigRecord::KernelVersion, true},
    {275, Text::DottedQuad, &DeviceConfigRecord::SyncboxIP, false},
    {295, Text::DottedQuad, &DeviceConfigRecord::MainMBCpuVersion, true},
    {299, Text::TimeText, &DeviceConfigRecord::MainMBCpuBuildTime, true},
    {307, Text::DottedQuad, &DeviceConfigRecord::DHCP_StaticIP, false},
};

// Texts stored last character first.

/// Positions of the 19 characters of a long serial number: 289 down to 284,
/// then 255 down to 243. A short one uses the last 13.
constexpr std::array<uint16_t, kLongSerialLength> LongSerialPositions()
{
    std::array<uint16_t, kLongSerialLength> p{};
    // Character 0 goes to 284 + 6 - 1 - 0 = 289 and character 5 to 284.
    for (size_t i = 0; i < kSerialHead; ++i) p[i] = static_cast<uint16_t>(kSerialHeadOffset + kSerialHead - 1 - i);
    // Continues in the second area: character 6 goes to 243 + 13 - 1 - 0 = 255 and character 18 to
    // 243.
    for (size_t i = 0; i < kShortSerialLength; ++i)
        p[kSerialHead + i] = static_cast<uint16_t>(kSerialOffset + kShortSerialLength - 1 - i);
    return p;
}

// Character 0 sits at 255 and character 12 at 243, the same bytes that hold characters 6 to 18 of
// a long serial number.
constexpr std::array<uint16_t, kShortSerialLength> ShortSerialPositions()
{
    std::array<uint16_t, kShortSerialLength> p{};
    for (size_t i = 0; i < kShortSerialLength; ++i)
        p[i] = static_cast<uint16_t>(kSerialOffset + kShortSerialLength - 1 - i);
    return p;
}

// Character 0 sits at 314 + 16 - 1 = 329 and character 15 at 314.
constexpr std::array<uint16_t, 16> ConfigCodePositions()
{
    std::array<uint16_t, 16> p{};
    for (size_t i = 0; i < kConfigCodeLength; ++i)
        p[i] = static_cast<uint16_t>(kConfigCodeOffset + kConfigCodeLength - 1 - i);
    return p;
}

// Computed at compile time and used by both conversions, so reading and writing agree on the
// reversed order.
constexpr auto kLongSerialPositions = LongSerialPositions();
constexpr auto kShortSerialPositions = ShortSerialPositions();
constexpr auto kConfigCodePositions = ConfigCodePositions();

// Both VT directions ask this one question, so a voltage is turned back into a raw value by the
// counterpart of the formula that produced it.
bool HasHighVtFormula(int32_t productNo) { return InFamily(Q2Family::kHighVtFormula, productNo); }

} // namespace

// Raw 100 gives 865 * 1.05 / 865 + 0.65 = 1.70 by the 965 formula, where a higher raw value means
// a lower voltage. By the linear formula the voltage rises with the raw value, and raw 1024 gives
// about 4.89.
float DeviceConfigVtFromRaw(int32_t productNo, uint16_t raw)
{
    return HasHighVtFormula(productNo) ? VtFromRawLinear(raw) : VtFromRaw965(raw);
}

// The 0.5 added before truncation rounds a positive result to the nearest raw value: 1.70 by the
// 965 formula gives about 100.5, stored as 100. Nothing is clamped: 1.0 by the linear formula
// gives about -60.9, truncated to -60 and stored as 65476.
uint16_t DeviceConfigVtToRaw(int32_t productNo, float volts)
{
    return HasHighVtFormula(productNo) ? VtToRawLinear(volts) : VtToRaw965(volts);
}

void DecodeDeviceConfig(const DeviceConfigBlock& block, DeviceConfigRecord& record)
{
    const Block& b = block;
    // Has to come first: it fills ProductNo, which selects the VT formula, and LongSerial, which
    // selects the serial number's positions.
    for (const NumberRow& row : kNumbers) {
        const uint32_t v = ReadLeBytes(&b[row.offset], Width(row.form));
        // A OneOrZero byte of 2 becomes 0, and a later encode then writes 0 in its place. The
        // other forms are taken as unsigned; the widest, U24, ends at 16777215, so the cast never
        // yields a negative number.
        record.*row.field = row.form == Num::OneOrZero ? (v == 1 ? 1 : 0) : static_cast<int32_t>(v);
    }
    for (const TextRow& row : kTexts) record.*row.field = drv::DecodeDeviceConfigText(b, row.offset, row.form);

    // Goes from block to record only; the encoder has no step for it.
    record.ProtocolVersion = drv::DecodeDeviceConfigProtocol(b, kProtocolVersionOffset);

    // Integer division drops the remainder: a raw 150 becomes 2, which the encoder writes back as
    // 120.
    record.AutoSleepIdleTime = static_cast<int32_t>(ReadLeBytes(&b[kAutoSleepOffset], 2) / 60);
    record.VT = DeviceConfigVtFromRaw(record.ProductNo, static_cast<uint16_t>(ReadLeBytes(&b[kVtOffset], 2)));

    const size_t t = kConfigTimeOffset;
    // The first byte counts years from 1900, so 124 means 2024. The other five are taken as they
    // are, without a check that they form a real date.
    record.ConfigTime = {1900 + b[t], b[t + 1], b[t + 2], b[t + 3], b[t + 4], b[t + 5]};

    const uint8_t subFlow = b[kFreesyncSubFlowOffset];
    // Only 2, 3 and 4 are kept; every other byte, 0 included, is reported as 1.
    record.FreesyncSubFlow = (subFlow == 2 || subFlow == 3 || subFlow == 4) ? subFlow : 1;

    // Any flag value other than 1 means the short form, and the bytes at 284 to 289 are then
    // ignored.
    record.SerialNo = record.LongSerial == 1 ? drv::DecodeDeviceConfigChars(b, kLongSerialPositions)
                                             : drv::DecodeDeviceConfigChars(b, kShortSerialPositions);
    record.ProductConfigCode = drv::DecodeDeviceConfigChars(b, kConfigCodePositions);

    for (size_t i = 0; i < std::size(kTests); ++i) record.*kTests[i] = b[kTestOffset + i];
    // Zero-extended: 0xFFFF is read as 65535, not as -1.
    for (size_t i = 0; i < std::size(kDebugs); ++i)
        record.*kDebugs[i] = static_cast<int32_t>(ReadLeBytes(&b[kDebugOffset + 2 * i], 2));
}

// Values are not range-checked; each number is cut to the width of its field, so 300 in a one-byte
// field is stored as 44. The record should stem from a decode of the same panel's block, since its
// ProductNo and LongSerial steer the encoding although neither is written.
void EncodeDeviceConfig(const DeviceConfigRecord& record, DeviceConfigBlock& block)
{
    Block& b = block;
    for (const NumberRow& row : kNumbers) {
        // Leaves the block's own bytes in place, even if the record holds something else.
        if (row.readOnly) continue;
        WriteLeBytes(&b[row.offset], Width(row.form), static_cast<uint32_t>(record.*row.field));
    }
    for (const TextRow& row : kTexts) {
        if (row.readOnly) continue;
        drv::EncodeDeviceConfigText(b, row.offset, row.form, record.*row.field);
    }

    // Unsigned arithmetic keeps the product defined for any input, but only 16 bits are stored:
    // 1092 gives 65520 and still fits, while 1093 gives 65580 and is stored as 44.
    WriteLeBytes(&b[kAutoSleepOffset], 2, static_cast<uint32_t>(record.AutoSleepIdleTime) * 60u);
    // The formula follows the record's ProductNo, not the block's bytes 0 and 1, so a cleared
    // record would be encoded by the formula for product 0.
    WriteLeBytes(&b[kVtOffset], 2, DeviceConfigVtToRaw(record.ProductNo, record.VT));

    const DeviceConfigTime& time = record.ConfigTime;
    const size_t t = kConfigTimeOffset;
    // Only the years 1900 to 2155 fit the byte and come back unchanged; 2024 is stored as 124.
    b[t] = static_cast<uint8_t>(static_cast<uint32_t>(time.year) - 1900u);
    b[t + 1] = static_cast<uint8_t>(time.month);
    b[t + 2] = static_cast<uint8_t>(time.day);
    b[t + 3] = static_cast<uint8_t>(time.hour);
    b[t + 4] = static_cast<uint8_t>(time.minute);
    b[t + 5] = static_cast<uint8_t>(time.second);

    // Stored without the decoder's mapping: a 0 in the record is written as 0 and reads back as 1.
    b[kFreesyncSubFlowOffset] = static_cast<uint8_t>(record.FreesyncSubFlow);
    // As decoding never fills this member, the value sent is the one last assigned to the record,
    // or 0 after Clear().
    WriteLeBytes(&b[kAutoPowerOffOffset], 2, static_cast<uint32_t>(record.AutoPowerOffTimeOut));

    // Both areas are zeroed whichever length applies. Otherwise a shorter text would keep the tail
    // of the previous one, and a short serial number would leave old characters in the long form's
    // head.
    for (size_t i = 0; i < kShortSerialLength; ++i) b[kSerialOffset + i] = 0;
    for (size_t i = 0; i < kSerialHead; ++i) b[kSerialHeadOffset + i] = 0;
    // Must match the block's byte 216, which stays as it was and decides how the next decode reads
    // these characters.
    if (record.LongSerial == 1)
        drv::EncodeDeviceConfigChars(b, kLongSerialPositions, record.SerialNo);
    else
        drv::EncodeDeviceConfigChars(b, kShortSerialPositions, record.SerialNo);
    // Not cleared first: bytes beyond a shorter code keep what they held.
    drv::EncodeDeviceConfigChars(b, kConfigCodePositions, record.ProductConfigCode);

    for (size_t i = 0; i < std::size(kTests); ++i) b[kTestOffset + i] = static_cast<uint8_t>(record.*kTests[i]);
    // Stores the low 16 bits, so -1 is written as 0xFFFF and reads back as 65535.
    for (size_t i = 0; i < std::size(kDebugs); ++i)
        WriteLeBytes(&b[kDebugOffset + 2 * i], 2, static_cast<uint32_t>(record.*kDebugs[i]));
}

} // namespace q2
