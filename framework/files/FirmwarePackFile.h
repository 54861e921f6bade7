// A firmware pack: 16 blocks, one slot each, and a description record in the
// file kind's area of the header. A slot holds 262 bytes the drivers do not
// read, a u32 image length at 262 and the image from 266. Used by one
// firmware update at a time.
#pragma once

#include "framework/files/FpdFileBase.h"

class CFirmwarePackFile : public CFpdFileBase {
public:
    static constexpr uint32_t kSlotCount = 16;
    /// The pack's header record: header offset and size.
    static constexpr uint32_t kPackHeaderOffset = FileHeader::kKindArea;
    static constexpr uint32_t kPackHeaderSize = FileHeader::kKindAreaWidth;
    /// Offset of the description text within the pack's header record.
    static constexpr uint32_t kDescriptionOffset = 4;
    /// Offsets within a slot.
    static constexpr uint32_t kImageLengthOffset = 262;
    static constexpr uint32_t kImageOffset = 266;

    /// 16 empty blocks, type "firmware packages", Word98 1.
    CFirmwarePackFile();
    ~CFirmwarePackFile() override;

    /// The base load, then 16 unless the type is "firmware packages" and
    /// there are exactly 16 blocks.
    int Load(const std::string& path) override;
    /// 16 without writing anything unless the rule of Load holds; otherwise
    /// Save with a fresh time stamp.
    virtual int SaveChecked(const std::string& path);

    /// The address of the pack's header record (kPackHeaderSize bytes), owned
    /// by this object and valid while it lives.
    const uint8_t* GetHeader() const;
    /// The description text of the pack's header record, up to its first zero
    /// byte and never beyond the record.
    std::string GetDescription() const;
    /// The firmware image of `slot`, pointing into the block (valid until the
    /// block changes). 20 for a slot that does not exist; 16 for a block
    /// shorter than 266 bytes or an image length that runs past the block.
    int GetImage(uint32_t slot, const uint8_t*& image, uint32_t& length) const;

    /// Read-only property of the header record's address.
    CPropertyT<const uint8_t*> FirmwarePackFileHeader;

private:
    void InitHeaderProperty();
    bool FollowsRule() const;
};
