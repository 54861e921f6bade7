/*
 * Turns client files into the byte layouts the panel takes and writes them to disk.
 * ConvertTemplate first loads the source as a plain file to compare its kind, then the layout
 * function for the type loads it again through a template class, checks counts and sizes and
 * appends to a buffer; the target is written only after that succeeds. CheckCorrectionSource and
 * CheckTemplateSize can refuse a source earlier without producing output. GainDataRefusal serves
 * both the early check and the conversion, so that they judge gain data alike. No state is kept
 * between calls.
 */
#include "drivers/q2/common/transfer/Q2UpdateFileFormats.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstring>
#include <vector>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/transfer/Q2TransferTrees.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "framework/files/CommonTemplateFile.h"
#include "framework/files/DefectTemplateFile.h"
#include "framework/files/FirmwarePackFile.h"
#include "framework/files/GainTemplateFile.h"
#include "framework/util/ByteOrder.h"
#include "framework/util/ReplacingFile.h"

namespace q2 {

namespace {

// Counted from 0: the sixth of the pack's 16 blocks.
constexpr uint32_t kFirmwareSlot = 5;
// This and the offsets below are byte positions in the template header, where H16 reads 16-bit
// little-endian values.
constexpr uint32_t kWidthOffset = 402;
constexpr uint32_t kHeightOffset = 404;
constexpr uint32_t kGainWord408 = 408;
constexpr uint32_t kGainPairsOffset = 410;
constexpr uint32_t kGainTableOffset = 422;
/// Pairs of 4 bytes from offset 422 that the 1024-byte header holds.
constexpr uint32_t kMaxGainPairs = 150;
// Counts the terminating zero, so the longest path accepted has 259 characters.
constexpr size_t kDefectPathBuffer = 260;
constexpr size_t kLagHeaderSize = 128;

// Does no bounds check: `offset` + 2 must lie within the header image. Offsets computed from file
// content have to be limited by the caller first.
uint16_t H16(const CFpdFileBase& file, uint32_t offset)
{
    return ReadLe16(file.HeaderImage().data() + offset);
}

// `count` must not exceed the block's length. DefectLayout checks this beforehand; the other
// callers pass the length itself.
void PutBytes(std::vector<uint8_t>& out, const CDataBlock& block, size_t count)
{
    out.insert(out.end(), block.Data(), block.Data() + count);
}

/// The template kind that file type `type` expects; null for none.
const char* ExpectedKind(int32_t type)
{
    // The position in the array is the file type number, so the order of the entries must not
    // change.
    static constexpr std::array<const char*, 6> kKinds = {"", "offset", "gain", "mostGain", "defect", "lag"};
    return type >= 0 && type < static_cast<int32_t>(kKinds.size()) ? kKinds[static_cast<size_t>(type)] : nullptr;
}

/// Why the gain template `gain`, loaded from `path`, cannot go to a panel:
/// its block 0 holds less than one plane of its header's width x height
/// (16-bit values), which the panel would read past. Empty when its data
/// fits. A count of 0 at offset 410 goes: the layout then carries no pair
/// and block 0 as it is.
std::string GainDataRefusal(const CFpdFileBase& gain, const std::string& path)
{
    const uint16_t w = H16(gain, kWidthOffset);
    const uint16_t h = H16(gain, kHeightOffset);
    // Widened before multiplying: 65535 x 65535 x 2 is 8589672450, which does not fit in 32 bits.
    const uint64_t onePlane = uint64_t{w} * h * 2;
    const uint64_t block = gain.GetBlocks().empty() ? 0 : gain.GetBlocks()[0].Length();
    if (block >= onePlane) return {};
    return path + " is a " + std::to_string(w) + " x " + std::to_string(h) + " gain template whose block 0 holds " +
           std::to_string(block) + " bytes, fewer than one plane's " + std::to_string(onePlane);
}

// Writes width and height as 32 bits each, the pair count and word 408 as 16 bits each, the pair
// table, then block 0. With 2 pairs, 12 + 8 = 20 bytes precede the block.
int32_t GainLayout(const std::string& source, std::vector<uint8_t>& out, std::string* why)
{
    CGainTemplateFile gain;
    if (gain.Load(source) != fpd::kOk || gain.GetFileType() != "gain" || gain.GetBlocks().empty())
        return fpd::kTemplateMismatch;
    const uint16_t pairs = H16(gain, kGainPairsOffset);
    // Must come before the table is read: 150 pairs end at 422 + 600 = 1022, inside the 1024-byte
    // header, while a 151st would end at 1026.
    if (pairs > kMaxGainPairs) return fpd::kTemplateMismatch;
    if (std::string refusal = GainDataRefusal(gain, source); !refusal.empty()) {
        if (why != nullptr) *why = std::move(refusal);
        return fpd::kTemplateMismatch;
    }
    AppendLe32(out, H16(gain, kWidthOffset));
    AppendLe32(out, H16(gain, kHeightOffset));
    AppendLe16(out, pairs);
    AppendLe16(out, H16(gain, kGainWord408));
    // The template interleaves its pairs (a0 b0 a1 b1); the output holds all first values and then
    // all second ones (a0 a1 b0 b1), hence two passes.
    for (uint32_t i = 0; i < pairs; ++i) AppendLe16(out, H16(gain, kGainTableOffset + 4 * i));
    for (uint32_t i = 0; i < pairs; ++i) AppendLe16(out, H16(gain, kGainTableOffset + 2 + 4 * i));
    const CDataBlock& block = gain.GetBlocks()[0];
    // The whole block is copied, including bytes beyond the one plane that was required.
    PutBytes(out, block, block.Length());
    return fpd::kOk;
}

int32_t DefectLayout(const std::string& source, const DefectMapExport& exportDefectMap, std::vector<uint8_t>& out)
{
    // A copy, because the export may put another path in it. The export runs before the load, so
    // that the load reads the file it names.
    std::string path = source;
    if (path.size() >= kDefectPathBuffer) return fpd::kTemplateMismatch;
    if (exportDefectMap) {
        const int32_t exported = exportDefectMap(path);
        if (exported != fpd::kOk) return exported;
    }
    CDefectTemplateFile defect;
    if (defect.LoadMap(path, true) != fpd::kOk) return fpd::kTemplateMismatch;
    const uint64_t a = H16(defect, kWidthOffset);
    const uint64_t b = H16(defect, kHeightOffset);
    const std::vector<CDataBlock>& blocks = defect.GetBlocks();
    // Bytes needed from each block, in output order. A 3 x 2 template needs 6, 2, 3 and 3.
    const std::array<uint64_t, 4> sizes = {a * b, b, a, a};
    if (blocks.size() != sizes.size()) return fpd::kTemplateMismatch;
    for (size_t i = 0; i < sizes.size(); ++i)
        if (blocks[i].Length() < sizes[i]) return fpd::kTemplateMismatch;
    AppendLe32(out, static_cast<uint32_t>(a));
    AppendLe32(out, static_cast<uint32_t>(b));
    // Copies just the needed bytes of a longer block, so the output size follows from the header
    // alone: 8 + 14 = 22 bytes for 3 x 2.
    for (size_t i = 0; i < sizes.size(); ++i) PutBytes(out, blocks[i], static_cast<size_t>(sizes[i]));
    return fpd::kOk;
}

int32_t LagLayout(const std::string& source, std::vector<uint8_t>& out)
{
    CCommonTemplateFile lag;
    if (lag.Load(source) != fpd::kOk || lag.GetFileType() != "lag" || lag.GetBlocks().empty())
        return fpd::kTemplateMismatch;
    AppendLe32(out, H16(lag, kWidthOffset));
    AppendLe32(out, H16(lag, kHeightOffset));
    // Zero-fills from the 8 bytes written so far up to 128, where the pixels start. This relies on
    // `out` being empty on entry.
    out.resize(kLagHeaderSize, 0);
    const CDataBlock& block = lag.GetBlocks()[0];
    PutBytes(out, block, block.Length());
    return fpd::kOk;
}

/// What a file that is no regular file is, for a reason text.
const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "of an unknown kind";
}

} // namespace

