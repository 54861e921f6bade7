/*
 * Narrows the general container to one file kind. The constructor builds an object that already
 * keeps the kind's rule, and Load and SaveChecked test that rule through FollowsRule, after the
 * base has read and before it writes. GetHeader and GetImage hand out pointers into the object's
 * own bytes, while the description is returned as a string.
 */
#include "framework/files/FirmwarePackFile.h"

#include <boost/endian/conversion.hpp>

#include "fpd/FpdResult.h"
#include "framework/util/TextConvert.h"

namespace {
const char* const kFirmwarePackType = "firmware packages";
}

CFirmwarePackFile::CFirmwarePackFile()
{
    InitHeaderProperty();
    GetBlocks().resize(kSlotCount);
    SetFileType(kFirmwarePackType);
    SetWord98(1);
}

CFirmwarePackFile::~CFirmwarePackFile() = default;

void CFirmwarePackFile::InitHeaderProperty()
{
    FirmwarePackFileHeader.Bind([this] { return GetHeader(); });
}

bool CFirmwarePackFile::FollowsRule() const
{
    return GetFileType() == kFirmwarePackType && GetBlocks().size() == kSlotCount;
}

int CFirmwarePackFile::Load(const std::string& path)
{
    const int result = CFpdFileBase::Load(path);
    if (result != fpd::kOk)
        return result;
    // By now the base load has replaced header and blocks, so a refusal leaves the other file's
    // content in the object.
    return FollowsRule() ? fpd::kOk : fpd::kInvalidFileFormat;
}

int CFirmwarePackFile::SaveChecked(const std::string& path)
{
    if (!FollowsRule())
        return fpd::kInvalidFileFormat;
    return CFpdFileBase::Save(path, true);
}

const uint8_t* CFirmwarePackFile::GetHeader() const
{
    return HeaderImage().data() + kPackHeaderOffset;
}

std::string CFirmwarePackFile::GetDescription() const
{
    return NarrowStrToWide(HeaderText(kPackHeaderOffset + kDescriptionOffset, kPackHeaderSize - kDescriptionOffset));
}

int CFirmwarePackFile::GetImage(uint32_t slot, const uint8_t*& image, uint32_t& length) const
{
    const std::vector<CDataBlock>& blocks = GetBlocks();
    if (slot >= blocks.size())
        return fpd::kInvalidParamValue;
    const CDataBlock& block = blocks[slot];
    // Keeps the subtraction below from wrapping: a 100-byte block would otherwise give 100 - 266,
    // a huge unsigned limit.
    if (block.Length() < kImageOffset)
        return fpd::kInvalidFileFormat;
    const uint32_t announced = boost::endian::load_little_u32(block.Data() + kImageLengthOffset);
    // A 1266-byte block accepts lengths up to 1000 and refuses 1001.
    if (announced > block.Length() - kImageOffset)
        return fpd::kInvalidFileFormat;
    image = block.Data() + kImageOffset;
    length = announced;
    return fpd::kOk;
}
