// The correction files a Corvo panel hands back (gain, defect, lag) turned
// into the kit's template files. Little-endian; width and height come from
// the configuration read, not from the file. Every offset is checked
// against the data's length in 64 bits. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace corvo {

/// Writes the template of panel file `data` (`length` bytes) of `fileType`
/// to `path`: 0; -1 no data; gain -10 (under 20 bytes), -11 (no template of
/// that size), -12, -13 (the data ends inside the first or second values),
/// -14 (pixels missing); defect -20 (short), -21 (maps refused); lag -30
/// (128 bytes or less), -31 (image refused); the template file's own
/// positive error when it cannot be saved (11 when it cannot be created at
/// `path`, 37 when a write or the rename fails), with why (the file and the
/// cause) in `why` when given. Another type: 0, nothing written.
int ConvertPanelCorrectionFile(int32_t fileType, const std::string& path, const uint8_t* data, int64_t length,
                               int width, int height, std::string* why = nullptr);

/// The largest panel file of `fileType` worth reading for a width x height
/// image (gain with 64 planes, the defect maps, a lag image of 32-bit
/// pixels); -1 for a type without a layout.
int64_t LargestPanelFile(int32_t fileType, int width, int height);

} // namespace corvo
