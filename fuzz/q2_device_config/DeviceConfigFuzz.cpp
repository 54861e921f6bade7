// The panel configuration block: decode, encode into a copy, decode again.
//
// Input: the block (cut or zero-padded to 512 bytes).
//
// Properties: the second decode gives the same record; encoding that record
// again changes no byte; the encoder never touches an uncovered or read-only
// byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "drivers/q2/proto/DeviceConfigMapping.h"
#include "fuzz/FuzzCheck.h"

using namespace q2;

namespace {

/// Bytes the encoder must leave as they are: read-only fields and bytes no
/// field covers.
bool NeverWritten(size_t i)
{
    static const std::pair<size_t, size_t> kRanges[] = {
        {0, 39},    {43, 43},   {60, 66},   {83, 83},   {87, 87},   {89, 89},   {124, 124}, {132, 133},
        {142, 143}, {146, 146}, {149, 153}, {155, 155}, {157, 165}, {171, 175}, {187, 225}, {227, 242},
        {256, 269}, {283, 283}, {290, 302}, {305, 306}, {313, 313}, {330, 431}};
    for (const auto& [first, last] : kRanges)
        if (i >= first && i <= last) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DeviceConfigBlock block{};
    std::copy(data, data + std::min(size, block.size()), block.begin());

    DeviceConfigRecord first;
    DecodeDeviceConfig(block, first);

    DeviceConfigBlock copy = block;
    EncodeDeviceConfig(first, copy);
    for (size_t i = 0; i < copy.size(); ++i) {
        if (NeverWritten(i)) FUZZ_CHECK(copy[i] == block[i]);
    }

    DeviceConfigRecord second;
    DecodeDeviceConfig(copy, second);
    FUZZ_CHECK(second == first);

    DeviceConfigBlock again = copy;
    EncodeDeviceConfig(second, again);
    FUZZ_CHECK(again == copy);
    return 0;
}
