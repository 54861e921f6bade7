// The two work-directory trees of file transfer: "update" (files prepared
// for the panel) and "upload" (files received from it, under the panel's
// serial number), and the names of the files in them. One function builds
// both trees, so that the side that writes a file and the side that reads it
// agree on its path. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace q2 {

struct Q2TransferTrees {
    std::string root;   ///< WORKDIR, ending in '/': the folder every write below stays inside
    std::string update; ///< WORKDIR/update (absolute when the work directory was relative)
    std::string upload; ///< WORKDIR/upload
    std::string serial; ///< the panel's serial number, a plain name or empty
    bool ok = false;    ///< false when the serial number is not a plain name
};

/// A name from the panel may join a path: not empty, not absolute, no '/',
/// '\\' or zero byte, not "." or "..".
bool IsPlainFileName(std::string_view name);

/// The trees under `workDir` (the text of Attr_WorkDir, ending in a
/// separator or not; a relative one is resolved against the current
/// directory once). `serial` may be empty; any other text must be a plain
/// name, else `ok` is false.
Q2TransferTrees BuildTransferTrees(const std::string& workDir, const std::string& serial);

/// The panel-side name of a correction file: "correction.gn", ".dft",
/// ".lag" for Enm_File_Gain, Enm_File_Defect and Enm_File_Lag; empty for
/// other types.
std::string CorrectionFileName(int32_t fileType);

/// UPDATE/SERIAL/corrections.
std::string UpdateCorrectionsDir(const Q2TransferTrees& trees);

/// Where a file of `fileType` from the panel lands: UPLOAD/SERIAL/ followed
/// by corrections/correction.gn, .dft, .lag (gain, defect, lag),
/// logs/ARMLog.INFO.tar.bz2 (Enm_File_ArmLog), the panel's own name
/// (kQ2FilePanelNamed, Q2FileTypes.h; it must be a plain name) or
/// files/file<type>.bin (any other type). Empty when a name is refused.
std::string UploadFilePath(const Q2TransferTrees& trees, int32_t fileType, std::string_view panelName);

/// The directory part of a path ('/' or '\\' separated); empty without one.
std::string ParentOf(const std::string& path);
/// The last component of a path ('/' or '\\' separated).
std::string LastComponent(const std::string& path);

} // namespace q2
