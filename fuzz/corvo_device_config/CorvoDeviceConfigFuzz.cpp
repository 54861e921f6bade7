// The Corvo configuration block: decode, encode into a copy, decode again,
// by the rule of each build.
//
// Input: byte 0 picks the build's free-sync sub-flow rule (its low bit); the
// rest is the block (cut or zero-padded to 512 bytes).
//
// Properties: the second decode gives the same record; encoding that record
// again changes no byte; the encoder never touches a read-only byte or one
// no field covers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "drivers/corvo/proto/CorvoConfigCodec.h"
#include "fuzz/FuzzCheck.h"

namespace {

/// Bytes the encoder must leave as they are: read-only fields (product,
/// versions, build times) and bytes no field covers.
bool NeverWritten(size_t i)
{
    static const std::pair<size_t, size_t> kRanges[] = {
        {0, 35},    {40, 43},   {60, 66},   {83, 83},   {87, 87},   {89, 89},   {120, 122}, {124, 124},
        {132, 133}, {142, 143}, {146, 146}, {149, 165}, {171, 175}, {187, 225}, {227, 242}, {256, 269},
        {271, 272}, {283, 511}};
    for (const auto& [first, last] : kRanges)
        if (i >= first && i <= last) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const auto rule = (data[0] & 1) != 0 ? corvo::FreesyncSubFlowRule::kTwoAndThree
                                         : corvo::FreesyncSubFlowRule::kTwoOnly;
    q2::DeviceConfigBlock block{};
    std::copy(data + 1, data + 1 + std::min(size - 1, block.size()), block.begin());

    corvo::DeviceConfigRecord first;
    corvo::DecodeDeviceConfig(block, first, rule);

    q2::DeviceConfigBlock copy = block;
    corvo::EncodeDeviceConfig(first, copy);
    for (size_t i = 0; i < copy.size(); ++i) {
        if (NeverWritten(i)) FUZZ_CHECK(copy[i] == block[i]);
    }

    corvo::DeviceConfigRecord second;
    corvo::DecodeDeviceConfig(copy, second, rule);
    FUZZ_CHECK(second == first);

    q2::DeviceConfigBlock again = copy;
    corvo::EncodeDeviceConfig(second, again);
    FUZZ_CHECK(again == copy);
    return 0;
}
