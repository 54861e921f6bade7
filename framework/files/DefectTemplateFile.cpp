/*
 * Builds, loads and saves a defect map of four blocks: the pixels, a row map, a column map and a
 * fourth map that holds the columns of the lower half when a header flag is set. RebuildMaps
 * derives the line maps from the pixels and marks whole lines that have too many defects. Save
 * always runs it first, and LoadMap does so on request.
 */
#include "framework/files/DefectTemplateFile.h"

#include <algorithm>

#include "fpd/FpdResult.h"

namespace {

const char* const kDefectType = "defect";
// Written for every mark, but any nonzero pixel counts as a defect when lines are counted.
constexpr uint8_t kMarked = 255;

uint64_t CountDefects(const uint8_t* pixels, uint64_t count)
{
    return static_cast<uint64_t>(std::count_if(pixels, pixels + count, [](uint8_t p) { return p != 0; }));
}

} // namespace

CDefectTemplateFile::CDefectTemplateFile()
{
    GetBlocks().resize(4);
}

CDefectTemplateFile::~CDefectTemplateFile() = default;

// The maps are rebuilt first so that the file agrees with its pixels; if that fails, nothing is
// written.
int CDefectTemplateFile::Save(const std::string& path, bool stamp)
{
    const int result = RebuildMaps();
    if (result != fpd::kOk)
        return result;
    return CFpdFileBase::Save(path, stamp);
}

int CDefectTemplateFile::LoadMap(const std::string& path, bool rebuild)
{
    const int result = CFpdFileBase::Load(path);
    if (result != fpd::kOk)
        return result;
    if (GetFileType() != kDefectType || GetBlocks().size() != 4)
        return fpd::kInvalidFileFormat;
    return rebuild ? RebuildMaps() : fpd::kOk;
}

int CDefectTemplateFile::Create(uint32_t width, uint32_t height, const uint8_t* pixels, const uint8_t* rows,
                                const uint8_t* columns, const uint8_t* fourth)
{
    // The header keeps width and height as u16.
    if (width == 0 || height == 0 || width > UINT16_MAX || height > UINT16_MAX || pixels == nullptr ||
        rows == nullptr || columns == nullptr)
        return fpd::kInvalidParamValue;

    SetWidth(static_cast<uint16_t>(width));
    SetHeight(static_cast<uint16_t>(height));
    SetFileType(kDefectType);
    SetHeaderByte(kFourthMapFlagOffset, fourth != nullptr ? 1 : 0);
    std::vector<CDataBlock>& blocks = GetBlocks();
    blocks.resize(4);
    // Fits 32 bits even at the largest size: 65535 * 65535 is 4294836225.
    blocks[0] = CDataBlock(pixels, width * height);
    blocks[1] = CDataBlock(rows, height);
    blocks[2] = CDataBlock(columns, width);
    // Without a fourth map the block is still made, filled with zeros, because LoadMap accepts
    // only files with four blocks.
    blocks[3] = fourth != nullptr ? CDataBlock(fourth, width) : CDataBlock(width);
    return fpd::kOk;
}

int CDefectTemplateFile::RebuildMaps()
{
    const uint32_t W = GetWidth();
    const uint32_t H = GetHeight();
    const bool split = HeaderByte(kFourthMapFlagOffset) != 0;
    std::vector<CDataBlock>& blocks = GetBlocks();
    // A file from outside may hold maps that do not match its width and height.
    if (blocks.size() < 4 || blocks[0].Length() < uint64_t{W} * H || blocks[1].Length() < H ||
        blocks[2].Length() < W || (split && blocks[3].Length() < W))
        return fpd::kInvalidFileFormat;

    uint8_t* const P = blocks[0].Data();
    uint8_t* const R = blocks[1].Data();
    uint8_t* const C = blocks[2].Data();
    uint8_t* const F = blocks[3].Data();

    const uint8_t percent = HeaderByte(kThresholdPercentOffset);
    const float fraction = percent == 0 ? 0.05f : static_cast<float>(percent) / 100.0f;
    // For an odd height the lower half gets the extra row: H = 5 gives rows 0 to 1 and 2 to 4,
    // both held against the limit for 2 rows.
    const uint32_t h = H / 2;
    // Rounds down, and a line must exceed the limit: at 5 percent a width of 30 gives 1, so two
    // defects mark the row. Below 20 the limit is 0 and one defect is enough.
    const auto limitOf = [fraction](uint32_t n) { return static_cast<uint32_t>(static_cast<float>(n) * fraction); };
    const uint32_t rowLimit = limitOf(W);
    const uint32_t columnLimit = limitOf(H);
    const uint32_t halfLimit = limitOf(h);

    // Counters are 32-bit: a column or row count fits 16 bits, but the
    // defect total of a 65535 x 65535 map does not.
    std::vector<uint32_t> rowCount(H);
    std::vector<uint32_t> upperCount(W); // whole column when not split
    std::vector<uint32_t> lowerCount(split ? W : 0);
    const uint64_t pixelCount = uint64_t{W} * H;
    uint64_t defects = CountDefects(P, pixelCount);

    // Marking a row adds defects to the columns it crosses, which may push one over its limit, so
    // passes repeat until the total stops growing. In a 100 x 100 map at 5 percent, a column with
    // 5 defects stays, but a newly marked row can make it 6 and the next pass marks it. Marks are
    // never taken back, so the loop ends.
    for (;;) {
        std::fill(rowCount.begin(), rowCount.end(), 0u);
        std::fill(upperCount.begin(), upperCount.end(), 0u);
        std::fill(lowerCount.begin(), lowerCount.end(), 0u);
        for (uint32_t j = 0; j < H; ++j) {
            const uint8_t* row = P + uint64_t{j} * W;
            std::vector<uint32_t>& columns = (split && j >= h) ? lowerCount : upperCount;
            for (uint32_t k = 0; k < W; ++k) {
                if (row[k] != 0) {
                    ++rowCount[j];
                    ++columns[k];
                }
            }
        }

        for (uint32_t j = 0; j < H; ++j) {
            if (rowCount[j] > rowLimit) {
                R[j] = kMarked;
                std::fill_n(P + uint64_t{j} * W, W, kMarked);
            } else {
                R[j] = 0;
            }
        }

        const auto markColumn = [&](uint32_t k, uint32_t firstRow, uint32_t endRow) {
            for (uint32_t j = firstRow; j < endRow; ++j)
                P[uint64_t{j} * W + k] = kMarked;
        };
        for (uint32_t k = 0; k < W; ++k) {
            if (split) {
                const bool upper = upperCount[k] > halfLimit;
                C[k] = upper ? kMarked : 0;
                if (upper)
                    markColumn(k, 0, h);
                const bool lower = lowerCount[k] > halfLimit;
                F[k] = lower ? kMarked : 0;
                if (lower)
                    markColumn(k, h, H);
            } else {
                // The fourth map is left untouched here; its length was checked only for the split
                // case.
                const bool whole = upperCount[k] > columnLimit;
                C[k] = whole ? kMarked : 0;
                if (whole)
                    markColumn(k, 0, H);
            }
        }

        const uint64_t now = CountDefects(P, pixelCount);
        // The last pass added nothing, so the line maps it wrote match the final pixels.
        if (now <= defects)
            break;
        defects = now;
    }
    return fpd::kOk;
}
