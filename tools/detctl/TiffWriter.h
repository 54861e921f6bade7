// A writer of uncompressed 16-bit grayscale baseline TIFF files: one
// little-endian image file directory, the pixels in one strip, and the make,
// model, software and date-time tags when the image has them. Stateless; any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// An image to write. `pixels` holds width x height values, row after row,
/// and must live during the call.
struct TiffImage16 {
    uint32_t width = 0;
    uint32_t height = 0;
    const uint16_t* pixels = nullptr;
    std::string make;  ///< tag 271, left out when empty
    std::string model; ///< tag 272, left out when empty
    std::string software; ///< tag 305, the program that made the file; left out when empty
    std::string dateTime; ///< tag 306, "YYYY:MM:DD HH:MM:SS"; left out when empty
};

/// The whole file's bytes; empty when the image has no pixels or a side of 0,
/// or does not fit a TIFF file (4 GiB).
std::vector<uint8_t> EncodeTiff16(const TiffImage16& image);

/// Writes the file through a temporary file in the same folder that is
/// renamed over `path`. False, with `error` set and nothing left behind, when
/// the image cannot be encoded or the file cannot be written.
bool WriteTiff16(const std::string& path, const TiffImage16& image, std::string& error);
