#include "framework/files/VtMapFile.h"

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
    return GetFileType() == kVtMapType && GetBlocks().size() == 1 &&
           GetBlocks()[0].Length() % kVtMapRecordSize == 0;
}

int CVtMapFile::Load(const std::string& path)
{
    const int result = CFpdFileBase::Load(path);
    if (result != kFileOk)
        return result;
    return FollowsRule() ? kFileOk : kFileInvalidFormat;
}

int CVtMapFile::SaveChecked(const std::string& path)
{
    if (!FollowsRule())
        return kFileInvalidFormat;
    return CFpdFileBase::Save(path, true);
}
