/*
 * Converts the panel's configuration block to a DeviceConfigRecord and back. Two tables drive most
 * of the work, one for plain numbers and one for texts, and both directions walk the same rows, so
 * an offset or width is stated once. The few values that need a conversion of their own are
 * handled after the tables. Encoding changes only the writable parts of the block it is given, and
 * both directions pick the VT formula by the record's ProductNo.
 */
#include "drivers/corvo/proto/CorvoConfigCodec.h"

#include <array>
#include <cstddef>

#include "drivers/corvo/proto/CorvoProductFamilies.h"
#include "framework/util/ByteOrder.h"

namespace corvo {

namespace {

using Block = q2::DeviceConfigBlock;
using IntField = int32_t DeviceConfigRecord::*;
using Text = drv::DeviceConfigText;

/// A plain number of 1, 2 or 3 bytes.
struct NumberRow {
    // Position in the block of the number's lowest byte.
    uint16_t offset;
    // With at most 3 bytes the unsigned value fits int32_t, so a decoded number is never negative.
    uint8_t width;
    // A pointer to member, so one loop can reach the field in whichever record it is given.
    IntField field;
    // When true, EncodeDeviceConfig skips the row, so a change made to the field in the record
    // never reaches the block.
    bool readOnly;
};

// In block order. Fields with a conversion of their own (AutoSleepIdleTime,
// VT, the year, FreesyncSubFlow) are handled apart.
constexpr NumberRow kNumbers[] = {
    {0, 2, &DeviceConfigRecord::ProductNo, true},
    {36, 2, &DeviceConfigRecord::RowPreDelayTime, false},
    {38, 2, &DeviceConfigRecord::RowPostDelayTime, false},
    {46, 2, &DeviceConfigRecord::Word46, false},
    {48, 2, &DeviceConfigRecord::IntegrateTime, false},
    {50, 1, &DeviceConfigRecord::BinningMode, false},
    {51, 1, &DeviceConfigRecord::ExpEnable_SignalLevel, false},
    {52, 1, &DeviceConfigRecord::SelfClearEnable, false},
    {53, 2, &DeviceConfigRecord::SelfClearSpanTime, false},
    {55, 2, &DeviceConfigRecord::SequenceIntervalTime, false},
    {57, 1, &DeviceConfigRecord::Byte57, false},
    {58, 1, &DeviceConfigRecord::TriggerMode, false},
    {59, 1, &DeviceConfigRecord::Byte59, false},
    {67, 2, &DeviceConfigRecord::TubeReadyTime, false},
    {69, 2, &DeviceConfigRecord::Word69, false},
    {71, 2, &DeviceConfigRecord::SetDelayTime, false},
    {73, 2, &DeviceConfigRecord::Word73, false},
    {75, 2, &DeviceConfigRecord::ExpWindowTime, false},
    {77, 2, &DeviceConfigRecord::Word77, false},
    {79, 2, &DeviceConfigRecord::SyncExpTime, false},
    {81, 2, &DeviceConfigRecord::Word81, false},
    {86, 1, &DeviceConfigRecord::PGA, false},
    {88, 1, &DeviceConfigRecord::Byte88, false},
    {90, 1, &DeviceConfigRecord::PrepCapMode, false},
    {91, 1, &DeviceConfigRecord::SelfCapEnable, false},
    {92, 1, &DeviceConfigRecord::FluroSync, false},
    {93, 2, &DeviceConfigRecord::SrcPort, false},
    {105, 2, &DeviceConfigRecord::DestPort, false},
    {118, 1, &DeviceConfigRecord::ConfigMonth, false},
    {119, 1, &DeviceConfigRecord::ConfigDay, false},
    {123, 1, &DeviceConfigRecord::PreviewImgMode, false},
    {125, 1, &DeviceConfigRecord::HWOffsetType, false},
    {126, 3, &DeviceConfigRecord::AcquireDelayTime, false},
    {129, 1, &DeviceConfigRecord::ZoomMode, false},
    {130, 1, &DeviceConfigRecord::Byte130, false},
    {131, 1, &DeviceConfigRecord::Byte131, false},
    {134, 1, &DeviceConfigRecord::ExpMode, false},
    {135, 2, &DeviceConfigRecord::AecMainTime, false},
    {137, 2, &DeviceConfigRecord::DynaOffsetGapTime, false},
    {139, 1, &DeviceConfigRecord::DynaOffsetEnable, false},
    {140, 2, &DeviceConfigRecord::ImagePktGapTime, false},
    {144, 1, &DeviceConfigRecord::FreesyncCenterThreshold, false},
    {145, 1, &DeviceConfigRecord::FreesyncEdgeThreshold, false},
    {147, 1, &DeviceConfigRecord::HWGainEnable, false},
    {166, 1, &DeviceConfigRecord::HvgPrepOn, false},
    {167, 1, &DeviceConfigRecord::HvgXRayEnable, false},
    {168, 1, &DeviceConfigRecord::HvgXRayOn, false},
    {169, 1, &DeviceConfigRecord::HvgXRaySyncOut, false},
    {170, 1, &DeviceConfigRecord::HvgXRaySyncIn, false},
    {176, 1, &DeviceConfigRecord::FSyncParalClearTimes, false},
    {177, 1, &DeviceConfigRecord::FSyncFastScanCpvCycle, false},
    {178, 2, &DeviceConfigRecord::FSyncTriggerCheckTimeout, false},
    {180, 2, &DeviceConfigRecord::FSyncSegmentThreshold, false},
    {182, 2, &DeviceConfigRecord::FSyncLineThreshold, false},
    {184, 2, &DeviceConfigRecord::FSyncFalseTriggerUnresponseStageTime, false},
    {186, 1, &DeviceConfigRecord::FSyncParalClearLine, false},
    {226, 1, &DeviceConfigRecord::SubProductNo, false},
    {270, 1, &DeviceConfigRecord::ImageChProtocol, false},
    {273, 2, &DeviceConfigRecord::Word273, false},
    {279, 2, &DeviceConfigRecord::Word279, false},
    {281, 2, &DeviceConfigRecord::OffsetBase, false},
};

using TextRow = drv::DeviceConfigTextRow<DeviceConfigRecord>;

// Differs from Brisa's (DeviceConfigMapping.cpp): Corvo's block has no shock MCU, main board CPU or DHCP texts.
constexpr TextRow kTexts[] = {
    {2, Text::DottedQuad, &DeviceConfigRecord::MainVersion, true},
    {6, Text::DottedQuad, &DeviceConfigRecord::ReadVersion, true},
    {10, Text::DottedQuad, &DeviceConfigRecord::McuVersion, true},
    {17, Text::TimeText, &DeviceConfigRecord::MasterBuildTime, true},
    {21, Text::TimeText, &DeviceConfigRecord::SlaveBuildTime, true},
    {25, Text::TimeText, &DeviceConfigRecord::McuBuildTime, true},
    {95, Text::DottedQuad, &DeviceConfigRecord::SrcIP, false},
    {99, Text::Mac, &DeviceConfigRecord::SrcMAC, false},
    {107, Text::DottedQuad, &DeviceConfigRecord::DestIP, false},
    {111, Text::Mac, &DeviceConfigRecord::DestMAC, false},
    {171, Text::TimeText, &DeviceConfigRecord::CbxBuildTime, true},
    {256, Text::DottedQuad, &DeviceConfigRecord::ArmVersion, true},
    {260, Text::DottedQuad, &DeviceConfigRecord::KernelVersion, true},
    {275, Text::DottedQuad, &DeviceConfigRecord::SyncboxIP, false},
};

// Used by the decoder alone, which makes the protocol version read-only although it has no table
// row.
constexpr uint16_t kProtocolVersionOffset = 14;
constexpr uint16_t kAutoSleepOffset = 44;
// The block holds the idle time in seconds, the record in whole minutes: raw 600 becomes 10, and
// raw 659 also becomes 10 and is written back as 600.
constexpr uint32_t kSecondsPerMinute = 60;
constexpr uint16_t kVtOffset = 84;
constexpr uint16_t kYearOffset = 117;
// The block's single byte counts years from here, so 125 stands for 2025 and the highest, 255, for
// 2155.
constexpr int32_t kYearBase = 1900;
constexpr uint16_t kFreesyncSubFlowOffset = 148;
/// The serial number's 13 characters, the first at byte 255, the last at 243.
constexpr uint16_t kSerialOffset = 243;
constexpr size_t kSerialLength = 13;

// Gives the block position of each character in reading order: i = 0 yields 243 + 13 - 1 - 0 =
// 255, and i = 12 yields 243. The text is stored back to front, and decoder and encoder share this
// one list so that they agree on the order.
constexpr std::array<uint16_t, kSerialLength> SerialPositions()
{
    std::array<uint16_t, kSerialLength> p{};
    for (size_t i = 0; i < kSerialLength; ++i) p[i] = static_cast<uint16_t>(kSerialOffset + kSerialLength - 1 - i);
    return p;
}

constexpr auto kSerialPositions = SerialPositions();

// Under kTwoOnly a raw 3 decodes as 1, as do 0 and 4 under either rule. The encoder writes the
// decoded number, so a raw 0 goes back to the block as 1.
int32_t DecodeFreesyncSubFlow(uint8_t value, FreesyncSubFlowRule rule)
{
    if (value == 2) return 2;
    if (value == 3 && rule == FreesyncSubFlowRule::kTwoAndThree) return 3;
    return 1;
}

} // namespace

bool HasVtFormula965(int32_t productNo) { return InFamily(CorvoFamily::kVtFormula965, productNo); }

void DecodeDeviceConfig(const Block& b, DeviceConfigRecord& record, FreesyncSubFlowRule rule)
{
    // Must run before the VT conversion below, which needs ProductNo from the row at offset 0. As
    // an example, bytes 0x10 0x27 at offset 48 give an IntegrateTime of 0x2710, which is 10000.
    for (const NumberRow& row : kNumbers)
        record.*row.field = static_cast<int32_t>(ReadLeBytes(&b[row.offset], row.width));
    for (const TextRow& row : kTexts) record.*row.field = drv::DecodeDeviceConfigText(b, row.offset, row.form);
    record.ProtocolVersion = drv::DecodeDeviceConfigProtocol(b, kProtocolVersionOffset);

    record.AutoSleepIdleTime = static_cast<int32_t>(ReadLe16(&b[kAutoSleepOffset]) / kSecondsPerMinute);
    const uint16_t vtRaw = ReadLe16(&b[kVtOffset]);
    record.VT = HasVtFormula965(record.ProductNo) ? q2::VtFromRaw965(vtRaw) : q2::VtFromRawLinear(vtRaw);
    record.ConfigYear = b[kYearOffset] + kYearBase;
    record.FreesyncSubFlow = DecodeFreesyncSubFlow(b[kFreesyncSubFlowOffset], rule);
    record.SerialNo = drv::DecodeDeviceConfigChars(b, kSerialPositions);
}

void EncodeDeviceConfig(const DeviceConfigRecord& record, Block& b)
{
    // A field should fit its row's width: up to 255 for 1 byte, 65535 for 2 and 16777215 for 3.
    for (const NumberRow& row : kNumbers)
        if (!row.readOnly) WriteLeBytes(&b[row.offset], row.width, static_cast<uint32_t>(record.*row.field));
    for (const TextRow& row : kTexts)
        if (!row.readOnly) drv::EncodeDeviceConfigText(b, row.offset, row.form, record.*row.field);

    // The product is formed unsigned and then cut to 16 bits. Up to 1092 minutes fit (65520
    // seconds); 1093 would give 65580 and wrap to 44.
    WriteLe16(&b[kAutoSleepOffset], static_cast<uint16_t>(static_cast<uint32_t>(record.AutoSleepIdleTime) *
                                                          kSecondsPerMinute));
    // ProductNo itself is not written, yet it chooses the formula, so it must still be the number
    // decoded from this panel for the raw value to read back as the same VT.
    WriteLe16(&b[kVtOffset],
              HasVtFormula965(record.ProductNo) ? q2::VtToRaw965(record.VT) : q2::VtToRawLinear(record.VT));
    b[kYearOffset] = static_cast<uint8_t>(record.ConfigYear - kYearBase);
    // No FreesyncSubFlowRule applies on the way out: a 3 in the record is written as 3, even where
    // kTwoOnly would read it back as 1.
    b[kFreesyncSubFlowOffset] = static_cast<uint8_t>(record.FreesyncSubFlow);
    drv::EncodeDeviceConfigChars(b, kSerialPositions, record.SerialNo);
}

} // namespace corvo
