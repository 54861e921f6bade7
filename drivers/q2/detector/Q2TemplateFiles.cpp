/*
 * Turns buffers uploaded from the panel into files on disk, by two independent entry points. A
 * template buffer is first tried as a file already in the driver's format and, failing that, goes
 * to the raw converter for its type, which builds a header and data block or hands over to a
 * shared writer. A container buffer is parsed, has its names checked, and is then written out file
 * by file. No state is kept between calls.
 */
#include "drivers/q2/detector/Q2TemplateFiles.h"

#include "drivers/q2/common/Q2PanelTemplateWriters.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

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
// Keeps the pairs inside the header: the last one, index 63, starts at 422 + 4 * 63 = 674 and ends
// before byte 678 of 1024.
constexpr uint16_t kMaxGainPairs = 64;
constexpr int64_t kGainHead = 12;
constexpr size_t kTextBlock = 4;

bool BeginsII(const uint8_t* data, int length) { return length >= 2 && data[0] == 'I' && data[1] == 'I'; }

// Changes only the header image in memory, so a call has to come before the file is saved to have
// an effect on disk.
void PutHeaderU16(CFpdFileBase& file, uint32_t offset, uint16_t value)
{
    WriteLe16(file.HeaderImage().data() + offset, value);
}

bool SameBlock(const CDataBlock& a, const CDataBlock& b)
{
    // Two empty blocks count as equal without their data pointers being used.
    return a.Length() == b.Length() && (a.Length() == 0 || std::equal(a.Data(), a.Data() + a.Length(), b.Data()));
}

/// A template already in the driver's format: saved under `path`.
int SaveDriverFormat(CFpdFileBase& file, const std::string& path)
{
    std::vector<CDataBlock>& blocks = file.GetBlocks();
    if (file.GetFileType() == "defect" && blocks.size() > kTextBlock) {
        // Taken by value because the erase below shifts the vector's elements while the predicate
        // still compares against this block.
        const CDataBlock text = blocks[kTextBlock];
        if (path.size() >= 3) {
            // Swaps the last three characters, so "a/defect.dft" gives "a/defect.txt"; the dot is
            // kept from the path, not added.
            const std::string textPath = path.substr(0, path.size() - 3) + "txt";
            // A text that cannot be written is left out, as the template
            // stands on its own.
            std::string why;
            WriteFileReplacing(textPath, text.Data(), text.Length(), why);
        }
        // Removes each block whose bytes equal the text, not just the fifth, so duplicates of it
        // go too.
        blocks.erase(std::remove_if(blocks.begin(), blocks.end(),
                                    [&](const CDataBlock& block) { return SameBlock(block, text); }),
                     blocks.end());
    }
    file.SaveAs(path);
    return 0;
}

// The raw layout is a 12-byte head with the plane count at 8 and a value at 10, then two lists of
// 16-bit entries, one entry per plane in each, then the image data. With 2 planes the first list
// ends at 16 and the data starts at 20. The bounds are checked before the lists are read.
int ConvertGain(int productNo, const std::string& path, const uint8_t* data, int64_t length, int width, int height)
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
    // The header takes at most 64 planes, but dataStart was computed from the full count, so the
    // image data is still found behind longer lists.
    file.SetPlanes(std::min(planes, kMaxGainPairs));
    PutHeaderU16(file, kGainValueOffset, value);
    // The two separate lists become interleaved pairs: for j = 1 the first list's entry goes to
    // 426 and the second's to 428.
    for (uint16_t j = 0; j < planes && j < kMaxGainPairs; ++j) {
        PutHeaderU16(file, kGainPairsOffset + 4u * j, ReadLe16(data + kGainHead + 2 * j));
        PutHeaderU16(file, kGainPairsOffset + 4u * j + 2, ReadLe16(data + firstEnd + 2 * j));
    }
    CDataBlock& block = file.GetBlocks()[0];
    // The block was created with length - dataStart bytes, which is exactly what is copied here.
    if (length > dataStart) std::copy(data + dataStart, data + length, block.Data());
    PutHeaderU16(file, kProductOffset, static_cast<uint16_t>(productNo));
    file.Save(path, true);
    return 0;
}

int ConvertDefect(int productNo, const std::string& path, const uint8_t* data, int64_t length, int width, int height)
{
    if (width <= 0 || height <= 0) return -21;
    return WritePanelDefectTemplate(path, data, length, width, height, static_cast<uint16_t>(productNo)).code;
}

int ConvertLag(int productNo, const std::string& path, const uint8_t* data, int64_t length, int width, int height)
{
    return WritePanelLagTemplate(path, data, length, width, height, static_cast<uint16_t>(productNo)).code;
}

/// Writes `bytes` to `path` through a temporary file renamed over it.
bool WriteWhole(const std::filesystem::path& path, const uint8_t* bytes, size_t count)
{
    std::string why;
    return WriteFileReplacing(path.string(), bytes, count, why, ".part");
}

} // namespace

int ConvertHwTemplateFile(int productNo, int type, const std::string& path, const uint8_t* data, int length,
                          int width, int height)
{
    if (data == nullptr) return -1;
    // Data needs at least one byte beyond the 1024-byte header to be tried as a driver file. When
    // the parse fails, control falls through to the raw conversion, so a raw template that happens
    // to begin with "II" is still handled.
    if (length > static_cast<int>(kHeaderBytes) && BeginsII(data, length)) {
        CFpdFileBase file;
        if (file.ParseBuffer(data, static_cast<uint32_t>(length)) == 0) return SaveDriverFormat(file, path);
    }
    // A negative length becomes 0, which the gain conversion then refuses with -10.
    const int64_t bytes = std::max(length, 0);
    switch (type) {
    case 2: return ConvertGain(productNo, path, data, bytes, width, height);
    case 4: return ConvertDefect(productNo, path, data, bytes, width, height);
    case 5: return ConvertLag(productNo, path, data, bytes, width, height);
    default: return 0;
    }
}

int UnpackCustomFiles(const std::string& folder, const uint8_t* data, int length)
{
    if (data == nullptr) return -1;
    if (length <= static_cast<int>(kHeaderBytes) || !BeginsII(data, length)) return 0;
    CFpdFileBase container;
    if (container.ParseBuffer(data, static_cast<uint32_t>(length)) != 0) return -2;
    const std::vector<CDataBlock>& blocks = container.GetBlocks();
    // Groups are three blocks long, so 6 blocks give two files and 7 are refused.
    if (container.GetFileType() != "custom files" || blocks.empty() || blocks.size() % 3 != 0) return -2;
    std::vector<std::string> names;
    for (size_t g = 0; g < blocks.size(); g += 3) {
        const CDataBlock& nameBlock = blocks[g];
        std::string name(reinterpret_cast<const char*>(nameBlock.Data()), nameBlock.Length());
        // Zero bytes after the name are padding.
        while (!name.empty() && name.back() == '\0') name.pop_back();
        // The check runs after the padding is stripped, and for all names before the second loop
        // touches the folder, so one bad name leaves the folder unchanged.
        if (!IsPlainFileName(name)) return -2;
        names.push_back(std::move(name));
    }
    for (size_t g = 0; g < blocks.size(); g += 3) {
        // Block index g maps back to its name by g / 3: the group starting at block 3 uses
        // names[1].
        const std::filesystem::path file = std::filesystem::path(folder) / names[g / 3];
        std::error_code error;
        std::filesystem::remove(file, error);
        const CDataBlock& content = blocks[g + 1];
        WriteWhole(file, content.Data(), content.Length());
    }
    return 0;
}

} // namespace q2
