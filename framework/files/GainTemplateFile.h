// A gain calibration template: block 0 holds planes x width x height u16
// gain values. The plane count is the u16 at header offset 410; the other
// fields of the area (408, and the plane table from 422) belong to the driver
// that fills them. Used by one operation at a time.
#pragma once

#include "framework/files/FpdFileBase.h"

class CGainTemplateFile : public CFpdFileBase {
public:
    /// Header offset of the plane count, a u16.
    static constexpr uint32_t kPlanesOffset = 410;

    /// Planes 1 and one empty block.
    CGainTemplateFile();
    ~CGainTemplateFile() override;

    /// The base load, then 16 unless the type is "gain" and there is at least one block.
    int Load(const std::string& path) override;

    /// Makes a zeroed "gain" template of `width` x `height`: block 0 gets
    /// `length` bytes, or planes x width x height x 2 bytes when `length` is 0.
    /// 20 (object unchanged) for a width or height of 0 or above 65535, or a
    /// block that would not fit a 32-bit length.
    int Create(uint32_t width, uint32_t height, uint32_t length);

    uint16_t GetPlanes() const { return HeaderU16(kPlanesOffset); }
    void SetPlanes(uint16_t planes) { SetHeaderU16(kPlanesOffset, planes); }
};
