// The "VtMap" file of the work directory: one scrambled block of 12-byte
// records that the framework stores and moves whole without reading them.
// Owned by the detector object for its lifetime; used under its command lock.
#pragma once

#include "framework/files/FpdFileBase.h"

/// Size of one record of the map.
constexpr uint32_t kVtMapRecordSize = 12;

class CVtMapFile : public CFpdFileBase {
public:
    /// One empty block, type "vt", scrambled flag 1.
    CVtMapFile();
    ~CVtMapFile() override;

    /// The base load, then 16 unless the type is "vt" and there is exactly one
    /// block whose length is a multiple of 12. A failed rule leaves the object
    /// as the base load left it.
    int Load(const std::string& path) override;
    /// 16 without writing anything unless the rule of Load holds; otherwise
    /// Save with a fresh time stamp.
    virtual int SaveChecked(const std::string& path);

private:
    bool FollowsRule() const;
};
