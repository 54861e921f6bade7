/*
 * Exercises the gain, common and defect template files through creation, loading, saving and, for
 * defects, the rebuild of their maps. Tests build an object in memory or write a crafted file into
 * a scratch directory, then compare return codes, header bytes and block contents. A defect object
 * holds a pixel map, a row map, a column map and a fourth map of one byte per column that counts
 * only in split mode. The rebuild derives the line maps from the pixel map and also writes marked
 * lines back into it, so several tests check both sides.
 */
#include <gtest/gtest.h>

#include "fpd/FpdResult.h"
#include "framework/files/CommonTemplateFile.h"
#include "framework/files/DefectTemplateFile.h"
#include "framework/files/GainTemplateFile.h"
#include "framework/files/tests/FileTestSupport.h"

namespace {

class TemplateFilesTest : public ScratchDirTest {};

// ---- gain ----

TEST_F(TemplateFilesTest, GainCreateSizesBlockZero)
{
    CGainTemplateFile gain;
    EXPECT_EQ(gain.HeaderImage()[410], 1);
    EXPECT_EQ(gain.GetBlocks().size(), 1u);

    // A third argument of 0 lets Create work out the block length: 4 x 3 values of 2 bytes make
    // 24, all zero.
    ASSERT_EQ(gain.Create(4, 3, 0), 0);
    EXPECT_EQ(gain.GetFileType(), "gain");
    EXPECT_EQ(gain.GetWidth(), 4);
    EXPECT_EQ(gain.GetHeight(), 3);
    EXPECT_EQ(BlockBytes(gain.GetBlocks()[0]), Bytes(24, 0));

    // Two planes double the computed length to 48. The nonzero third argument 10 below then
    // replaces the computed length altogether.
    gain.SetPlanes(2);
    ASSERT_EQ(gain.Create(4, 3, 0), 0);
    EXPECT_EQ(gain.GetBlocks()[0].Length(), 48u);
    ASSERT_EQ(gain.Create(4, 3, 10), 0);
    EXPECT_EQ(gain.GetBlocks()[0].Length(), 10u);
}

TEST_F(TemplateFilesTest, GainCreateRefusesSizesTheHeaderCannotHold)
{
    // Cut to 16 bits, 65536 would turn into 0 and 70000 into 4464, so Create has to refuse them
    // rather than store them. The checks below also require that a refusal leaves type, size and
    // block as they were in a new object.
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{0, 3}, {4, 0}, {65536, 3}, {4, 70000}}) {
        CGainTemplateFile gain;
        EXPECT_EQ(gain.Create(w, h, 0), fpd::kInvalidParamValue) << w << " x " << h;
        EXPECT_EQ(gain.GetFileType(), "");
        EXPECT_EQ(gain.GetWidth(), 0);
        EXPECT_TRUE(gain.GetBlocks()[0].Empty());
    }
    // 64 planes of 65535 x 65535 u16 values exceed a 32-bit block length.
    CGainTemplateFile gain;
    // The full length would be 65535 x 65535 x 2 x 64 = 549739036800 bytes. In 32-bit arithmetic
    // that wraps to 4278190208, which looks like a valid length, so the product must be checked
    // before it is narrowed.
    gain.SetPlanes(64);
    EXPECT_EQ(gain.Create(65535, 65535, 0), fpd::kInvalidParamValue);
    EXPECT_EQ(gain.GetWidth(), 0);
}