bool WriteFileWhole(const std::string& target, const std::vector<uint8_t>& bytes, std::string* why,
                    const std::string& root)
{
    std::string error;
    // Without a root, a missing target folder is a failure and is not created.
    const bool written = root.empty() ? WriteFileReplacing(target, bytes.data(), bytes.size(), error, ".tmp")
                                      : WriteFileReplacingBelow(root, target, bytes.data(), bytes.size(), error, ".tmp");
    if (written) return true;
    if (why != nullptr) *why = error;
    return false;
}


int32_t ExtractFirmwareImage(const std::string& packPath, std::vector<uint8_t>& image, std::string& description)
{
    std::error_code error;
    // This overload does not throw; a path that cannot be examined is also reported as not
    // existing.
    if (!std::filesystem::exists(packPath, error)) return fpd::kFileNotExist;
    CFirmwarePackFile pack;
    pack.GetBlocks().resize(CFirmwarePackFile::kSlotCount);
    pack.SetFileType("firmware packages");
    pack.SetWord98(1);
    const int result = pack.Load(packPath);
    if (result != fpd::kOk) return result;
    // Compares again after the load, so a file that brings another type or block count is refused.
    if (pack.GetFileType() != "firmware packages" || pack.GetBlocks().size() != CFirmwarePackFile::kSlotCount)
        return fpd::kInvalidFileFormat;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (pack.GetImage(kFirmwareSlot, bytes, length) != fpd::kOk) return fpd::kInvalidFileFormat;
    // Copied out, since `pack` is destroyed on return. Both outputs are assigned only after every
    // check has passed, so a refusal leaves them as they were.
    image.assign(bytes, bytes + length);
    description = pack.GetDescription();
    return fpd::kOk;
}

