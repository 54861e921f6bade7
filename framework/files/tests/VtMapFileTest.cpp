/*
 * Checks what CVtMapFile accepts and writes: exactly one block, its length a multiple of twelve,
 * under the exact tag "vt". The tests work in a scratch directory and either save through
 * SaveChecked and inspect the bytes, or write bytes built by MakeFile and load them. Payloads are
 * plain in memory and scrambled on disk while the scrambled flag is 1, so ScrambledCopy belongs to
 * the file side of a comparison.
 */
#include "fpd/FpdResult.h"
#include "framework/files/VtMapFile.h"

#include <gtest/gtest.h>

#include "framework/files/Scrambler.h"
#include "framework/files/tests/FileTestSupport.h"

namespace {

class VtMapFileTest : public ScratchDirTest {};

} // namespace

TEST_F(VtMapFileTest, StartsAsOneEmptyScrambledBlock)
{
    CVtMapFile map;
    EXPECT_EQ(map.GetFileType(), "vt");
    EXPECT_EQ(map.GetScrambled(), 1);
    ASSERT_EQ(map.GetBlocks().size(), 1u);
    EXPECT_TRUE(map.GetBlocks()[0].Empty());
}

TEST_F(VtMapFileTest, EmptyMapSavesAsHeaderAndOneHead)
{
    CVtMapFile map;
    const std::string path = PathOf("VtMap");
    ASSERT_EQ(map.SaveChecked(path), 0);
    const Bytes bytes = ReadBytes(path);
    // 1024 bytes of header plus one 16-byte block head; an empty block adds no payload.
    ASSERT_EQ(bytes.size(), 1040u);
    EXPECT_EQ(GetU16(bytes, 396), 1);
    EXPECT_EQ(GetU32(bytes, 392), 16u);
    EXPECT_EQ(GetU16(bytes, 1022), 1);
    EXPECT_EQ(GetU32(bytes, 1024), 0u);
    EXPECT_GE(map.GetTimeStamp().year, 2024); // SaveChecked stamps the file

    CVtMapFile loaded;
    ASSERT_EQ(loaded.Load(path), 0);
    ASSERT_EQ(loaded.GetBlocks().size(), 1u);
    EXPECT_TRUE(loaded.GetBlocks()[0].Empty());
}

TEST_F(VtMapFileTest, RecordsAreStoredScrambled)
{
    const Bytes records = Pattern(3 * 12, 40);
    CVtMapFile map;
    map.GetBlocks()[0] = CDataBlock(records.data(), static_cast<uint32_t>(records.size()));
    const std::string path = PathOf("VtMap");
    ASSERT_EQ(map.SaveChecked(path), 0);
    const Bytes bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), 1024u + 16 + 36);
    // The payload starts at 1024 + 16 = 1040. It is compared with a separately scrambled copy,
    // because a round trip alone would also pass if nothing were scrambled.
    EXPECT_EQ(Bytes(bytes.begin() + 1040, bytes.end()), ScrambledCopy(records));

    CVtMapFile loaded;
    ASSERT_EQ(loaded.Load(path), 0);
    EXPECT_EQ(BlockBytes(loaded.GetBlocks()[0]), records);
}

TEST_F(VtMapFileTest, SaveRefusesALengthThatIsNoMultipleOfTwelve)
{
    CVtMapFile map;
    map.GetBlocks()[0] = CDataBlock(13u);
    const std::string path = PathOf("VtMap");
    EXPECT_EQ(map.SaveChecked(path), fpd::kInvalidFileFormat);
    // No file may appear, so the rule has to be checked before the target is created.
    EXPECT_FALSE(boost::filesystem::exists(path));

    // The first block now has a good length of 12, so this refusal comes from the second block,
    // which is empty.
    map.GetBlocks().resize(2);
    map.GetBlocks()[0] = CDataBlock(12u);
    EXPECT_EQ(map.SaveChecked(path), fpd::kInvalidFileFormat);
    EXPECT_FALSE(boost::filesystem::exists(path));
}

struct VtMapLoadCase {
    const char* name;
    const char* type;
    // One payload length per block; an empty list makes a file without blocks.
    std::vector<size_t> lengths;
    // The expected return of Load. 16 is the number behind fpd::kInvalidFileFormat:
    // FailedTagKeepsRefusingSaves expects that constant for the tag "VT", and the case
    // UpperCaseTag expects 16.
    int result;
};

