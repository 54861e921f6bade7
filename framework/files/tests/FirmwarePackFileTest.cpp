/*
 * Tests the firmware pack, a data file of sixteen slots that each may hold an image behind a
 * prefix. Whole packs go through Load and SaveChecked with wrong block counts and wrong tags.
 * GetImage is run over a table of slots whose announced image length does or does not fit the
 * block. The helpers build file images at fixed offsets, so the class is checked against bytes it
 * did not write itself.
 */
#include "fpd/FpdResult.h"
#include "framework/files/FirmwarePackFile.h"

#include <gtest/gtest.h>

#include "framework/files/tests/FileTestSupport.h"

namespace {

class FirmwarePackFileTest : public ScratchDirTest {};

// Slot i gets i x 3 bytes seeded with i, so a mixed-up order shows: slot 0 is empty and slot 15
// has 45 bytes.
std::vector<Bytes> Slots(size_t count)
{
    std::vector<Bytes> slots;
    for (size_t i = 0; i < count; ++i)
        slots.push_back(Pattern(i * 3, static_cast<uint8_t>(i)));
    return slots;
}

Bytes PackFile(size_t slots, const char* type = "firmware packages")
{
    Bytes file = MakeFile(type, Slots(slots));
    // Word 98 is 1 in a new pack as well.
    PutU16(file, 98, 1);
    return file;
}

/// A slot: 262 bytes the drivers skip, the announced image length, then `actual` image bytes.
Bytes Slot(uint32_t announced, size_t actual)
{
    // The 0xCC filler makes a read from the skipped area stand out from the image bytes, which
    // count up from 0.
    Bytes slot(266 + actual, 0xCC);
    PutU32(slot, 262, announced);
    for (size_t i = 0; i < actual; ++i)
        slot[266 + i] = static_cast<uint8_t>(i);
    return slot;
}

} // namespace

TEST_F(FirmwarePackFileTest, StartsWithSixteenSlots)
{
    CFirmwarePackFile pack;
    EXPECT_EQ(pack.GetFileType(), "firmware packages");
    EXPECT_EQ(pack.GetWord98(), 1);
    EXPECT_EQ(pack.GetBlocks().size(), 16u);
    EXPECT_EQ(pack.FirmwarePackFileHeader.Get(), pack.HeaderImage().data() + 406);
    EXPECT_THROW(pack.FirmwarePackFileHeader.Set(nullptr), std::runtime_error);
}

TEST_F(FirmwarePackFileTest, LoadWantsSixteenBlocksAndItsTag)
{
    CFirmwarePackFile pack;
    EXPECT_EQ(pack.Load(WriteBytes("p16", PackFile(16))), 0);
    EXPECT_EQ(BlockBytes(pack.GetBlocks()[15]), Pattern(45, 15));
    EXPECT_EQ(pack.Load(WriteBytes("p15", PackFile(15))), fpd::kInvalidFileFormat);
    EXPECT_EQ(pack.Load(WriteBytes("p17", PackFile(17))), fpd::kInvalidFileFormat);
    // One letter short of the real tag, so a comparison by prefix would not be enough.
    EXPECT_EQ(pack.Load(WriteBytes("tag", PackFile(16, "firmware package"))), fpd::kInvalidFileFormat);
    EXPECT_EQ(pack.Load(PathOf("missing")), fpd::kOpenFileFailed);
}

TEST_F(FirmwarePackFileTest, SaveCheckedWritesOnlyAValidPack)
{
    CFirmwarePackFile pack;
    // 270 is the 266-byte prefix plus 4 image bytes. The temporary vector lives until the end of
    // the statement, by which time the block has its own copy.
    pack.GetBlocks()[5] = CDataBlock(Slot(4, 4).data(), 270);
    const std::string path = PathOf("pack");
    ASSERT_EQ(pack.SaveChecked(path), 0);
    CFirmwarePackFile loaded;
    ASSERT_EQ(loaded.Load(path), 0);
    EXPECT_EQ(BlockBytes(loaded.GetBlocks()[5]), Slot(4, 4));
    EXPECT_EQ(loaded.GetWord98(), 1);

    const std::string other = PathOf("other");
    pack.GetBlocks().resize(17);
    EXPECT_EQ(pack.SaveChecked(other), fpd::kInvalidFileFormat);
    // Back to a valid count, so the next refusal can come from the tag alone.
    pack.GetBlocks().resize(16);
    pack.SetFileType("gain");
    EXPECT_EQ(pack.SaveChecked(other), fpd::kInvalidFileFormat);
    EXPECT_FALSE(boost::filesystem::exists(other));
}

struct ImageCase {
    const char* name;
    Bytes slot;
    uint32_t index;
    int result;
    uint32_t length;
};

// Lets a failing case print its name instead of its raw bytes.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class FirmwareImageTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(FirmwareImageTest, ImageLengthIsCheckedAgainstItsBlock)
{
    const ImageCase& c = GetParam();
    CFirmwarePackFile pack;
    pack.GetBlocks()[5] = CDataBlock(c.slot.data(), static_cast<uint32_t>(c.slot.size()));
    const uint8_t* image = nullptr;
    // A marker value: after a refusal it must still be there, which shows that the output was not
    // touched.
    uint32_t length = 0xDEAD;
    EXPECT_EQ(pack.GetImage(c.index, image, length), c.result);
    if (c.result == 0) {
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(image, pack.GetBlocks()[5].Data() + 266);
    } else {
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(length, 0xDEADu);
    }
}

// The cases sit on both sides of each limit. A block needs 266 bytes before an image can start, so
// 266 is accepted as an empty image and 265 is refused. With 34 bytes present, 34 fits and 35 does
// not. For 0xFFFFFFFF, adding 266 in 32 bits would wrap to 265 and look small enough. Index 16 is
// one past the last slot and gives 20 rather than 16.
INSTANTIATE_TEST_SUITE_P(Slots, FirmwareImageTest,
                         ::testing::Values(ImageCase{"Fits", Slot(34, 34), 5, 0, 34},
                                           ImageCase{"ShorterThanItsBlock", Slot(10, 34), 5, 0, 10},
                                           ImageCase{"EmptyImage", Slot(0, 0), 5, 0, 0},
                                           ImageCase{"OneByteTooLong", Slot(35, 34), 5, 16, 0},
                                           ImageCase{"LargestLength", Slot(0xFFFFFFFF, 34), 5, 16, 0},
                                           ImageCase{"BlockTooShort", Bytes(265, 0), 5, 16, 0},
                                           ImageCase{"EmptySlot", Bytes{}, 5, 16, 0},
                                           ImageCase{"NoSuchSlot", Slot(4, 4), 16, 20, 0}),
                         [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

TEST_F(FirmwarePackFileTest, DescriptionStopsAtTheEndOfTheRecord)
{
    Bytes file = PackFile(16);
    PutText(file, 410, "FW 1.2.3");
    CFirmwarePackFile pack;
    ASSERT_EQ(pack.Load(WriteBytes("pack", file)), 0);
    EXPECT_EQ(pack.GetDescription(), "FW 1.2.3");

    // A text that fills the record up to the scrambled flag has no terminator.
    std::fill(file.begin() + 410, file.begin() + 1022, 'D');
    ASSERT_EQ(pack.Load(WriteBytes("full", file)), 0);
    // 612 is the distance from the text at 410 to the flag at 1022; reading on would add the
    // flag's bytes.
    EXPECT_EQ(pack.GetDescription(), std::string(612, 'D'));
}
