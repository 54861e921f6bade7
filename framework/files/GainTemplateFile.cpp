/*
 * Ties the general data file to one kind, tag "gain" with at least one block. The constructor sets
 * the plane count first, because Create multiplies by it when no length is given. Load checks the
 * tag and the block list after the base class has already filled the object, so a rejected file's
 * contents stay in it.
 */
#include "framework/files/GainTemplateFile.h"

#include "fpd/FpdResult.h"

namespace {
const char* const kGainType = "gain";
}

CGainTemplateFile::CGainTemplateFile()
{
    SetPlanes(1);
    GetBlocks().resize(1);
}

CGainTemplateFile::~CGainTemplateFile() = default;

int CGainTemplateFile::Load(const std::string& path)
{
    const int result = CFpdFileBase::Load(path);
    if (result != fpd::kOk)
        return result;
    return GetFileType() == kGainType && !GetBlocks().empty() ? fpd::kOk : fpd::kInvalidFileFormat;
}

int CGainTemplateFile::Create(uint32_t width, uint32_t height, uint32_t length)
{
    // The header keeps width and height as u16: larger values would describe
    // another image than the block holds.
    if (width == 0 || height == 0 || width > UINT16_MAX || height > UINT16_MAX)
        return fpd::kInvalidParamValue;
    // One plane of 1024 x 768 gives 1572864 bytes; the 64-bit product cannot wrap before the limit
    // test.
    const uint64_t size = length != 0 ? uint64_t{length} : uint64_t{GetPlanes()} * width * height * 2;
    if (size > UINT32_MAX)
        return fpd::kInvalidParamValue;

    // Allocated before the header changes, so a failed allocation leaves the object as it was.
    CDataBlock gains(static_cast<uint32_t>(size));
    SetWidth(static_cast<uint16_t>(width));
    SetHeight(static_cast<uint16_t>(height));
    SetFileType(kGainType);
    std::vector<CDataBlock>& blocks = GetBlocks();
    if (blocks.empty())
        blocks.push_back(std::move(gains));
    else
        blocks[0] = std::move(gains);
    return fpd::kOk;
}