TEST_F(TemplateFilesTest, GainLoadRule)
{
    CGainTemplateFile gain;
    EXPECT_EQ(gain.Load(WriteBytes("g1", MakeFile("gain", {Pattern(8)}))), 0);
    EXPECT_EQ(BlockBytes(gain.GetBlocks()[0]), Pattern(8));
    // A second block does not matter, but at least one is required, as g3 shows. The type must
    // match exactly: g5 differs from a good file only by a trailing space.
    EXPECT_EQ(gain.Load(WriteBytes("g2", MakeFile("gain", {Pattern(8), Pattern(2)}))), 0);
    EXPECT_EQ(gain.Load(WriteBytes("g3", MakeFile("gain", {}))), fpd::kInvalidFileFormat);
    EXPECT_EQ(gain.Load(WriteBytes("g4", MakeFile("lag", {Pattern(8)}))), fpd::kInvalidFileFormat);
    EXPECT_EQ(gain.Load(WriteBytes("g5", MakeFile("gain ", {Pattern(8)}))), fpd::kInvalidFileFormat);
    EXPECT_EQ(gain.Load(PathOf("missing")), fpd::kOpenFileFailed);
}

// ---- common ----

TEST_F(TemplateFilesTest, SetImageKeepsOneBlock)
{
    CCommonTemplateFile lag;
    // Starting from three blocks shows that SetImage cuts the list back to one instead of only
    // filling the first.
    lag.GetBlocks().resize(3);
    const Bytes image = Pattern(24);
    ASSERT_EQ(lag.SetImage(4, 3, image.data(), 24), fpd::kOk);
    EXPECT_EQ(lag.GetWidth(), 4);
    EXPECT_EQ(lag.GetHeight(), 3);
    ASSERT_EQ(lag.GetBlocks().size(), 1u);
    EXPECT_EQ(BlockBytes(lag.GetBlocks()[0]), image);
    EXPECT_EQ(lag.GetFileType(), ""); // left to the caller

    // SetImage sets no type, so the caller has to name it before Save for the loaded file to
    // report one.
    lag.SetFileType("lag");
    const std::string path = PathOf("lag");
    ASSERT_EQ(lag.Save(path, true), 0);
    CCommonTemplateFile loaded;
    ASSERT_EQ(loaded.Load(path), 0);
    EXPECT_EQ(loaded.GetFileType(), "lag");
    EXPECT_EQ(BlockBytes(loaded.GetBlocks()[0]), image);
}

TEST_F(TemplateFilesTest, SetImageRefusals)
{
    const Bytes image = Pattern(4);
    struct Case {
        int width, height;
        const uint8_t* data;
    };
    // Each case has exactly one bad argument, so no refusal can be credited to another. Sizes are
    // signed here, which is why negative values are tried as well as 0 and 65536.
    for (const Case& c : {Case{0, 1, image.data()}, Case{1, 0, image.data()}, Case{-1, 1, image.data()},
                          Case{1, -5, image.data()}, Case{65536, 1, image.data()}, Case{1, 1, nullptr}}) {
        CCommonTemplateFile lag;
        EXPECT_EQ(lag.SetImage(c.width, c.height, c.data, 4), fpd::kInvalidParamValue) << c.width << " x " << c.height;
        EXPECT_EQ(lag.GetWidth(), 0);
        EXPECT_EQ(lag.GetBlocks().size(), 1u);
        EXPECT_TRUE(lag.GetBlocks()[0].Empty());
    }
}

// ---- defect ----

struct DefectMaps {
    uint32_t width, height;
    Bytes pixels, rows, columns, fourth;

    DefectMaps(uint32_t w, uint32_t h) : width(w), height(h), pixels(w * h, 0), rows(h, 0), columns(w, 0), fourth(w, 0) {}
    void Set(uint32_t row, uint32_t column) { pixels.at(row * width + column) = 1; }
};

// Builds the map a rebuild is expected to produce: n bytes, 255 at the listed indexes and 0
// elsewhere.
Bytes Marked(size_t n, std::initializer_list<size_t> at)
{
    Bytes map(n, 0);
    for (size_t i : at)
        map.at(i) = 255;
    return map;
}

