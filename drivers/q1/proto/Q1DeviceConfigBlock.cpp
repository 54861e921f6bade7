#include "drivers/q1/proto/Q1DeviceConfigBlock.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "drivers/q2/proto/Q2AddressText.h"
#include "framework/util/ByteOrder.h"

namespace q1 {

namespace {

using Block = DeviceConfigBlock;
using IntField = int32_t DeviceConfigRecord::*;
using TextField = std::string DeviceConfigRecord::*;

// ---- numbers: little-endian, `width` bytes ----

struct NumberRow {
    uint16_t offset;
    uint8_t width;
    IntField field;
};

// In block order. ZoomMode sits at 129 and BinningMode at 50, as the panel
// keeps them.
constexpr NumberRow kNumbers[] = {
    {0, 2, &DeviceConfigRecord::ProductNo},
    {36, 2, &DeviceConfigRecord::RowPreDelayTime},
    {38, 2, &DeviceConfigRecord::RowPostDelayTime},
    {48, 2, &DeviceConfigRecord::IntegrateTime},
    {50, 1, &DeviceConfigRecord::BinningMode},
    {51, 1, &DeviceConfigRecord::ExpEnable_SignalLevel},
    {52, 1, &DeviceConfigRecord::SelfClearEnable},
    {53, 2, &DeviceConfigRecord::SelfClearSpanTime},
    {55, 3, &DeviceConfigRecord::SequenceIntervalTime},
    {58, 1, &DeviceConfigRecord::TriggerMode},
    {59, 1, &DeviceConfigRecord::Byte59},
    {67, 2, &DeviceConfigRecord::TubeReadyTime},
    {69, 2, &DeviceConfigRecord::Word69},
    {71, 2, &DeviceConfigRecord::SetDelayTime},
    {73, 2, &DeviceConfigRecord::Word73},
    {75, 2, &DeviceConfigRecord::ExpWindowTime},
    {77, 2, &DeviceConfigRecord::Word77},
    {79, 2, &DeviceConfigRecord::SyncExpTime},
    {81, 2, &DeviceConfigRecord::Word81},
    {86, 1, &DeviceConfigRecord::PGA},
    {88, 1, &DeviceConfigRecord::Byte88},
    {90, 1, &DeviceConfigRecord::PrepCapMode},
    {91, 1, &DeviceConfigRecord::SelfCapEnable},
    {92, 1, &DeviceConfigRecord::FluroSync},
    {93, 2, &DeviceConfigRecord::SrcPort},
    {105, 2, &DeviceConfigRecord::DestPort},
    {117, 1, &DeviceConfigRecord::Byte117},
    {118, 1, &DeviceConfigRecord::Byte118},
    {119, 1, &DeviceConfigRecord::Byte119},
    {123, 1, &DeviceConfigRecord::PreviewImgMode},
    {125, 1, &DeviceConfigRecord::HWOffsetType},
    {126, 3, &DeviceConfigRecord::AcquireDelayTime},
    {129, 1, &DeviceConfigRecord::ZoomMode},
    {130, 1, &DeviceConfigRecord::Byte130},
    {131, 1, &DeviceConfigRecord::Byte131},
    {134, 1, &DeviceConfigRecord::ExpMode},
    {135, 2, &DeviceConfigRecord::AecMainTime},
    {137, 2, &DeviceConfigRecord::DynaOffsetGapTime},
    {139, 1, &DeviceConfigRecord::DynaOffsetEnable},
    {140, 2, &DeviceConfigRecord::ImagePktGapTime},
    {159, 1, &DeviceConfigRecord::OutModeCapTrig},
    {166, 1, &DeviceConfigRecord::HvgPrepOn},
    {167, 1, &DeviceConfigRecord::HvgXRayEnable},
    {168, 1, &DeviceConfigRecord::HvgXRayOn},
    {169, 1, &DeviceConfigRecord::HvgXRaySyncOut},
    {170, 1, &DeviceConfigRecord::HvgXRaySyncIn},
    {226, 1, &DeviceConfigRecord::SubProductNo},
};

// ---- texts ----

enum class Text : uint8_t {
    DottedQuad, ///< four bytes, highest offset first, "%d.%d.%d.%d"
    Mac,        ///< six bytes, highest offset first, "%02X" each
    BuildTime,  ///< four bytes in offset order, "%02u-%02u-%02u:%u"
};

struct TextRow {
    uint16_t offset; ///< the field's lowest byte
    Text form;
    TextField field;
};

constexpr TextRow kTexts[] = {
    {2, Text::DottedQuad, &DeviceConfigRecord::MainVersion},
    {6, Text::DottedQuad, &DeviceConfigRecord::ReadVersion},
    {17, Text::BuildTime, &DeviceConfigRecord::MasterBuildTime},
    {21, Text::BuildTime, &DeviceConfigRecord::SlaveBuildTime},
    {25, Text::BuildTime, &DeviceConfigRecord::McuBuildTime},
    {95, Text::DottedQuad, &DeviceConfigRecord::SrcIP},
    {99, Text::Mac, &DeviceConfigRecord::SrcMAC},
    {107, Text::DottedQuad, &DeviceConfigRecord::DestIP},
    {111, Text::Mac, &DeviceConfigRecord::DestMAC},
    {171, Text::BuildTime, &DeviceConfigRecord::CbxBuildTime},
};

/// The serial number: 13 characters, the first at byte 255, the last at 243.
constexpr uint16_t kSerialLast = 255;
constexpr size_t kSerialLength = 13;

constexpr uint16_t kVtOffset = 84;

std::string DecodeText(const Block& b, size_t o, Text form)
{
    char text[48];
    switch (form) {
    case Text::DottedQuad:
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[o + 3], b[o + 2], b[o + 1], b[o]);
        break;
    case Text::Mac:
        std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", b[o + 5], b[o + 4], b[o + 3], b[o + 2],
                      b[o + 1], b[o]);
        break;
    case Text::BuildTime:
        std::snprintf(text, sizeof text, "%02u-%02u-%02u:%u", unsigned{b[o]}, unsigned{b[o + 1]},
                      unsigned{b[o + 2]}, unsigned{b[o + 3]});
        break;
    }
    return text;
}

