/*
 * Converts the 256-byte block to a record and back, driven by tables that tie a block offset to a
 * record member. Decoder and encoder walk the same tables, so a new row takes effect in both
 * directions at once. The VT voltage and the serial number stand outside the tables, because one
 * needs scaling and the other runs backwards through the block. Encoding patches a block in place,
 * so the caller must pass one that already holds the panel's bytes.
 */
#include "drivers/q1/proto/Q1DeviceConfigBlock.h"

#include <array>
#include <cmath>
#include <string>

#include "drivers/shared/proto/DeviceConfigText.h"
#include "framework/util/ByteOrder.h"

namespace q1 {

namespace {

using Block = DeviceConfigBlock;
using IntField = int32_t DeviceConfigRecord::*;
using TextField = std::string DeviceConfigRecord::*;

// ---- numbers: little-endian, `width` bytes ----

struct NumberRow {
    uint16_t offset;
    // The widest rows have 3 bytes, so a decoded number is at most 16777215 and fits int32_t
    // without turning negative.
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

using Text = drv::DeviceConfigText;

// The form decides how many bytes from the offset belong to the field: four for a dotted quad or a
// build time, six for a MAC.
struct TextRow {
    uint16_t offset; ///< the field's lowest byte
    Text form;
    TextField field;
};

constexpr TextRow kTexts[] = {
    {2, Text::DottedQuad, &DeviceConfigRecord::MainVersion},
    {6, Text::DottedQuad, &DeviceConfigRecord::ReadVersion},
    {17, Text::TimeText, &DeviceConfigRecord::MasterBuildTime},
    {21, Text::TimeText, &DeviceConfigRecord::SlaveBuildTime},
    {25, Text::TimeText, &DeviceConfigRecord::McuBuildTime},
    {95, Text::DottedQuad, &DeviceConfigRecord::SrcIP},
    {99, Text::Mac, &DeviceConfigRecord::SrcMAC},
    {107, Text::DottedQuad, &DeviceConfigRecord::DestIP},
    {111, Text::Mac, &DeviceConfigRecord::DestMAC},
    {171, Text::TimeText, &DeviceConfigRecord::CbxBuildTime},
};

/// The serial number: 13 characters, the first at byte 255, the last at 243.
constexpr uint16_t kSerialLast = 255;
constexpr size_t kSerialLength = 13;

// Lists the byte of each character, p[0] = 255 down to p[12] = 243. It is worked out at compile
// time and shared by decoder and encoder, so both keep the same order.
constexpr std::array<uint16_t, kSerialLength> SerialPositions()
{
    std::array<uint16_t, kSerialLength> p{};
    for (size_t i = 0; i < kSerialLength; ++i) p[i] = static_cast<uint16_t>(kSerialLast - i);
    return p;
}

constexpr auto kSerialPositions = SerialPositions();

// Two bytes, 84 and 85. They have no row in kNumbers because the record holds the scaled voltage,
// not the raw integer.
constexpr uint16_t kVtOffset = 84;

/// Unlike the Q2 blocks' texts, the Q1 block's build times are written too;
/// a text that does not hold what its form needs writes nothing.
void EncodeText(Block& b, size_t o, Text form, const std::string& value)
{
    if (form == Text::TimeText)
        drv::EncodeDeviceConfigTimeText(b, o, value);
    else
        drv::EncodeDeviceConfigText(b, o, form, value);
}

/// The first 13 characters, the first to byte 255; a text of fewer (up to a
/// zero character) writes nothing.
void EncodeSerial(Block& b, const std::string& serial)
{
    // Counts characters up to the first zero, so a serial that decoded short, say to 12
    // characters, is not written back and the block keeps its own bytes. Of 15 characters the
    // first 13 are written.
    const size_t length = serial.find('\0') == std::string::npos ? serial.size() : serial.find('\0');
    if (length < kSerialLength) return;
    drv::EncodeDeviceConfigChars(b, kSerialPositions, serial);
}

} // namespace

// The constants are the scale factor multiplied out: 0.0009765625 is 1/1024, and 20 x 1000 x
// 0.000183... is 24.4/6.65. Raw 0 gives 1.22 V and raw 1024 about 4.889 V.
float DeviceConfigVtFromRaw(uint16_t raw)
{
    const double volts = raw * 0.0009765625 * 20.0 * 1000.0 * 0.00018345864661654135 + 1.22;
    return static_cast<float>(volts);
}

uint16_t DeviceConfigVtToRaw(float volts)
{
    // The added 0.5 makes the final truncation round to the nearest raw value. One raw step is
    // about 0.0036 V, far more than the float loses, so a decoded voltage encodes back to the same
    // raw value: 4.889 V gives about 1024.5, cut to 1024.
    double raw = (static_cast<double>(volts) - 1.22) * 1024 * 6.65 / 24.4 + 0.5;
    // Below 1.22 V the value is negative and a huge one does not fit 16 bits:
    // either would be an undefined conversion. NaN fails the first test too.
    if (!(raw >= 0.0)) raw = 0.0;
    // At about 236 V the raw range ends; 300 V would give some 83000 and is held to 65535.
    if (raw > 65535.0) raw = 65535.0;
    return static_cast<uint16_t>(raw);
}

// Checks nothing about the block's origin. The zeros left by a failed ExtractConfigBlock decode to
// zero numbers and a VT of 1.22, so callers need that function's result to tell them from a real
// configuration.
void DecodeDeviceConfig(const DeviceConfigBlock& block, DeviceConfigRecord& record)
{
    for (const NumberRow& row : kNumbers)
        record.*row.field = static_cast<int32_t>(ReadLeBytes(&block[row.offset], row.width));
    for (const TextRow& row : kTexts) record.*row.field = drv::DecodeDeviceConfigText(block, row.offset, row.form);
    record.VT = DeviceConfigVtFromRaw(ReadLe16(&block[kVtOffset]));
    record.SerialNo = drv::DecodeDeviceConfigChars(block, kSerialPositions);
}

// No two fields share a byte, so the order of the steps does not matter, and a new row must keep
// clear of the others, of bytes 84-85 and of 243-255. Bytes such as 10 to 16 belong to no field:
// starting from an empty block would send them to the panel as zeros.
void EncodeDeviceConfig(const DeviceConfigRecord& record, DeviceConfigBlock& block)
{
    for (const NumberRow& row : kNumbers)
        WriteLeBytes(&block[row.offset], row.width, static_cast<uint32_t>(record.*row.field));
    for (const TextRow& row : kTexts) EncodeText(block, row.offset, row.form, record.*row.field);
    // Numbers and VT are written whatever the record holds, whereas an unusable text or serial
    // leaves its bytes alone.
    WriteLe16(&block[kVtOffset], DeviceConfigVtToRaw(record.VT));
    EncodeSerial(block, record.SerialNo);
}

} // namespace q1
