// The panel's correction files turned into templates: each layout's codes
// at the edges of its data, the gain template's header, and the bound the
// upload applies before reading a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "drivers/corvo/transfer/CorvoPanelFiles.h"
#include "framework/files/CommonTemplateFile.h"
#include "framework/files/DefectTemplateFile.h"
#include "framework/files/GainTemplateFile.h"
#include "framework/util/ByteOrder.h"
#include "testing/TempFolder.h"

namespace corvo {

namespace {

using Bytes = std::vector<uint8_t>;

/// A gain file announcing `n` planes that holds `pairs` values per array and
/// `pixelBytes` of pixels.
Bytes GainFile(uint16_t n, size_t pairs, size_t pixelBytes)
{
    // The count `n` in the header is independent of `pairs`, so a file can announce more planes
    // than it holds; GainFile(8, 0, 0) announces 8 and carries no values at all.
    Bytes data(12, 0);
    WriteLe16(data.data() + 8, n);
    WriteLe16(data.data() + 10, 0x1234);
    // The high byte tells the two arrays apart: entry j reads as 0x1000 + j + 1 in the first and
    // 0x2000 + j + 1 in the second, so a value taken from the wrong array or index shows.
    for (size_t j = 0; j < pairs; ++j) {
        data.push_back(static_cast<uint8_t>(j + 1));
        data.push_back(0x10);
    }
    for (size_t j = 0; j < pairs; ++j) {
        data.push_back(static_cast<uint8_t>(j + 1));
        data.push_back(0x20);
    }
    // The padding below brings a file without values up to 20 bytes. That gets it past the length
    // check behind -10, so the later codes -11 and -12 can be reached.
    for (size_t i = 0; i < pixelBytes; ++i) data.push_back(static_cast<uint8_t>(i * 3));
    while (data.size() < 20) data.push_back(0);
    return data;
}

// One conversion and its expected result. `type` picks the layout: 1 offset, 2 gain, 4 defect, 5
// lag.
struct ConvertCase {
    const char* name;
    int32_t type;
    Bytes data;
    int width;
    int height;
    int code;
};

class CorvoPanelFileCodeTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(CorvoPanelFileCodeTest, CodeAndWhetherAFileWasWritten)
{
    const ConvertCase& c = GetParam();
    TempFolder folder;
    const std::string path = folder.Path() + "/out.tpl";
    EXPECT_EQ(ConvertPanelCorrectionFile(c.type, path, c.data.data(), static_cast<int64_t>(c.data.size()), c.width, c.height),
              c.code);
    // A failed conversion must leave no file behind. Type 1 is the exception among the successes:
    // it returns 0 and still writes nothing.
    EXPECT_EQ(std::filesystem::exists(path), c.code == 0 && c.type != 1);
}

// 2 x 2 image: a gain plane is 8 bytes, the defect maps 4 + 2 + 2.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CorvoPanelFileCodeTest,
    ::testing::Values(ConvertCase{"GainWhole", 2, GainFile(2, 2, 16), 2, 2, 0},
                      ConvertCase{"GainUnder20", 2, Bytes(19, 0), 2, 2, -10},
                      ConvertCase{"GainZeroWidthBeforeShortPairs", 2, GainFile(8, 0, 0), 0, 2, -11},
                      ConvertCase{"GainFirstValuesCut", 2, GainFile(8, 0, 0), 2, 2, -12},
                      ConvertCase{"GainSecondValuesCut", 2,
                                  [] {
                                      // The 28 bytes are cut to 26: the header and the first array
                                      // (12 + 8) stay whole, and the second array keeps 6 of its 8
                                      // bytes.
                                      Bytes d = GainFile(4, 4, 0);
                                      d.resize(12 + 8 + 6);
                                      return d;
                                  }(),
                                  2, 2, -13},
                      ConvertCase{"GainPixelsOneByteShort", 2, GainFile(2, 2, 15), 2, 2, -14},
                      ConvertCase{"DefectWhole", 4, Bytes(8 + 4 + 2 + 2, 1), 2, 2, 0},
                      ConvertCase{"DefectOneByteShort", 4, Bytes(8 + 4 + 2 + 1, 1), 2, 2, -20},
                      ConvertCase{"LagWhole", 5, Bytes(128 + 8, 7), 2, 2, 0},
                      ConvertCase{"LagHeaderOnly", 5, Bytes(128, 7), 2, 2, -30},
                      ConvertCase{"LagZeroWidth", 5, Bytes(136, 7), 0, 2, -31},
                      ConvertCase{"OffsetWritesNothing", 1, Bytes(64, 1), 2, 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CorvoPanelFilesTest, NoDataIsMinusOne)
{
    // The length of 100 is plausible, so the null pointer alone has to give -1.
    EXPECT_EQ(ConvertPanelCorrectionFile(2, "/nonexistent/x", nullptr, 100, 2, 2), -1);
}

TEST(CorvoPanelFilesTest, GainHeaderCarriesSizeValuePlanesAndThePairsThatFollowMValues)
{
    TempFolder folder;
    const std::string path = folder.Path() + "/gain.tpl";
    // 70 planes announced: 64 values per array, and the second array starts
    // after 64 values, not 70.
    const Bytes data = GainFile(70, 64, 64 * 2 * 2 * 2);
    // The file is 12 + 128 + 128 + 512 = 780 bytes. Taking the announced 70 literally would need
    // 12 + 280 + 560 = 852, so success already depends on the limit of 64.
    ASSERT_EQ(ConvertPanelCorrectionFile(2, path, data.data(), static_cast<int64_t>(data.size()), 2, 2), 0);
    CGainTemplateFile gain;
    ASSERT_EQ(gain.Load(path), 0);
    const uint8_t* header = gain.HeaderImage().data();
    EXPECT_EQ(ReadLe16(header + 402), 2);
    EXPECT_EQ(ReadLe16(header + 404), 2);
    EXPECT_EQ(ReadLe16(header + 408), 0x1234);
    EXPECT_EQ(ReadLe16(header + 410), 64);
    for (uint32_t j = 0; j < 64; ++j) {
        // The file stores one array after the other, while the template header interleaves them:
        // pair j has its first value at 422 + 4j and its second at 424 + 4j.
        ASSERT_EQ(ReadLe16(header + 422 + 4 * j), 0x1000 + j + 1) << j;
        ASSERT_EQ(ReadLe16(header + 424 + 4 * j), 0x2000 + j + 1) << j;
    }
    // Each 2 x 2 plane takes 8 bytes, and the pixels are the last 512 bytes of the file, copied
    // unchanged.
    ASSERT_EQ(gain.GetBlocks()[0].Length(), 64u * 8u);
    EXPECT_TRUE(std::equal(data.end() - 512, data.end(), gain.GetBlocks()[0].Data()));
}

TEST(CorvoPanelFilesTest, DefectOfTheLargestPanelNeedsEveryMapByte)
{
    TempFolder folder;
    // The pixel map takes one byte for each of 3072 x 3072 pixels, followed by one byte per row
    // and per column.
    const int64_t need = 8 + 9437184 + 3072 + 3072;
    Bytes data(static_cast<size_t>(need - 1), 0);
    EXPECT_EQ(ConvertPanelCorrectionFile(4, folder.Path() + "/d", data.data(), need - 1, 3072, 3072), -20);
    EXPECT_EQ(LargestPanelFile(4, 3072, 3072), need);
}

TEST(CorvoPanelFilesTest, LargestFileByTypeAndNoneForOthers)
{
    // The gain bound assumes the full 64 planes whatever a file announces: 12 + 256 + 768 = 1036
    // bytes for 2 x 3.
    EXPECT_EQ(LargestPanelFile(2, 2, 3), 12 + 4 * 64 + 2 * 3 * 64 * 2);
    EXPECT_EQ(LargestPanelFile(5, 2, 3), 128 + 2 * 3 * 4);
    // Type 1 has no bound here even though the conversion accepts it with 0.
    EXPECT_EQ(LargestPanelFile(1, 2, 3), -1);
    EXPECT_EQ(LargestPanelFile(160, 2, 3), -1);
}

} // namespace

} // namespace corvo
