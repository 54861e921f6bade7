// A defect calibration template of width W and height H, in four blocks: the
// pixel map (W x H bytes, row by row), the row map (H), the column map (W;
// in split mode the upper half of each column) and the fourth map (W; in
// split mode the lower half). A nonzero byte marks a defect. Used by one
// operation at a time.
#pragma once

#include "framework/files/FpdFileBase.h"

class CDefectTemplateFile : public CFpdFileBase {
public:
    /// Header byte that is nonzero when a fourth map was given (split mode).
    static constexpr uint32_t kFourthMapFlagOffset = 406;
    /// Header byte holding the threshold percent; 0 means 5 percent.
    static constexpr uint32_t kThresholdPercentOffset = 409;

    /// Four empty blocks.
    CDefectTemplateFile();
    ~CDefectTemplateFile() override;

    /// Rebuilds the row, column and fourth maps from the pixel map, then does
    /// the base Save. 16 without writing when the blocks are too short for
    /// the width and height (see RebuildMaps).
    int Save(const std::string& path, bool stamp) override;
    /// The base load, then 16 unless the type is "defect" and there are
    /// exactly four blocks; with `rebuild`, RebuildMaps and its result.
    virtual int LoadMap(const std::string& path, bool rebuild);

    /// Makes a "defect" template from caller-owned maps: `pixels` of
    /// width x height bytes, `rows` of height bytes, `columns` and `fourth` of
    /// width bytes; without `fourth` the fourth map is zero and split mode is
    /// off. 20 (object unchanged) for a width or height of 0 or above 65535,
    /// or a missing pixel, row or column map.
    int Create(uint32_t width, uint32_t height, const uint8_t* pixels, const uint8_t* rows, const uint8_t* columns,
               const uint8_t* fourth);

    /// Marks (255) every row, column or half column whose defective pixels
    /// exceed the threshold, in the maps and in the pixel map, and repeats
    /// until a pass marks nothing new. 0, or 16 (nothing changed) when there
    /// are fewer than four blocks or a block is shorter than the width and
    /// height need.
    int RebuildMaps();
};