TEST_F(TemplateFilesTest, DefectCreateWithoutFourthMap)
{
    DefectMaps m(5, 3);
    // These row and column values do not follow from the pixels. Create must store them as given,
    // since only a rebuild or a Save brings the maps into line.
    m.rows = Pattern(3);
    m.columns = Pattern(5, 9);
    m.Set(1, 2);
    CDefectTemplateFile defect;
    ASSERT_EQ(defect.Create(5, 3, m.pixels.data(), m.rows.data(), m.columns.data(), nullptr), 0);
    EXPECT_EQ(defect.GetFileType(), "defect");
    EXPECT_EQ(defect.GetWidth(), 5);
    EXPECT_EQ(defect.GetHeight(), 3);
    EXPECT_EQ(defect.HeaderImage()[406], 0);
    ASSERT_EQ(defect.GetBlocks().size(), 4u);
    EXPECT_EQ(BlockBytes(defect.GetBlocks()[0]), m.pixels);
    EXPECT_EQ(BlockBytes(defect.GetBlocks()[1]), m.rows);
    EXPECT_EQ(BlockBytes(defect.GetBlocks()[2]), m.columns);
    // A null fourth map still yields a fourth block, filled with one zero per column, and header
    // byte 406 stays 0. Passing a map sets that byte to 1, which is what turns split mode on.
    EXPECT_EQ(BlockBytes(defect.GetBlocks()[3]), Bytes(5, 0));

    const Bytes fourth = Pattern(5, 30);
    ASSERT_EQ(defect.Create(5, 3, m.pixels.data(), m.rows.data(), m.columns.data(), fourth.data()), 0);
    EXPECT_EQ(defect.HeaderImage()[406], 1);
    EXPECT_EQ(BlockBytes(defect.GetBlocks()[3]), fourth);
}

TEST_F(TemplateFilesTest, DefectCreateRefusals)
{
    DefectMaps m(4, 4);
    const uint8_t* p = m.pixels.data();
    const uint8_t* r = m.rows.data();
    const uint8_t* c = m.columns.data();
    struct Case {
        uint32_t w, h;
        const uint8_t *pixels, *rows, *columns;
    };
    // The buffers fit 4 x 4 only. A Create that copied before checking the width of 65536 would
    // read far beyond their ends.
    for (const Case& k : {Case{0, 4, p, r, c}, Case{4, 0, p, r, c}, Case{65536, 4, p, r, c}, Case{4, 4, nullptr, r, c},
                          Case{4, 4, p, nullptr, c}, Case{4, 4, p, r, nullptr}}) {
        CDefectTemplateFile defect;
        EXPECT_EQ(defect.Create(k.w, k.h, k.pixels, k.rows, k.columns, nullptr), fpd::kInvalidParamValue);
        EXPECT_EQ(defect.GetFileType(), "");
        EXPECT_EQ(defect.GetWidth(), 0);
        for (const CDataBlock& b : defect.GetBlocks())
            EXPECT_TRUE(b.Empty());
    }
}

// Creates the object from the maps and returns the same reference, so a call can be chained on it.
// The fourth map is passed only when split is true, which selects split mode. EXPECT is used
// because ASSERT needs a function that returns void.
CDefectTemplateFile& Made(CDefectTemplateFile& defect, const DefectMaps& m, bool split)
{
    EXPECT_EQ(defect.Create(m.width, m.height, m.pixels.data(), m.rows.data(), m.columns.data(),
                            split ? m.fourth.data() : nullptr),
              0);
    return defect;
}

