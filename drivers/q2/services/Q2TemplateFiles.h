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

/// Writes the uploaded template `data` (`length` bytes) of `type` (Enm_File_Gain,
/// Enm_File_Defect, Enm_File_Lag) to `path` in the driver's format, with `productNo` in
/// the header; data already in that format is saved as it is, a defect
/// template's fifth block (its text) taken out of it and written to
/// DefectTextPath(path). 0 (also for another type: nothing written); the
/// data refused: -1 without data, -10/-12/-13/-11 (gain), -20/-21 (defect),
/// -30/-31 (lag); the template or its text not written: the save's code (11
/// when a file cannot be created at its path, 37 when a write or the rename
/// fails), the reason (the file and the cause) in `why` when given. The
/// file at `path` is replaced only by a complete one; a text that cannot be
/// written leaves it as it was, and a template that cannot be saved leaves
/// the text as it was. (Only when the text's last rename fails after the
/// template was saved does the template stand without its text.)
int ConvertHwTemplateFile(int productNo, int type, const std::string& path, const uint8_t* data, int length,
                          int width, int height, std::string* why = nullptr);

/// Where a driver-format defect template at `path` has its text: in the same
/// folder, the file name's three-character extension replaced by "txt"
/// ("x/defect.dft" -> "x/defect.txt"), else ".txt" appended ("d/ab" ->
/// "d/ab.txt"; also "x/defect.txt" -> "x/defect.txt.txt", never the
/// template itself). Both '/' and '\\' end a folder's name.
std::string DefectTextPath(const std::string& path);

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
