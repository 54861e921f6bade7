// The file formats that the update-file object prepares for the panel: the
// firmware image taken out of a firmware pack, and the panel's correction
// file layouts ("correction.gn", ".dft", ".lag") written from calibration
// templates. Client files are bounded before use: a pack or template whose
// header or blocks do not fit is refused. Any thread; one call at a time per
// argument.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class IFpdCalibration;

namespace q2 {

/// Loads the pack at `packPath` and copies the image of block 5 into
/// `image`, its description text into `description`. 0; 12 when the pack
/// does not exist; 16 when it is not a "firmware packages" file of exactly 16
/// blocks, block 5 is shorter than 266 bytes or its image length (offset 262)
/// runs past the block; another nonzero load error as loaded.
int32_t ExtractFirmwareImage(const std::string& packPath, std::vector<uint8_t>& image, std::string& description);

/// Writes `bytes` to `target` through a file of its own named `target` +
/// ".tmp." and six random characters, renamed over it (the kit's replacing
/// writer: a link, FIFO or folder at the target is never written through);
/// false, the temporary removed and the file and reason in
/// `why` when given, when refused or a step fails. With `root` (the work
/// directory `target` lies under) the target's folder is reached from it
/// down, missing folders created, and a link on the way is refused.
bool WriteFileWhole(const std::string& target, const std::vector<uint8_t>& bytes, std::string* why = nullptr,
                    const std::string& root = {});

/// Whether the client's correction file at `path` may be read for a
/// download: 0 when it is a regular file the process may read (a link to
/// one is followed); 12 when nothing stands there (a dangling link
/// neither); 11 when something else stands there (a folder, FIFO, device or
/// socket: never opened) or it cannot be examined or read. Otherwise `why`
/// names the file and the reason, e.g. "/dev/zero is not a regular file (a
/// character device)", "/c/gain.tpl does not exist".
int32_t CheckCorrectionSource(const std::string& path, std::string& why);

/// Whether the client's gain or defect template at `path` (Enm_File_Gain or
/// Enm_File_Defect) is of the panel's image size, `width` x `height` (Attr_Width and
/// Attr_Height), and a gain template's data fills its own size, checked
/// before anything of a download is staged or sent. 0 when both hold, for
/// the other types, and for a file that does not load as a template of the
/// type's kind (the conversion judges that); the size against the panel's
/// is not judged while the panel's is not known (0). 15, with `why` naming
/// the file, when its width or height (header offsets 402, 404) is another
/// than the panel's, e.g. "/c/gain.tpl is a 512 x 512 template, the panel's
/// images are 1024 x 1024"; or when a gain template's block 0 holds less
/// than one plane of its own width x height 16-bit values, e.g. "/c/gain.tpl is a 1024 x 1024 gain template whose
/// block 0 holds 524288 bytes, fewer than one plane's 2097152".
int32_t CheckTemplateSize(const std::string& path, int32_t fileType, int32_t width, int32_t height,
                          std::string& why);

/// NAME of UPDATE/NAME.img: the pack's file name without its directory and
/// without its last extension.
std::string FirmwareImageName(const std::string& packPath);

/// Runs the calibration plug-in's defect map export on a path buffer;
/// returns the plug-in's result and may rewrite the path.
using DefectMapExport = std::function<int32_t(std::string& path)>;

/// The export of the calibration plug-in `calibration` (kept by the
/// caller; null: nothing to export, 0).
DefectMapExport CalibrationDefectExport(IFpdCalibration* calibration);

/// Writes the correction-file layout of `fileType` (Enm_File_Gain, _Defect, _Lag)
/// from the template at `source` to `target`. 0; 14 when the source does not
/// load; 19 when its kind differs from the type's; 11 when the target cannot
/// be written; 15 when the template does not load as its kind or its header
/// counts and sizes do not fit (gain pairs above 150, a gain template of no
/// plane or whose block 0 holds less than one plane, as CheckTemplateSize
/// says, with that reason in `why`; defect blocks shorter than A x B, B, A,
/// A); the export's code when it fails. Other types write an empty target.
/// `root`: as WriteFileWhole's.
int32_t ConvertTemplate(const std::string& source, const std::string& target, int32_t fileType,
                        const DefectMapExport& exportDefectMap, std::string* why = nullptr,
                        const std::string& root = {});

} // namespace q2