TEST_F(TemplateFilesTest, RowNeedsMoreThanFivePercent)
{
    DefectMaps m(100, 100);
    // Five defects in 100 pixels are exactly five percent and leave row 10 alone; six take row 20
    // over. The steps of 17 and 13 spread them out: even after row 20 is filled, no column has
    // more than two, so no column is marked.
    for (uint32_t k = 0; k < 5; ++k)
        m.Set(10, k * 17);
    for (uint32_t k = 0; k < 6; ++k)
        m.Set(20, k * 13);
    CDefectTemplateFile defect;
    ASSERT_EQ(Made(defect, m, false).RebuildMaps(), 0);
    const auto& blocks = defect.GetBlocks();
    EXPECT_EQ(BlockBytes(blocks[1]), Marked(100, {20}));
    EXPECT_EQ(BlockBytes(blocks[2]), Bytes(100, 0));
    for (uint32_t k = 0; k < 100; ++k)
        ASSERT_EQ(blocks[0].Data()[20 * 100 + k], 255);
    EXPECT_EQ(blocks[0].Data()[10 * 100 + 17], 1); // untouched below the limit
    EXPECT_EQ(blocks[0].Data()[10 * 100 + 1], 0);
}

TEST_F(TemplateFilesTest, SplitModeMarksHalfColumns)
{
    DefectMaps m(100, 100);
    // Split mode counts rows 0 to 49 and 50 to 99 separately. Five percent of 50 is 2.5, so three
    // defects are enough, while three in a whole column of 100 would not be. Rows 49 and 50 test
    // the border between the halves.
    m.Set(0, 7); // upper half of column 7: three defects
    m.Set(10, 7);
    m.Set(49, 7);
    m.Set(50, 8); // lower half of column 8: three defects
    m.Set(70, 8);
    m.Set(99, 8);
    m.Set(60, 9); // column 9: two in each half, below the limit
    m.Set(61, 9);
    m.Set(1, 9);
    m.Set(2, 9);
    m.fourth = Pattern(100, 1); // replaced by the rebuild
    CDefectTemplateFile defect;
    ASSERT_EQ(Made(defect, m, true).RebuildMaps(), 0);
    const auto& blocks = defect.GetBlocks();
    EXPECT_EQ(BlockBytes(blocks[1]), Bytes(100, 0));
    // Upper halves are reported in the column map and lower halves in the fourth map. The pixel
    // loops below check that only the matching half of each column is filled.
    EXPECT_EQ(BlockBytes(blocks[2]), Marked(100, {7}));
    EXPECT_EQ(BlockBytes(blocks[3]), Marked(100, {8}));
    const uint8_t* P = blocks[0].Data();
    for (uint32_t j = 0; j < 50; ++j) {
        ASSERT_EQ(P[j * 100 + 7], 255) << j;
        ASSERT_NE(P[j * 100 + 8], 255) << j;
    }
    for (uint32_t j = 50; j < 100; ++j) {
        ASSERT_EQ(P[j * 100 + 8], 255) << j;
        ASSERT_EQ(P[j * 100 + 7], 0) << j;
    }
}

TEST_F(TemplateFilesTest, MarkingCascadesUntilNothingNewIsMarked)
{
    // 10 x 10 at 20 percent: a row or column needs 3 defects.
    DefectMaps m(10, 10);
    m.Set(0, 0); // row 0 goes over at once
    m.Set(0, 1);
    m.Set(0, 2);
    m.Set(5, 3); // column 3 goes over once row 0 is marked
    m.Set(6, 3);
    m.Set(7, 8); // row 7 goes over once column 3 is marked
    m.Set(7, 9);
    CDefectTemplateFile defect;
    // Byte 409 holds the limit in percent and must be set before RebuildMaps runs.
    Made(defect, m, false).HeaderImage()[409] = 20;
    ASSERT_EQ(defect.RebuildMaps(), 0);
    const auto& blocks = defect.GetBlocks();
    // Filling row 0 gives column 3 its third defect, at rows 0, 5 and 6. Filling column 3 gives
    // row 7 its third, at columns 3, 8 and 9. One pass over rows and then columns would miss row
    // 7. Afterwards every unmarked column has just two defects, from rows 0 and 7, so the marking
    // ends.
    EXPECT_EQ(BlockBytes(blocks[1]), Marked(10, {0, 7}));
    EXPECT_EQ(BlockBytes(blocks[2]), Marked(10, {3}));
    EXPECT_EQ(BlockBytes(blocks[3]), Bytes(10, 0)); // not touched without split mode
    EXPECT_EQ(blocks[0].Data()[5 * 10 + 4], 0);
}

