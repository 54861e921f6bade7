// The TIFF writer, read back with an independent reader.
#include "tools/detctl/TiffWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "testing/TempFolder.h"
#include "tools/detctl/tests/TiffReader.h"

namespace {

// Six pixels serve as a 3x2 and as a 2x3 image, 12 bytes either way. 0x1234 has two different
// bytes, so a swapped byte order would read back as 0x3412.
const uint16_t kPixels[6] = {0, 1, 0x1234, 0xFFFF, 7, 65000};

TEST(TiffWriterTest, BaselineGrayscaleWithMakeAndModel)
{
    TiffReader tiff(EncodeTiff16({3, 2, kPixels, "Vantor", "FPD12_1024x1024", "detctl", "2026:12:15 09:58:01"}));
    ASSERT_TRUE(tiff.Valid());
    // TIFF wants directory entries in ascending tag order. Tags() keeps file order, whereas the
    // reader's map would sort them and hide a mistake.
    EXPECT_TRUE(std::is_sorted(tiff.Tags().begin(), tiff.Tags().end()));
    EXPECT_EQ(tiff.Value(256), 3u);
    EXPECT_EQ(tiff.Value(257), 2u);
    EXPECT_EQ(tiff.Value(258), 16u);
    EXPECT_EQ(tiff.Value(259), 1u);
    EXPECT_EQ(tiff.Value(262), 1u);
    EXPECT_EQ(tiff.Value(277), 1u);
    EXPECT_EQ(tiff.Value(278), 2u);
    // 3 * 2 pixels of 2 bytes each.
    EXPECT_EQ(tiff.Value(279), 12u);
    EXPECT_TRUE(tiff.Has(282) && tiff.Has(283) && tiff.Has(296));
    EXPECT_EQ(tiff.Text(271), "Vantor");
    EXPECT_EQ(tiff.Text(272), "FPD12_1024x1024");
    EXPECT_EQ(tiff.Text(305), "detctl");
    EXPECT_EQ(tiff.Text(306), "2026:12:15 09:58:01");
    EXPECT_EQ(tiff.Value(273) % 2, 0u);
    // The strip comes last, with nothing after its 12 bytes.
    EXPECT_EQ(tiff.Value(273) + 12, tiff.Size());
    EXPECT_EQ(tiff.Pixels(), std::vector<uint16_t>(kPixels, kPixels + 6));
}

TEST(TiffWriterTest, WithoutTextsTheTagsAreLeftOut)
{
    TiffReader tiff(EncodeTiff16({2, 3, kPixels, "", "", "", ""}));
    ASSERT_TRUE(tiff.Valid());
    EXPECT_FALSE(tiff.Has(271));
    EXPECT_FALSE(tiff.Has(272));
    EXPECT_FALSE(tiff.Has(305));
    EXPECT_FALSE(tiff.Has(306));
    // The eleven non-text tags checked in the test above, plus the strip offset 273.
    EXPECT_EQ(tiff.Tags().size(), 12u);
    EXPECT_EQ(tiff.Pixels(), std::vector<uint16_t>(kPixels, kPixels + 6));
}

TEST(TiffWriterTest, ImageWithoutPixelsIsRefused)
{
    // Either cause alone must give no bytes: here a zero width with pixels present, next a null
    // pointer with a valid size.
    EXPECT_TRUE(EncodeTiff16({0, 2, kPixels, "", "", "", ""}).empty());
    EXPECT_TRUE(EncodeTiff16({2, 2, nullptr, "", "", "", ""}).empty());
    TempFolder folder;
    std::string error;
    EXPECT_FALSE(WriteTiff16(folder.File("x.tiff"), {0, 0, nullptr, "", "", "", ""}, error));
    EXPECT_FALSE(error.empty());
    // Now the image is good and the folder is absent. `error` still holds the previous call's
    // text, so only the return value tells anything.
    EXPECT_FALSE(WriteTiff16(folder.File("missing/x.tiff"), {3, 2, kPixels, "", "", "", ""}, error));
}

TEST(TiffWriterTest, FileHoldsTheEncodedBytes)
{
    TempFolder folder;
    std::string error;
    const TiffImage16 image{3, 2, kPixels, "M", "N", "S", "2026:01:02 03:04:05"};
    ASSERT_TRUE(WriteTiff16(folder.File("x.tiff"), image, error)) << error;
    std::ifstream in(folder.File("x.tiff"), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes, EncodeTiff16(image));
    // Texts of up to three characters sit in their entries.
    TiffReader tiff(bytes);
    EXPECT_EQ(tiff.Text(271), "M");
    EXPECT_EQ(tiff.Text(272), "N");
    EXPECT_EQ(tiff.Text(305), "S");
    // 19 characters and the zero make 20 bytes, too many for the entry's four, so this text is
    // read through its offset.
    EXPECT_EQ(tiff.Text(306), "2026:01:02 03:04:05");
    EXPECT_EQ(tiff.Value(273) + 12, tiff.Size());
    // A successful write leaves no name beginning with x.tiff.part behind.
    EXPECT_EQ(NamesBeginningWith(folder.File("x.tiff.part")), std::vector<std::string>{});
}

} // namespace
