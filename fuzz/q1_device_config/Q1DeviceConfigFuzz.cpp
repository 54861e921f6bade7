// The Q1 configuration block: decode any block, encode the record over it
// and decode again; then encode records with arbitrary texts and numbers.
//
// Input: bytes 0-255 the block (zero-padded when shorter); the rest a
// record's values: 47 numbers of 4 bytes each (little-endian), 4 bytes of
// VT (any float's bits), then the 11 texts (the version, build-time,
// address, MAC and serial fields) separated by 0x1F; missing values are 0
// or empty.
//
// Properties: an unchanged record reproduces the block byte for byte and
// decodes again to the same record; encoding any record never touches a byte
// that no field covers, and what it writes decodes and encodes back to the
// same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "drivers/q1/proto/Q1DeviceConfigBlock.h"
#include "fuzz/FuzzCheck.h"

using namespace q1;

namespace {

using IntField = int32_t DeviceConfigRecord::*;
using TextField = std::string DeviceConfigRecord::*;

constexpr IntField kNumbers[] = {
    &DeviceConfigRecord::ProductNo,        &DeviceConfigRecord::RowPreDelayTime,
    &DeviceConfigRecord::RowPostDelayTime, &DeviceConfigRecord::IntegrateTime,
    &DeviceConfigRecord::ZoomMode,         &DeviceConfigRecord::ExpEnable_SignalLevel,
    &DeviceConfigRecord::SelfClearEnable,  &DeviceConfigRecord::SelfClearSpanTime,
    &DeviceConfigRecord::SequenceIntervalTime, &DeviceConfigRecord::TriggerMode,
    &DeviceConfigRecord::Byte59,           &DeviceConfigRecord::TubeReadyTime,
    &DeviceConfigRecord::Word69,           &DeviceConfigRecord::SetDelayTime,
    &DeviceConfigRecord::Word73,           &DeviceConfigRecord::ExpWindowTime,
    &DeviceConfigRecord::Word77,           &DeviceConfigRecord::SyncExpTime,
    &DeviceConfigRecord::Word81,           &DeviceConfigRecord::PGA,
    &DeviceConfigRecord::Byte88,           &DeviceConfigRecord::PrepCapMode,
    &DeviceConfigRecord::SelfCapEnable,    &DeviceConfigRecord::FluroSync,
    &DeviceConfigRecord::SrcPort,          &DeviceConfigRecord::DestPort,
    &DeviceConfigRecord::Byte117,          &DeviceConfigRecord::Byte118,
    &DeviceConfigRecord::Byte119,          &DeviceConfigRecord::PreviewImgMode,
    &DeviceConfigRecord::HWOffsetType,     &DeviceConfigRecord::AcquireDelayTime,
    &DeviceConfigRecord::BinningMode,      &DeviceConfigRecord::Byte130,
    &DeviceConfigRecord::Byte131,          &DeviceConfigRecord::ExpMode,
    &DeviceConfigRecord::AecMainTime,      &DeviceConfigRecord::DynaOffsetGapTime,
    &DeviceConfigRecord::DynaOffsetEnable, &DeviceConfigRecord::ImagePktGapTime,
    &DeviceConfigRecord::OutModeCapTrig,   &DeviceConfigRecord::HvgPrepOn,
    &DeviceConfigRecord::HvgXRayEnable,    &DeviceConfigRecord::HvgXRayOn,
    &DeviceConfigRecord::HvgXRaySyncOut,   &DeviceConfigRecord::HvgXRaySyncIn,
    &DeviceConfigRecord::SubProductNo,
};

static_assert(std::size(kNumbers) == 47, "every number of the record");

constexpr TextField kTexts[] = {
    &DeviceConfigRecord::MainVersion,  &DeviceConfigRecord::ReadVersion,    &DeviceConfigRecord::MasterBuildTime,
    &DeviceConfigRecord::SlaveBuildTime, &DeviceConfigRecord::McuBuildTime, &DeviceConfigRecord::SrcIP,
    &DeviceConfigRecord::SrcMAC,       &DeviceConfigRecord::DestIP,         &DeviceConfigRecord::DestMAC,
    &DeviceConfigRecord::CbxBuildTime, &DeviceConfigRecord::SerialNo,
};

/// Bytes that no field covers (first, last).
bool Uncovered(size_t i)
{
    static const size_t kRanges[][2] = {{10, 16},   {29, 35},   {40, 47},   {60, 66},   {83, 83},
                                        {87, 87},   {89, 89},   {120, 122}, {124, 124}, {132, 133},
                                        {142, 158}, {160, 165}, {175, 225}, {227, 242}};
    for (const auto& range : kRanges)
        if (i >= range[0] && i <= range[1]) return true;
    return false;
}

/// A record from the input's values.
DeviceConfigRecord RecordOf(const uint8_t* data, size_t size)
{
    DeviceConfigRecord record;
    size_t at = 0;
    for (IntField field : kNumbers) {
        uint32_t value = 0;
        if (at + 4 <= size) std::memcpy(&value, data + at, 4);
        at += 4;
        record.*field = static_cast<int32_t>(value);
    }
    float vt = 0.0f; // any bits: NaN, infinities, huge values
    if (at + 4 <= size) std::memcpy(&vt, data + at, 4);
    at += 4;
    record.VT = vt;
    for (TextField field : kTexts) {
        std::string text;
        while (at < size && data[at] != 0x1F) text.push_back(static_cast<char>(data[at++]));
        ++at;
        record.*field = text;
    }
    return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DeviceConfigBlock block{};
    std::copy(data, data + std::min(size, block.size()), block.begin());

    // Decode, encode over the same block, decode again.
    DeviceConfigRecord first;
    DecodeDeviceConfig(block, first);
    DeviceConfigBlock copy = block;
    EncodeDeviceConfig(first, copy);
    FUZZ_CHECK(copy == block);
    DeviceConfigRecord second;
    DecodeDeviceConfig(copy, second);
    FUZZ_CHECK(second == first);

    // Any record over the block.
    const size_t rest = size > block.size() ? size - block.size() : 0;
    const DeviceConfigRecord any = RecordOf(data + block.size() * (rest > 0), rest);
    DeviceConfigBlock written = block;
    EncodeDeviceConfig(any, written);
    for (size_t i = 0; i < written.size(); ++i)
        if (Uncovered(i)) FUZZ_CHECK(written[i] == block[i]);
    DeviceConfigRecord back;
    DecodeDeviceConfig(written, back);
    DeviceConfigBlock again = written;
    EncodeDeviceConfig(back, again);
    FUZZ_CHECK(again == written);
    return 0;
}