TEST_F(TemplateFilesTest, SaveRebuildsMapsThatDisagreeWithThePixels)
{
    DefectMaps m(8, 6);
    m.rows = Bytes(6, 9);
    m.columns = Bytes(8, 9);
    m.fourth = Bytes(8, 9);
    CDefectTemplateFile defect;
    Made(defect, m, true);
    const std::string path = PathOf("defect");
    ASSERT_EQ(defect.Save(path, true), 0);

    CDefectTemplateFile loaded;
    // Loading without a rebuild matters here: the zeros below can then only come from what Save
    // wrote, not from a repair while loading.
    ASSERT_EQ(loaded.LoadMap(path, false), 0);
    EXPECT_EQ(BlockBytes(loaded.GetBlocks()[0]), Bytes(48, 0));
    EXPECT_EQ(BlockBytes(loaded.GetBlocks()[1]), Bytes(6, 0));
    EXPECT_EQ(BlockBytes(loaded.GetBlocks()[2]), Bytes(8, 0));
    EXPECT_EQ(BlockBytes(loaded.GetBlocks()[3]), Bytes(8, 0));
    EXPECT_EQ(loaded.HeaderImage()[406], 1);
}

// A defect file from outside whose blocks do not match its width and height.
Bytes DefectFile(uint16_t width, uint16_t height, std::vector<Bytes> blocks, uint8_t split = 0,
                 const char* type = "defect")
{
    // The size and split flag are patched into the finished file at the same offsets the header
    // image uses. Nothing ties them to the block lengths, so a case can make the two disagree.
    Bytes file = MakeFile(type, blocks);
    PutU16(file, 402, width);
    PutU16(file, 404, height);
    file[406] = split;
    return file;
}

// One crafted file with the return codes expected from three operations, where 0 is success and 16
// a refusal.
struct DefectLoadCase {
    const char* name;
    Bytes (*build)();
    int plain;   // LoadMap without the rebuild
    int rebuilt; // LoadMap with the rebuild
    int save;    // Save of what the plain LoadMap left
};

void PrintTo(const DefectLoadCase& c, std::ostream* os) { *os << c.name; }

Bytes WellFormed()
{
    Bytes pixels(12, 0);
    pixels[0] = 1;
    return DefectFile(4, 3, {pixels, Bytes(3, 0), Bytes(4, 0), Bytes(4, 0)});
}
Bytes WrongType() { return DefectFile(4, 3, {Bytes(12), Bytes(3), Bytes(4), Bytes(4)}, 0, "gain"); }
Bytes ThreeBlocks() { return DefectFile(4, 3, {Bytes(12), Bytes(3), Bytes(4)}); }
Bytes FiveBlocks() { return DefectFile(4, 3, {Bytes(12), Bytes(3), Bytes(4), Bytes(4), Bytes(1)}); }
Bytes ShortPixelMap() { return DefectFile(4, 3, {Bytes(11), Bytes(3), Bytes(4), Bytes(4)}); }
Bytes ShortRowMap() { return DefectFile(4, 3, {Bytes(12), Bytes(2), Bytes(4), Bytes(4)}); }
Bytes ShortColumnMap() { return DefectFile(4, 3, {Bytes(12), Bytes(3), Bytes(3), Bytes(4)}); }
// The fourth map is one byte short of the width and split mode is on, so a rebuild needs it. The
// next case has an empty fourth map with split mode off, where it is not needed and the file is
// accepted.
Bytes ShortFourthMapSplit() { return DefectFile(4, 3, {Bytes(12), Bytes(3), Bytes(4), Bytes(3)}, 1); }
Bytes ShortFourthMapUnused() { return DefectFile(4, 3, {Bytes(12), Bytes(3), Bytes(4), Bytes(0)}, 0); }
// The header promises over four billion pixels but the blocks are empty, so a rebuild must compare
// lengths before it touches any pixel.
Bytes HugeSizeEmptyMaps() { return DefectFile(65535, 65535, {Bytes{}, Bytes{}, Bytes{}, Bytes{}}); }

