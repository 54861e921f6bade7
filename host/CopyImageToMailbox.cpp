/*
 * Works out an image's flat size in 64-bit arithmetic, then lays descriptor, pixels and properties
 * back to back in the payload. All checks come before the first write, so a refused image leaves
 * the payload as it was.
 */
#include "host/CopyImageToMailbox.h"

#include <cstdint>
#include <cstring>

#include "fpd/FpdResult.h"

int64_t ImagePayloadBytes(const FpdImageDesc& source)
{
    if (source.width < 0 || source.height < 0 || source.propertyCount < 0) return -1;
    // At most (2^31 - 1)^2 * 2 + (2^31 - 1) * 528 + 32: inside 64 unsigned
    // bits, but past 63 when every size is near its limit.
    const uint64_t total = uint64_t{sizeof(FpdImageDesc)} + uint64_t(source.width) * uint64_t(source.height) * 2 +
                           uint64_t(source.propertyCount) * uint64_t{sizeof(FpdAttrEntry)};
    // A plain cast of a total past INT64_MAX would come out negative and read as the -1 for bad
    // sizes.
    return total > uint64_t{INT64_MAX} ? INT64_MAX : static_cast<int64_t>(total);
}

int32_t CopyImageToMailbox(const FpdImageDesc& source, uint8_t* payload, uint64_t payloadSize)
{
    const int64_t total = ImagePayloadBytes(source);
    if (total < 0 || uint64_t(total) > payloadSize) return fpd::kNoMemory;
    const size_t pixelBytes = size_t(source.width) * size_t(source.height) * 2;
    const size_t propertyBytes = size_t(source.propertyCount) * sizeof(FpdAttrEntry);
    uint16_t* const sourcePixels = source.pixels;
    FpdAttrEntry* const sourceProperties = source.properties;
    if ((pixelBytes > 0 && sourcePixels == nullptr) || (propertyBytes > 0 && sourceProperties == nullptr))
        return fpd::kNoMemory;

    uint8_t* const pixels = payload + sizeof(FpdImageDesc);
    // A 4 x 3 image has 24 pixel bytes, so its properties start at offset 32 + 24 = 56.
    uint8_t* const properties = pixels + pixelBytes;
    // The pointers are changed in a local copy, which leaves the caller's descriptor as it was.
    FpdImageDesc copy = source;
    copy.pixels = reinterpret_cast<uint16_t*>(pixels);
    copy.properties = reinterpret_cast<FpdAttrEntry*>(properties);
    std::memcpy(payload, &copy, sizeof(copy));
    if (pixelBytes > 0) std::memcpy(pixels, sourcePixels, pixelBytes);
    if (propertyBytes > 0) std::memcpy(properties, sourceProperties, propertyBytes);
    return fpd::kOk;
}
