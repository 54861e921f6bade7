/*
 * Turns a work directory and a serial number into folder names and joins file names to them, as
 * text; the file system is asked for nothing but the current directory. BuildTransferTrees runs
 * first, since the other path builders take its result, and UploadFilePath returns an empty path
 * when the serial was refused there. A name supplied by the panel is joined only after
 * IsPlainFileName accepts it.
 */
#include "drivers/q2/common/transfer/Q2TransferTrees.h"

#include <filesystem>
#include <system_error>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/proto/Q2FileTypes.h"

namespace q2 {

namespace {

// Backslashes become slashes and one slash is added at the end if missing. Empty text stays empty,
// so that it does not turn into the root folder "/".
std::string WithSlash(std::string path)
{
    for (char& c : path)
        if (c == '\\') c = '/';
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

std::string UnderSerial(const Q2TransferTrees& trees, const std::string& tail)
{
    std::string path = trees.upload + "/";
    // Without a serial the level is left out, giving "/w/upload/logs/..." and no doubled slash.
    if (!trees.serial.empty()) path += trees.serial + "/";
    return path + tail;
}

} // namespace

bool IsPlainFileName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

Q2TransferTrees BuildTransferTrees(const std::string& workDir, const std::string& serial)
{
    Q2TransferTrees trees;
    std::string base = WithSlash(workDir);
    // "work" with the current directory /home/u becomes "/home/u/work/", and empty text becomes
    // "/home/u/". If the current directory cannot be had, the text stays as given.
    if (base.empty() || base.front() != '/') {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(base.empty() ? "." : base, error);
        if (!error) base = WithSlash(absolute.lexically_normal().string());
    }
    trees.root = base;
    trees.update = base + "update";
    trees.upload = base + "upload";
    trees.ok = serial.empty() || IsPlainFileName(serial);
    // A refused serial is not stored, so no path built from these trees can contain it.
    if (trees.ok) trees.serial = serial;
    return trees;
}

std::string CorrectionFileName(int32_t fileType)
{
    switch (fileType) {
    case ids::Enm_File_Gain: return "correction.gn";
    case ids::Enm_File_Defect: return "correction.dft";
    case ids::Enm_File_Lag: return "correction.lag";
    default: return {};
    }
}

std::string UpdateCorrectionsDir(const Q2TransferTrees& trees)
{
    std::string path = trees.update + "/";
    if (!trees.serial.empty()) path += trees.serial + "/";
    return path + "corrections";
}

std::string UploadFilePath(const Q2TransferTrees& trees, int32_t fileType, std::string_view panelName)
{
    if (!trees.ok) return {};
    switch (fileType) {
    case ids::Enm_File_Gain:
    case ids::Enm_File_Defect:
    case ids::Enm_File_Lag: return UnderSerial(trees, "corrections/" + CorrectionFileName(fileType));
    case ids::Enm_File_ArmLog: return UnderSerial(trees, "logs/ARMLog.INFO.tar.bz2");
    case kQ2FilePanelNamed: return IsPlainFileName(panelName) ? UnderSerial(trees, std::string(panelName)) : std::string();
    default: return UnderSerial(trees, "files/file" + std::to_string(fileType) + ".bin");
    }
}

std::string ParentOf(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string LastComponent(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace q2
