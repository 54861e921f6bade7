#include "drivers/q2/services/Q2TemplateFiles.h"

#include "drivers/q2/common/Q2PanelTemplateWriters.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdResult.h"
#include "framework/files/FpdFileBase.h"
#include "framework/files/GainTemplateFile.h"
#include "framework/util/ByteOrder.h"
#include "framework/util/ReplacingFile.h"

namespace q2 {

namespace {

constexpr uint32_t kHeaderBytes = 1024;
constexpr uint32_t kProductOffset = kTemplateProductOffset;
constexpr uint32_t kGainValueOffset = 408;
constexpr uint32_t kGainPairsOffset = 422;
constexpr uint16_t kMaxGainPairs = 64;
constexpr int64_t kGainHead = 12;
constexpr size_t kTextBlock = 4;

bool BeginsII(const uint8_t* data, int length) { return length >= 2 && data[0] == 'I' && data[1] == 'I'; }

void PutHeaderU16(CFpdFileBase& file, uint32_t offset, uint16_t value)
{
    WriteLe16(file.HeaderImage().data() + offset, value);
}

bool SameBlock(const CDataBlock& a, const CDataBlock& b)
{
    return a.Length() == b.Length() && (a.Length() == 0 || std::equal(a.Data(), a.Data() + a.Length(), b.Data()));
}

/// Records why a save of `file` failed; its result.
int SaveFailed(const CFpdFileBase& file, int saved, std::string* why)
{
    if (saved != 0 && why != nullptr) *why = file.SaveError();
    return saved;
}

/// A template already in the driver's format: saved under `path`. A defect
/// template's text block goes beside it (DefectTextPath), both or neither:
/// the text is written whole beside its place first, the template saved,
/// and only then does the text take its place. A text that cannot be
/// written fails the save with the template left as it was.
int SaveDriverFormat(CFpdFileBase& file, const std::string& path, std::string* why)
{
    std::vector<CDataBlock>& blocks = file.GetBlocks();
    if (file.GetFileType() != "defect" || blocks.size() <= kTextBlock) return SaveFailed(file, file.SaveAs(path), why);
    const CDataBlock text = blocks[kTextBlock];
    blocks.erase(std::remove_if(blocks.begin(), blocks.end(),
                                [&](const CDataBlock& block) { return SameBlock(block, text); }),
                 blocks.end());
    const std::string textPath = DefectTextPath(path);
    CReplacingFile textFile(textPath, textPath + ".tmp", 0666, false);
    const bool staged = textFile.IsOpen() && textFile.Write(text.Data(), text.Length());
    if (!staged) {
        if (why != nullptr) *why = textFile.Error();
        return textFile.IsOpen() ? fpd::kNoDiskSpace : fpd::kOpenFileFailed;
    }
    // A template that is not saved leaves the text as it was (the staged
    // one goes with textFile).
    if (const int saved = SaveFailed(file, file.SaveAs(path), why); saved != 0) return saved;
    if (!textFile.Commit()) {
        if (why != nullptr) *why = textFile.Error();
        return fpd::kNoDiskSpace;
    }
    return 0;
}

int ConvertGain(int productNo, const std::string& path, const uint8_t* data, int64_t length, int width, int height,
                std::string* why)
{
    if (length < 20) return -10;
    const uint16_t planes = ReadLe16(data + 8);
    const uint16_t value = ReadLe16(data + 10);
    const int64_t firstEnd = kGainHead + 2 * static_cast<int64_t>(planes);
    if (firstEnd > length) return -12;
    const int64_t dataStart = firstEnd + 2 * static_cast<int64_t>(planes);
    if (dataStart > length) return -13;
    CGainTemplateFile file;
    if (width <= 0 || height <= 0 ||
        file.Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint32_t>(length - dataStart)) != 0)
        return -11;
    file.SetPlanes(std::min(planes, kMaxGainPairs));
    PutHeaderU16(file, kGainValueOffset, value);
    for (uint16_t j = 0; j < planes && j < kMaxGainPairs; ++j) {
        PutHeaderU16(file, kGainPairsOffset + 4u * j, ReadLe16(data + kGainHead + 2 * j));
        PutHeaderU16(file, kGainPairsOffset + 4u * j + 2, ReadLe16(data + firstEnd + 2 * j));
    }
    CDataBlock& block = file.GetBlocks()[0];
    if (length > dataStart) std::copy(data + dataStart, data + length, block.Data());
    PutHeaderU16(file, kProductOffset, static_cast<uint16_t>(productNo));
    return SaveFailed(file, file.Save(path, true), why);
}

/// A writer's layout code, else its save's result (with the reason).
int WrittenOrFailed(const PanelTemplateWrite& written, std::string* why)
{
    if (written.code != 0) return written.code;
    if (written.saveResult != 0 && why != nullptr) *why = written.saveError;
    return written.saveResult;
}

int ConvertDefect(int productNo, const std::string& path, const uint8_t* data, int64_t length, int width, int height,
                  std::string* why)
{
    if (width <= 0 || height <= 0) return -21;
    return WrittenOrFailed(
        WritePanelDefectTemplate(path, data, length, width, height, static_cast<uint16_t>(productNo)), why);
}

int ConvertLag(int productNo, const std::string& path, const uint8_t* data, int64_t length, int width, int height,
               std::string* why)
{
    return WrittenOrFailed(WritePanelLagTemplate(path, data, length, width, height, static_cast<uint16_t>(productNo)),
                           why);
}

/// Writes `bytes` as the whole new content of `path`: beside it first, then
/// renamed over it, so the old file stays until the new one is complete.
/// 0; 11 when the file cannot be created there (the reason in `why`); 37
/// when a write or the rename fails.
int WriteWhole(const std::string& path, const uint8_t* bytes, size_t count, std::string* why)
{
    CReplacingFile file(path, path + ".part", 0666, false);
    int result = fpd::kOk;
    if (!file.IsOpen())
        result = fpd::kOpenFileFailed;
    else if (!file.Write(bytes, count) || !file.Commit())
        result = fpd::kNoDiskSpace;
    if (result != fpd::kOk && why != nullptr) *why = file.Error();
    return result;
}

} // namespace

