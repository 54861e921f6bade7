// Template files uploaded from the panel: the conversion of the panel's raw
// gain, defect and lag templates into the driver's template file format,
// the unpacking of a "custom files" container into a folder, and the check
// of a file name taken from such a container. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/q2/common/transfer/Q2TransferTrees.h" // IsPlainFileName

namespace q2 {

/// Writes the uploaded template `data` (`length` bytes) of `type` (2 gain,
/// 4 defect, 5 lag) to `path` in the driver's format, with `productNo` in
/// the header; data already in that format is saved as it is (a defect
/// template's fifth block also as text beside it, when that can be
/// written). 0 (also for another type: nothing written); the data refused:
/// -1 without data, -10/-12/-13/-11 (gain), -20/-21 (defect), -30/-31
/// (lag); the template not written: the save's code (11 when it cannot be
/// created at `path`, 37 when a write or the rename fails), the reason in
/// `why` when given. The file at `path` is replaced only by a complete one.
int ConvertHwTemplateFile(int productNo, int type, const std::string& path, const uint8_t* data, int length,
                          int width, int height, std::string* why = nullptr);

/// Writes the files of a "custom files" container (`length` bytes) into
/// `folder`: groups of three blocks, a name block and then the content.
/// 0 (also for data of 1024 bytes or less, or not beginning with "II":
/// nothing to do), -1 without data, -2 for a container that does not parse,
/// is of another type, has no groups, or names a file that is not a plain
/// file name (nothing written then). 11 when a name in `folder` holds what
/// may not be replaced (a link, a folder, a FIFO: nothing written then) or a
/// file cannot be created there; 37 when a write or a rename fails; the
/// reason in `why` when given. Each file is replaced only by its whole new
/// content; after a failure the files not yet written are as they were.
int UnpackCustomFiles(const std::string& folder, const uint8_t* data, int length, std::string* why = nullptr);

} // namespace q2