std::string FirmwareImageName(const std::string& packPath)
{
    const std::string name = LastComponent(packPath);
    // Cuts at the last dot only: "fw_v2.1.pack" gives "fw_v2.1".
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

int32_t ConvertTemplate(const std::string& source, const std::string& target, int32_t fileType,
                        const DefectMapExport& exportDefectMap, std::string* why, const std::string& root)
{
    CFpdFileBase plain;
    // A template that is there but no template file is not a missing one.
    if (const int loaded = plain.Load(source); loaded != fpd::kOk) {
        if (why != nullptr) *why = source + ": " + DataFileRefusal(source, loaded);
        // Only a format error keeps its own code; any other load failure is reported as a missing
        // template.
        return loaded == fpd::kInvalidFileFormat ? fpd::kInvalidFileFormat : fpd::kTemplateNotExist;
    }
    const char* kind = ExpectedKind(fileType);
    // Checked before the layouts, so a gain template passed as a lag one gives this code and not
    // kTemplateMismatch.
    if (kind == nullptr || plain.GetFileType() != kind) return fpd::kInvalidParamType;
    std::vector<uint8_t> bytes;
    int32_t result = fpd::kOk;
    switch (fileType) {
    case ids::Enm_File_Gain: result = GainLayout(source, bytes, why); break;
    case ids::Enm_File_Defect: result = DefectLayout(source, exportDefectMap, bytes); break;
    case ids::Enm_File_Lag: result = LagLayout(source, bytes); break;
    // A type that has a kind but no layout leaves `bytes` empty, and an empty target is written.
    default: break;
    }
    // Returning before the write leaves a file already at the target untouched.
    if (result != fpd::kOk) return result;
    return WriteFileWhole(target, bytes, why, root) ? fpd::kOk : fpd::kOpenFileFailed;
}

DefectMapExport CalibrationDefectExport(IFpdCalibration* calibration)
{
    // The pointer is captured as it is, so the plug-in must outlive the returned function.
    return [calibration](std::string& defectPath) -> int32_t {
        // The plug-in may write a longer path back into the buffer.
        constexpr size_t kExportPathBuffer = 512;
        if (calibration == nullptr) return fpd::kOk;
        std::vector<char> buffer(kExportPathBuffer, '\0');
        // Copies at most 511 bytes into the zeroed buffer, so a terminator always remains. Paths
        // from DefectLayout, below 260 characters, are never cut.
        std::memcpy(buffer.data(), defectPath.data(), std::min(defectPath.size(), kExportPathBuffer - 1));
        int32_t value = 0;
        const int32_t result = calibration->ExportDefectMap(buffer.data(), &value);
        // The path changes only on success, and the length search stops at the buffer's end even
        // if no zero was left in it.
        if (result == fpd::kOk) defectPath.assign(buffer.data(), strnlen(buffer.data(), kExportPathBuffer));
        return result;
    };
}

int32_t CheckCorrectionSource(const std::string& path, std::string& why)
{
    // Looked at, never opened: a FIFO or a device would hold the task up
    // or feed it without end.
    char text[128];
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Saved at once, because building the text below could change errno.
        const int error = errno;
        // ENOTDIR means that a component on the way is no folder, so nothing can stand at the
        // path.
        if (error == ENOENT || error == ENOTDIR) {
            why = path + " does not exist";
            return fpd::kFileNotExist;
        }
        // The GNU strerror_r: thread-safe, and it returns the text.
        why = path + " cannot be examined: " + ::strerror_r(error, text, sizeof text);
        return fpd::kOpenFileFailed;
    }
    if (!S_ISREG(info.st_mode)) {
        why = path + " is not a regular file (" + KindOf(info.st_mode) + ")";
        return fpd::kOpenFileFailed;
    }
    if (::access(path.c_str(), R_OK) != 0) {
        why = path + " cannot be read: " + ::strerror_r(errno, text, sizeof text);
        return fpd::kOpenFileFailed;
    }
    // Clears a reason left over from an earlier call.
    why.clear();
    return fpd::kOk;
}

int32_t CheckTemplateSize(const std::string& path, int32_t fileType, int32_t width, int32_t height,
                          std::string& why)
{
    if (fileType != ids::Enm_File_Gain && fileType != ids::Enm_File_Defect) return fpd::kOk;
    CFpdFileBase header;
    // Passed as fine on purpose: ConvertTemplate loads the file again and returns the more precise
    // code.
    if (header.Load(path) != fpd::kOk || header.GetFileType() != ExpectedKind(fileType)) return fpd::kOk;
    const uint16_t w = H16(header, kWidthOffset);
    const uint16_t h = H16(header, kHeightOffset);
    // Width and height are compared separately, since a 2 x 3 and a 3 x 2 template have the same
    // pixel count.
    if (width > 0 && height > 0 && (w != width || h != height)) {
        why = path + " is a " + std::to_string(w) + " x " + std::to_string(h) + " template, the panel's images are " +
              std::to_string(width) + " x " + std::to_string(height);
        return fpd::kTemplateMismatch;
    }
    // Runs even when the panel's size is unknown, because it compares the template only with its
    // own header.
    if (fileType == ids::Enm_File_Gain) {
        why = GainDataRefusal(header, path);
        if (!why.empty()) return fpd::kTemplateMismatch;
    }
    return fpd::kOk;
}

} // namespace q2
