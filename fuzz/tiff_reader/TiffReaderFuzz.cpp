// libFuzzer target: CTiffReader on a file of the input's bytes (fmemopen),
// read twice as the get-image-by-id task and a careless caller would.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "drivers/q2/codecs/tiff/TiffReader.h"

using namespace q2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0; // fmemopen refuses an empty buffer
    std::vector<uint8_t> bytes(data, data + size);
    std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    if (file == nullptr) return 0;
    CTiffReader reader;
    reader.SetFile(file);
    FpdImageDesc first{};
    reader.ReadImage(first);
    if (first.pixels != nullptr && first.width > 0 && first.height > 0) {
        volatile uint16_t sink = first.pixels[static_cast<size_t>(first.width) * first.height - 1];
        (void)sink;
    }
    for (int i = 0; i < first.propertyCount; ++i) (void)first.properties[i].id;
    FpdImageDesc second{};
    reader.ReadImage(second);
    return 0;
}
