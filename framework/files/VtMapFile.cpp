/*
 * Binds the general data file to the "vt" kind by one rule, FollowsRule, which Load applies after
 * the base class has read the file and SaveChecked before anything is written.
 */
#include "framework/files/VtMapFile.h"

#include "fpd/FpdResult.h"

namespace {
const char* const kVtMapType = "vt";
}

CVtMapFile::CVtMapFile()
{
    GetBlocks().resize(1);
    SetFileType(kVtMapType);
    SetScrambled(1);
}

CVtMapFile::~CVtMapFile() = default;

bool CVtMapFile::FollowsRule() const
{
    // An empty block passes, as in a new object; 24 bytes pass and 25 do not.
    return GetFileType() == kVtMapType && GetBlocks().size() == 1 &&
           GetBlocks()[0].Length() % kVtMapRecordSize == 0;
}

int CVtMapFile::Load(const std::string& path)
{
    const int result = CFpdFileBase::Load(path);
    if (result != fpd::kOk)
        return result;
    return FollowsRule() ? fpd::kOk : fpd::kInvalidFileFormat;
}

int CVtMapFile::SaveChecked(const std::string& path)
{
    if (!FollowsRule())
        return fpd::kInvalidFileFormat;
    return CFpdFileBase::Save(path, true);
}