// Adds the parameter through WithParamInterface because the scratch directory fixture already
// brings the test base class; TestWithParam would bring a second one.
class DefectLoadTest : public ScratchDirTest, public ::testing::WithParamInterface<DefectLoadCase> {};

TEST_P(DefectLoadTest, LoadMap)
{
    const std::string path = WriteBytes("defect", GetParam().build());
    CDefectTemplateFile plain;
    EXPECT_EQ(plain.LoadMap(path, false), GetParam().plain);
    CDefectTemplateFile rebuilt;
    EXPECT_EQ(rebuilt.LoadMap(path, true), GetParam().rebuilt);
}

TEST_P(DefectLoadTest, SaveRefusesMapsItCannotRebuild)
{
    CDefectTemplateFile defect;
    // The result is ignored on purpose, since some cases are refused here and Save is then tried
    // on whatever the object holds.
    defect.LoadMap(WriteBytes("defect", GetParam().build()), false);
    const std::string out = PathOf("out");
    const int expected = GetParam().save;
    EXPECT_EQ(defect.Save(out, false), expected);
    // A refused Save must leave no output file behind.
    EXPECT_EQ(boost::filesystem::exists(out), expected == 0);
}

// Without a rebuild, LoadMap checks the type and the count of four blocks but not their lengths.
// Save looks at whether the maps can be rebuilt instead: a wrong type or a fifth block does not
// stop it, a missing or short map does.
INSTANTIATE_TEST_SUITE_P(Files, DefectLoadTest,
                         ::testing::Values(DefectLoadCase{"WellFormed", WellFormed, 0, 0, 0},
                                           DefectLoadCase{"WrongType", WrongType, 16, 16, 0},
                                           DefectLoadCase{"ThreeBlocks", ThreeBlocks, 16, 16, 16},
                                           DefectLoadCase{"FiveBlocks", FiveBlocks, 16, 16, 0},
                                           DefectLoadCase{"ShortPixelMap", ShortPixelMap, 0, 16, 16},
                                           DefectLoadCase{"ShortRowMap", ShortRowMap, 0, 16, 16},
                                           DefectLoadCase{"ShortColumnMap", ShortColumnMap, 0, 16, 16},
                                           DefectLoadCase{"ShortFourthMapSplit", ShortFourthMapSplit, 0, 16, 16},
                                           DefectLoadCase{"FourthMapUnusedWithoutSplit", ShortFourthMapUnused, 0, 0, 0},
                                           DefectLoadCase{"HugeSizeEmptyMaps", HugeSizeEmptyMaps, 0, 16, 16}),
                         [](const ::testing::TestParamInfo<DefectLoadCase>& info) {
                             // The case name becomes part of the test name, so it must be unique
                             // and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

TEST_F(TemplateFilesTest, FailedRebuildChangesNothing)
{
    CDefectTemplateFile defect;
    ASSERT_EQ(defect.LoadMap(WriteBytes("defect", ShortRowMap()), false), 0);
    // Every pixel is a defect, so a rebuild that began before finding the row map one byte short
    // would have lines to mark and would leave 255 in the pixels.
    Bytes pixels(12, 1);
    defect.GetBlocks()[0] = CDataBlock(pixels.data(), 12);
    EXPECT_EQ(defect.RebuildMaps(), fpd::kInvalidFileFormat);
    EXPECT_EQ(BlockBytes(defect.GetBlocks()[0]), pixels);
    EXPECT_EQ(BlockBytes(defect.GetBlocks()[1]), Bytes(2, 0));
}

} // namespace
