// Firmware packs for tests, written through CFirmwarePackFile: block i holds
// 262 zero bytes, the image length as a little-endian u32 (the image's own,
// or another one a case announces) and the image. Header-only: the test
// programs that use it link the framework already.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/endian/conversion.hpp>

#include "framework/files/FirmwarePackFile.h"

namespace fpdtest {

/// One slot's image, and the length its block announces when that is not
/// the image's own (a length past the block, 0).
struct FirmwarePackImage {
    uint32_t slot = 0;
    std::vector<uint8_t> image;
    std::optional<uint32_t> announced;
};

/// `length` image bytes that differ from slot to slot (`seed`) and along the image.
inline std::vector<uint8_t> FirmwareImageBytes(size_t length, uint8_t seed)
{
    std::vector<uint8_t> image(length);
    for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return image;
}

/// The bytes of one block.
inline std::vector<uint8_t> FirmwareBlockBytes(const FirmwarePackImage& image)
{
    std::vector<uint8_t> block(CFirmwarePackFile::kImageOffset + image.image.size(), 0);
    boost::endian::store_little_u32(block.data() + CFirmwarePackFile::kImageLengthOffset,
                                    image.announced.value_or(static_cast<uint32_t>(image.image.size())));
    std::copy(image.image.begin(), image.image.end(), block.begin() + CFirmwarePackFile::kImageOffset);
    return block;
}

/// A pack of `blockCount` blocks holding `images` (the other blocks empty),
/// tagged `fileType`. A pack of 16 blocks and the right tag is written by
/// SaveChecked; any other by the base's save, since SaveChecked refuses
/// it. The save's result.
inline int WriteFirmwarePack(const std::string& path, const std::vector<FirmwarePackImage>& images,
                             size_t blockCount = CFirmwarePackFile::kSlotCount,
                             const std::string& fileType = "firmware packages")
{
    CFirmwarePackFile pack;
    pack.GetBlocks().resize(blockCount);
    pack.SetFileType(fileType);
    for (const FirmwarePackImage& image : images) {
        if (image.slot >= blockCount) continue;
        const std::vector<uint8_t> block = FirmwareBlockBytes(image);
        pack.GetBlocks()[image.slot] = CDataBlock(block.data(), static_cast<uint32_t>(block.size()));
    }
    const bool valid = blockCount == CFirmwarePackFile::kSlotCount && fileType == "firmware packages";
    return valid ? pack.SaveChecked(path) : pack.Save(path, true);
}

} // namespace fpdtest