// GoogleTest finds this overload by argument lookup and shows the case's name in its messages;
// without it the struct would be printed as raw bytes.
void PrintTo(const VtMapLoadCase& c, std::ostream* os) { *os << c.name; }

class VtMapLoadTest : public ScratchDirTest, public ::testing::WithParamInterface<VtMapLoadCase> {};

TEST_P(VtMapLoadTest, AppliesTheMapRule)
{
    const VtMapLoadCase& c = GetParam();
    std::vector<Bytes> payloads;
    for (size_t length : c.lengths)
        payloads.push_back(ScrambledCopy(Pattern(length)));
    const std::string path = WriteBytes("VtMap", MakeFile(c.type, payloads, 1));
    CVtMapFile map;
    EXPECT_EQ(map.Load(path), c.result);
    // Whatever the rule says, the base load has replaced the list.
    ASSERT_EQ(map.GetBlocks().size(), c.lengths.size());
    // The contents are compared for refused files too: Load has unscrambled the payloads even when
    // it returns 16.
    for (size_t i = 0; i < c.lengths.size(); ++i)
        EXPECT_EQ(BlockBytes(map.GetBlocks()[i]), Pattern(c.lengths[i]));
}

INSTANTIATE_TEST_SUITE_P(Files, VtMapLoadTest,
                         ::testing::Values(VtMapLoadCase{"Empty", "vt", {0}, 0},
                                           VtMapLoadCase{"OneRecord", "vt", {12}, 0},
                                           VtMapLoadCase{"ManyRecords", "vt", {1200}, 0},
                                           VtMapLoadCase{"ThirteenBytes", "vt", {13}, 16},
                                           VtMapLoadCase{"OneByte", "vt", {1}, 16},
                                           VtMapLoadCase{"TwoBlocks", "vt", {12, 12}, 16},
                                           VtMapLoadCase{"NoBlock", "vt", {}, 16},
                                           VtMapLoadCase{"UpperCaseTag", "VT", {12}, 16},
                                           VtMapLoadCase{"TagWithBlank", "vt ", {12}, 16},
                                           VtMapLoadCase{"OtherKind", "gain", {12}, 16}),
                         [](const ::testing::TestParamInfo<VtMapLoadCase>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

TEST_F(VtMapFileTest, PlainFileStaysPlain)
{
    const Bytes records = Pattern(24, 3);
    const std::string path = WriteBytes("VtMap", MakeFile("vt", {records}, 0));
    CVtMapFile map;
    ASSERT_EQ(map.Load(path), 0);
    // The flag read from the file replaces the 1 that a new map starts with, and the save below
    // keeps it, so the records go back to disk unscrambled.
    EXPECT_EQ(map.GetScrambled(), 0);
    EXPECT_EQ(BlockBytes(map.GetBlocks()[0]), records);
    ASSERT_EQ(map.SaveChecked(path), 0);
    const Bytes bytes = ReadBytes(path);
    EXPECT_EQ(Bytes(bytes.begin() + 1040, bytes.end()), records);
}

TEST_F(VtMapFileTest, FailedTagKeepsRefusingSaves)
{
    CVtMapFile map;
    ASSERT_EQ(map.Load(WriteBytes("bad", MakeFile("VT", {Pattern(12)}, 1))), fpd::kInvalidFileFormat);
    // The refused tag stays in the object. The block's 12 bytes would pass, so it is the tag alone
    // that makes the later save fail, again without creating a file.
    EXPECT_EQ(map.GetFileType(), "VT");
    EXPECT_EQ(map.SaveChecked(PathOf("VtMap")), fpd::kInvalidFileFormat);
    EXPECT_FALSE(boost::filesystem::exists(PathOf("VtMap")));
}

TEST_F(VtMapFileTest, MissingFileKeepsTheEmptyMap)
{
    CVtMapFile map;
    EXPECT_EQ(map.Load(PathOf("VtMap")), fpd::kOpenFileFailed);
    // A file that cannot be opened leaves the block list alone, unlike a file that is read and
    // then refused.
    ASSERT_EQ(map.GetBlocks().size(), 1u);
    EXPECT_TRUE(map.GetBlocks()[0].Empty());
}