/// Reads "%02u-%02u-%02u:%u" (sscanf's rules). True and the four numbers in
/// text order when all four were read.
bool ParseBuildTime(const std::string& text, std::array<uint32_t, 4>& numbers)
{
    // c_str: a zero inside the text ends it, as it ends a C text.
    unsigned v[4] = {};
    if (std::sscanf(text.c_str(), "%02u-%02u-%02u:%u", &v[0], &v[1], &v[2], &v[3]) != 4) return false;
    for (size_t i = 0; i < 4; ++i) numbers[i] = v[i];
    return true;
}

/// Writes the text's numbers; a text that does not hold them all writes
/// nothing.
void EncodeText(Block& b, size_t o, Text form, const std::string& value)
{
    switch (form) {
    case Text::DottedQuad: {
        std::array<int32_t, 4> n{};
        if (!q2::ParseDottedQuad(value, n)) return;
        for (size_t i = 0; i < 4; ++i) b[o + 3 - i] = static_cast<uint8_t>(n[i] & 0xFF);
        break;
    }
    case Text::Mac: {
        std::array<uint32_t, 6> n{};
        if (!q2::ParseMacText(value, n)) return;
        for (size_t i = 0; i < 6; ++i) b[o + 5 - i] = static_cast<uint8_t>(n[i] & 0xFF);
        break;
    }
    case Text::BuildTime: {
        std::array<uint32_t, 4> n{};
        if (!ParseBuildTime(value, n)) return;
        for (size_t i = 0; i < 4; ++i) b[o + i] = static_cast<uint8_t>(n[i] & 0xFF);
        break;
    }
    }
}

std::string DecodeSerial(const Block& b)
{
    std::string serial;
    for (size_t i = 0; i < kSerialLength; ++i) {
        const uint8_t c = b[kSerialLast - i];
        if (c == 0) break;
        serial.push_back(static_cast<char>(c));
    }
    return serial;
}

/// The first 13 characters, the first to byte 255; a text of fewer (up to a
/// zero character) writes nothing.
void EncodeSerial(Block& b, const std::string& serial)
{
    const size_t length = serial.find('\0') == std::string::npos ? serial.size() : serial.find('\0');
    if (length < kSerialLength) return;
    for (size_t i = 0; i < kSerialLength; ++i) b[kSerialLast - i] = static_cast<uint8_t>(serial[i]);
}

} // namespace

float DeviceConfigVtFromRaw(uint16_t raw)
{
    const double volts = raw * 0.0009765625 * 20.0 * 1000.0 * 0.00018345864661654135 + 1.22;
    return static_cast<float>(volts);
}

uint16_t DeviceConfigVtToRaw(float volts)
{
    double raw = (static_cast<double>(volts) - 1.22) * 1024 * 6.65 / 24.4 + 0.5;
    // Below 1.22 V the value is negative and a huge one does not fit 16 bits:
    // either would be an undefined conversion. NaN fails the first test too.
    if (!(raw >= 0.0)) raw = 0.0;
    if (raw > 65535.0) raw = 65535.0;
    return static_cast<uint16_t>(raw);
}

void DecodeDeviceConfig(const DeviceConfigBlock& block, DeviceConfigRecord& record)
{
    for (const NumberRow& row : kNumbers)
        record.*row.field = static_cast<int32_t>(ReadLeBytes(&block[row.offset], row.width));
    for (const TextRow& row : kTexts) record.*row.field = DecodeText(block, row.offset, row.form);
    record.VT = DeviceConfigVtFromRaw(ReadLe16(&block[kVtOffset]));
    record.SerialNo = DecodeSerial(block);
}

void EncodeDeviceConfig(const DeviceConfigRecord& record, DeviceConfigBlock& block)
{
    for (const NumberRow& row : kNumbers)
        WriteLeBytes(&block[row.offset], row.width, static_cast<uint32_t>(record.*row.field));
    for (const TextRow& row : kTexts) EncodeText(block, row.offset, row.form, record.*row.field);
    WriteLe16(&block[kVtOffset], DeviceConfigVtToRaw(record.VT));
    EncodeSerial(block, record.SerialNo);
}

} // namespace q1
