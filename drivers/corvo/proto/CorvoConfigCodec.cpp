#include "drivers/corvo/proto/CorvoConfigCodec.h"

#include <array>
#include <cstddef>

#include "drivers/corvo/proto/CorvoProductFamilies.h"
#include "framework/util/ByteOrder.h"

namespace corvo {

namespace {

using Block = q2::DeviceConfigBlock;
using IntField = int32_t DeviceConfigRecord::*;
using TextField = std::string DeviceConfigRecord::*;
using Text = q2::DeviceConfigText;

/// A plain number of 1, 2 or 3 bytes.
struct NumberRow {
    uint16_t offset;
    uint8_t width;
    IntField field;
    bool written;
};

// In block order. Fields with a conversion of their own (AutoSleepIdleTime,
// VT, the year, FreesyncSubFlow) are handled apart.
constexpr NumberRow kNumbers[] = {
    {0, 2, &DeviceConfigRecord::ProductNo, false},
    {36, 2, &DeviceConfigRecord::RowPreDelayTime, true},
    {38, 2, &DeviceConfigRecord::RowPostDelayTime, true},
    {46, 2, &DeviceConfigRecord::Word46, true},
    {48, 2, &DeviceConfigRecord::IntegrateTime, true},
    {50, 1, &DeviceConfigRecord::BinningMode, true},
    {51, 1, &DeviceConfigRecord::ExpEnable_SignalLevel, true},
    {52, 1, &DeviceConfigRecord::SelfClearEnable, true},
    {53, 2, &DeviceConfigRecord::SelfClearSpanTime, true},
    {55, 2, &DeviceConfigRecord::SequenceIntervalTime, true},
    {57, 1, &DeviceConfigRecord::Byte57, true},
    {58, 1, &DeviceConfigRecord::TriggerMode, true},
    {59, 1, &DeviceConfigRecord::Byte59, true},
    {67, 2, &DeviceConfigRecord::TubeReadyTime, true},
    {69, 2, &DeviceConfigRecord::Word69, true},
    {71, 2, &DeviceConfigRecord::SetDelayTime, true},
    {73, 2, &DeviceConfigRecord::Word73, true},
    {75, 2, &DeviceConfigRecord::ExpWindowTime, true},
    {77, 2, &DeviceConfigRecord::Word77, true},
    {79, 2, &DeviceConfigRecord::SyncExpTime, true},
    {81, 2, &DeviceConfigRecord::Word81, true},
    {86, 1, &DeviceConfigRecord::PGA, true},
    {88, 1, &DeviceConfigRecord::Byte88, true},
    {90, 1, &DeviceConfigRecord::PrepCapMode, true},
    {91, 1, &DeviceConfigRecord::SelfCapEnable, true},
    {92, 1, &DeviceConfigRecord::FluroSync, true},
    {93, 2, &DeviceConfigRecord::SrcPort, true},
    {105, 2, &DeviceConfigRecord::DestPort, true},
    {118, 1, &DeviceConfigRecord::ConfigMonth, true},
    {119, 1, &DeviceConfigRecord::ConfigDay, true},
    {123, 1, &DeviceConfigRecord::PreviewImgMode, true},
    {125, 1, &DeviceConfigRecord::HWOffsetType, true},
    {126, 3, &DeviceConfigRecord::AcquireDelayTime, true},
    {129, 1, &DeviceConfigRecord::ZoomMode, true},
    {130, 1, &DeviceConfigRecord::Byte130, true},
    {131, 1, &DeviceConfigRecord::Byte131, true},
    {134, 1, &DeviceConfigRecord::ExpMode, true},
    {135, 2, &DeviceConfigRecord::AecMainTime, true},
    {137, 2, &DeviceConfigRecord::DynaOffsetGapTime, true},
    {139, 1, &DeviceConfigRecord::DynaOffsetEnable, true},
    {140, 2, &DeviceConfigRecord::ImagePktGapTime, true},
    {144, 1, &DeviceConfigRecord::FreesyncCenterThreshold, true},
    {145, 1, &DeviceConfigRecord::FreesyncEdgeThreshold, true},
    {147, 1, &DeviceConfigRecord::HWGainEnable, true},
    {166, 1, &DeviceConfigRecord::HvgPrepOn, true},
    {167, 1, &DeviceConfigRecord::HvgXRayEnable, true},
    {168, 1, &DeviceConfigRecord::HvgXRayOn, true},
    {169, 1, &DeviceConfigRecord::HvgXRaySyncOut, true},
    {170, 1, &DeviceConfigRecord::HvgXRaySyncIn, true},
    {176, 1, &DeviceConfigRecord::FSyncParalClearTimes, true},
    {177, 1, &DeviceConfigRecord::FSyncFastScanCpvCycle, true},
    {178, 2, &DeviceConfigRecord::FSyncTriggerCheckTimeout, true},
    {180, 2, &DeviceConfigRecord::FSyncSegmentThreshold, true},
    {182, 2, &DeviceConfigRecord::FSyncLineThreshold, true},
    {184, 2, &DeviceConfigRecord::FSyncFalseTriggerUnresponseStageTime, true},
    {186, 1, &DeviceConfigRecord::FSyncParalClearLine, true},
    {226, 1, &DeviceConfigRecord::SubProductNo, true},
    {270, 1, &DeviceConfigRecord::ImageChProtocol, true},
    {273, 2, &DeviceConfigRecord::Word273, true},
    {279, 2, &DeviceConfigRecord::Word279, true},
    {281, 2, &DeviceConfigRecord::OffsetBase, true},
};

struct TextRow {
    uint16_t offset;
    Text form;
    TextField field;
    bool written;
};

constexpr TextRow kTexts[] = {
    {2, Text::DottedQuad, &DeviceConfigRecord::MainVersion, false},
    {6, Text::DottedQuad, &DeviceConfigRecord::ReadVersion, false},
    {10, Text::DottedQuad, &DeviceConfigRecord::McuVersion, false},
    {17, Text::TimeText, &DeviceConfigRecord::MasterBuildTime, false},
    {21, Text::TimeText, &DeviceConfigRecord::SlaveBuildTime, false},
    {25, Text::TimeText, &DeviceConfigRecord::McuBuildTime, false},
    {95, Text::DottedQuad, &DeviceConfigRecord::SrcIP, true},
    {99, Text::Mac, &DeviceConfigRecord::SrcMAC, true},
    {107, Text::DottedQuad, &DeviceConfigRecord::DestIP, true},
    {111, Text::Mac, &DeviceConfigRecord::DestMAC, true},
    {171, Text::TimeText, &DeviceConfigRecord::CbxBuildTime, false},
    {256, Text::DottedQuad, &DeviceConfigRecord::ArmVersion, false},
    {260, Text::DottedQuad, &DeviceConfigRecord::KernelVersion, false},
    {275, Text::DottedQuad, &DeviceConfigRecord::SyncboxIP, true},
};

constexpr uint16_t kProtocolVersionOffset = 14;
constexpr uint16_t kAutoSleepOffset = 44;
constexpr uint32_t kSecondsPerMinute = 60;
constexpr uint16_t kVtOffset = 84;
constexpr uint16_t kYearOffset = 117;
constexpr int32_t kYearBase = 1900;
constexpr uint16_t kFreesyncSubFlowOffset = 148;
/// The serial number's 13 characters, the first at byte 255, the last at 243.
constexpr uint16_t kSerialOffset = 243;
constexpr size_t kSerialLength = 13;

constexpr std::array<uint16_t, kSerialLength> SerialPositions()
{
    std::array<uint16_t, kSerialLength> p{};
    for (size_t i = 0; i < kSerialLength; ++i) p[i] = static_cast<uint16_t>(kSerialOffset + kSerialLength - 1 - i);
    return p;
}

constexpr auto kSerialPositions = SerialPositions();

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
    for (const NumberRow& row : kNumbers)
        record.*row.field = static_cast<int32_t>(ReadLeBytes(&b[row.offset], row.width));
    for (const TextRow& row : kTexts) record.*row.field = q2::DecodeDeviceConfigText(b, row.offset, row.form);
    record.ProtocolVersion = q2::DecodeDeviceConfigProtocol(b, kProtocolVersionOffset);