std::string DefectTextPath(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    // A name's own extension: after its last dot, which is not its first
    // character (".abc" is a name without one).
    if (dot != std::string::npos && dot > nameStart && path.size() - dot == 4) {
        std::string replaced = path.substr(0, dot) + ".txt";
        if (replaced != path) return replaced;
    }
    return path + ".txt";
}

int ConvertHwTemplateFile(int productNo, int type, const std::string& path, const uint8_t* data, int length,
                          int width, int height, std::string* why)
{
    if (data == nullptr) return -1;
    if (length > static_cast<int>(kHeaderBytes) && BeginsII(data, length)) {
        CFpdFileBase file;
        if (file.ParseBuffer(data, static_cast<uint32_t>(length)) == 0) return SaveDriverFormat(file, path, why);
    }
    const int64_t bytes = std::max(length, 0);
    switch (type) {
    case ids::Enm_File_Gain: return ConvertGain(productNo, path, data, bytes, width, height, why);
    case ids::Enm_File_Defect: return ConvertDefect(productNo, path, data, bytes, width, height, why);
    case ids::Enm_File_Lag: return ConvertLag(productNo, path, data, bytes, width, height, why);
    default: return 0;
    }
}

int UnpackCustomFiles(const std::string& folder, const uint8_t* data, int length, std::string* why)
{
    if (data == nullptr) return -1;
    if (length <= static_cast<int>(kHeaderBytes) || !BeginsII(data, length)) return 0;
    CFpdFileBase container;
    if (container.ParseBuffer(data, static_cast<uint32_t>(length)) != 0) return -2;
    const std::vector<CDataBlock>& blocks = container.GetBlocks();
    if (container.GetFileType() != "custom files" || blocks.empty() || blocks.size() % 3 != 0) return -2;
    std::vector<std::string> names;
    for (size_t g = 0; g < blocks.size(); g += 3) {
        const CDataBlock& nameBlock = blocks[g];
        std::string name(reinterpret_cast<const char*>(nameBlock.Data()), nameBlock.Length());
        // Zero bytes after the name are padding.
        while (!name.empty() && name.back() == '\0') name.pop_back();
        if (!IsPlainFileName(name)) return -2;
        names.push_back(std::move(name));
    }
    std::vector<std::string> files;
    for (const std::string& name : names) {
        files.push_back((std::filesystem::path(folder) / name).string());
        // What stands at any of the names and may not be replaced (a link, a
        // folder, a FIFO) refuses the whole container before a file changes.
        if (std::string refusal = WriteRefusalOf(files.back()); !refusal.empty()) {
            if (why != nullptr) *why = "refused to write " + files.back() + ": " + refusal;
            return fpd::kOpenFileFailed;
        }
    }
    // Each file is replaced only once its new content is whole beside it; a
    // write that fails leaves that file and the ones after it as they were.
    for (size_t g = 0; g < blocks.size(); g += 3) {
        const CDataBlock& content = blocks[g + 1];
        if (const int written = WriteWhole(files[g / 3], content.Data(), content.Length(), why); written != 0)
            return written;
    }
    return 0;
}

} // namespace q2