    record.AutoSleepIdleTime = static_cast<int32_t>(ReadLe16(&b[kAutoSleepOffset]) / kSecondsPerMinute);
    const uint16_t vtRaw = ReadLe16(&b[kVtOffset]);
    record.VT = HasVtFormula965(record.ProductNo) ? q2::VtFromRaw965(vtRaw) : q2::VtFromRawLinear(vtRaw);
    record.ConfigYear = b[kYearOffset] + kYearBase;
    record.FreesyncSubFlow = DecodeFreesyncSubFlow(b[kFreesyncSubFlowOffset], rule);
    record.SerialNo = q2::DecodeDeviceConfigChars(b, kSerialPositions);
}

void EncodeDeviceConfig(const DeviceConfigRecord& record, Block& b)
{
    for (const NumberRow& row : kNumbers)
        if (row.written) WriteLeBytes(&b[row.offset], row.width, static_cast<uint32_t>(record.*row.field));
    for (const TextRow& row : kTexts)
        if (row.written) q2::EncodeDeviceConfigText(b, row.offset, row.form, record.*row.field);

    WriteLe16(&b[kAutoSleepOffset], static_cast<uint16_t>(static_cast<uint32_t>(record.AutoSleepIdleTime) *
                                                          kSecondsPerMinute));
    WriteLe16(&b[kVtOffset],
              HasVtFormula965(record.ProductNo) ? q2::VtToRaw965(record.VT) : q2::VtToRawLinear(record.VT));
    b[kYearOffset] = static_cast<uint8_t>(record.ConfigYear - kYearBase);
    b[kFreesyncSubFlowOffset] = static_cast<uint8_t>(record.FreesyncSubFlow);
    q2::EncodeDeviceConfigChars(b, kSerialPositions, record.SerialNo);
}

} // namespace corvo
