/*
 * Tests the 16-bit image and its property list: which sizes are accepted, when pixel memory is
 * kept or replaced, and which property keys an image carries after each operation. The helpers
 * reduce a property list to its keys or to one integer, so that a test can compare whole lists at
 * once. Several tests compare addresses rather than contents, because reuse and swapping without
 * copies show only there. Keys 256 and 257 hold the width and height, 258 the bits per sample.
 */
#include "fpd/FpdResult.h"
#include "framework/images/FpdImage.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/attributes/AttrValue.h"

namespace {

using Image = CFpdImageT<unsigned short>;

// Keeps the order of the list, so a comparison with the result checks the order of the keys as
// well as their presence.
std::vector<int32_t> Keys(const CImagePropertyList& list)
{
    std::vector<int32_t> keys;
    for (const FpdAttrEntry& item : list.Items()) keys.push_back(item.id);
    return keys;
}

// Uses EXPECT rather than ASSERT because a fatal assertion cannot be used in a function that
// returns a value; the explicit null check then prevents the dereference, and -1 stands for the
// absent property.
int32_t IntProperty(const Image& image, int32_t key)
{
    const FpdAttrValue* value = image.Properties().Find(key);
    EXPECT_NE(value, nullptr) << "no property " << key;
    if (value == nullptr) return -1;
    EXPECT_EQ(value->type, FpdValueType_Int);
    return value->intValue;
}

// Neighbouring pixels differ, and the first is 3, so a shifted copy or untouched zero memory shows
// up. The cast wraps large values: pixel 9362 would be 65537 and becomes 1.
std::vector<uint16_t> Ramp(size_t count)
{
    std::vector<uint16_t> pixels(count);
    for (size_t i = 0; i < count; ++i) pixels[i] = static_cast<uint16_t>(i * 7 + 3);
    return pixels;
}

TEST(FpdImageTest, DefaultImageIsEmptyWithBitsPerSampleOnly)
{
    const Image image;
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    EXPECT_EQ(image.Pixels(), nullptr);
    EXPECT_EQ(image.Kind(), kImageKindNormal);
    EXPECT_EQ(Keys(image.Properties()), (std::vector<int32_t>{258}));
    EXPECT_EQ(IntProperty(image, 258), 16);
}

TEST(FpdImageTest, ConstructedImageCopiesPixelsAndTagsItsSize)
{
    const std::vector<uint16_t> pixels = Ramp(640 * 480);
    const Image image(640, 480, pixels.data());
    // 258 comes first because even an empty image has it; the size tags are added after it.
    EXPECT_EQ(Keys(image.Properties()), (std::vector<int32_t>{258, 256, 257}));
    EXPECT_EQ(IntProperty(image, 256), 640);
    EXPECT_EQ(IntProperty(image, 257), 480);
    ASSERT_NE(image.Pixels(), nullptr);
    EXPECT_EQ(std::vector<uint16_t>(image.Pixels(), image.Pixels() + pixels.size()), pixels);
}

TEST(FpdImageTest, ConstructorWithARefusedSizeYieldsAnEmptyImage)
{
    const std::vector<uint16_t> pixels = Ramp(16);
    const Image image(0, 16, pixels.data());
    EXPECT_EQ(image.Pixels(), nullptr);
    EXPECT_EQ(image.Width(), 0);
    // The refused size leaves no width tag at all, as this image never had an accepted size.
    EXPECT_EQ(image.Properties().Find(256), nullptr);
}

// Assign makes what the constructor makes, whatever the image held before;
// only the pixel memory of the same size is kept.
TEST(FpdImageTest, AssignBecomesAFreshImageAndKeepsTheMemoryOfTheSameSize)
{
    const std::vector<uint16_t> ramp = Ramp(64 * 32);
    Image image(64, 32, ramp.data());
    image.Properties().SetText(271, "old");
    image.SetKind(kImageKindRetransferred);
    const uint16_t* storage = image.Pixels();

    // Only 3 of the 2048 pixels are given. The memory still holds the ramp, so the other 2045 must
    // be cleared for the comparison below to hold.
    const std::vector<uint16_t> given = {9, 8, 7};
    image.Assign(64, 32, given.data(), given.size());
    EXPECT_EQ(image.Pixels(), storage);
    EXPECT_EQ(image.Kind(), kImageKindNormal);
    EXPECT_EQ(Keys(image.Properties()), (std::vector<int32_t>{258, 256, 257}));
    EXPECT_EQ(IntProperty(image, 256), 64);
    EXPECT_EQ(IntProperty(image, 257), 32);
    std::vector<uint16_t> expected(64 * 32, 0);
    std::copy(given.begin(), given.end(), expected.begin());
    EXPECT_EQ(std::vector<uint16_t>(image.Pixels(), image.Pixels() + expected.size()), expected);

    // More pixels than the image holds: the copy stops at its end.
    const std::vector<uint16_t> more = Ramp(16 * 8 + 5);
    // The image holds 128 pixels and 133 are offered.
    image.Assign(16, 8, more.data(), more.size());
    EXPECT_EQ(Keys(image.Properties()), (std::vector<int32_t>{258, 256, 257}));
    EXPECT_EQ(std::vector<uint16_t>(image.Pixels(), image.Pixels() + 16 * 8),
              std::vector<uint16_t>(more.begin(), more.begin() + 16 * 8));

    // A size refused by Assign removes the size tags too, whereas a refused Resize leaves the
    // earlier ones in place.
    image.Assign(0, 8, more.data(), more.size());
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Pixels(), nullptr);
    EXPECT_EQ(Keys(image.Properties()), (std::vector<int32_t>{258}));
}

TEST(FpdImageTest, ResizeToTheSameSizeKeepsThePixels)
{
    const std::vector<uint16_t> pixels = Ramp(4 * 3);
    Image image(4, 3, pixels.data());
    const uint16_t* before = image.Pixels();
    EXPECT_EQ(image.Resize(4, 3), 0);
    // The same address shows that nothing was allocated anew; the contents are compared
    // separately.
    EXPECT_EQ(image.Pixels(), before);
    EXPECT_EQ(std::vector<uint16_t>(image.Pixels(), image.Pixels() + pixels.size()), pixels);
}

TEST(FpdImageTest, ResizeToAnotherSizeGivesZeroPixels)
{
    const std::vector<uint16_t> pixels = Ramp(4 * 3);
    Image image(4, 3, pixels.data());
    // Both shapes have 12 pixels, so this fails if the image compares pixel counts instead of the
    // two sides when it decides whether to keep its contents.
    EXPECT_EQ(image.Resize(3, 4), 0);
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(image.Height(), 4);
    EXPECT_EQ(std::vector<uint16_t>(image.Pixels(), image.Pixels() + 12), std::vector<uint16_t>(12, 0));
    EXPECT_EQ(IntProperty(image, 256), 3);
    EXPECT_EQ(IntProperty(image, 257), 4);
}

TEST(FpdImageTest, LargestSideIsAccepted)
{
    Image image;
    // 8192 is the last side accepted, and 8193 is refused in the cases further down. The image
    // takes 67108864 pixels of two bytes, so this test needs 128 MiB.
    EXPECT_EQ(image.Resize(8192, 8192), 0);
    EXPECT_NE(image.Pixels(), nullptr);
    EXPECT_EQ(image.PixelCount(), 8192u * 8192u);
}

struct ResizeCase {
    const char* name;
    uint16_t width;
    uint16_t height;
    int32_t expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of its raw bytes.
void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class RefusedResizeTest : public ::testing::TestWithParam<ResizeCase> {};

// A refused size empties the image; 256 and 257 keep the earlier size.
TEST_P(RefusedResizeTest, LeavesAnEmptyImageWithItsOldSizeTags)
{
    const ResizeCase& c = GetParam();
    Image image(10, 20, nullptr);
    EXPECT_EQ(image.Resize(c.width, c.height), c.expected);
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    EXPECT_EQ(image.Pixels(), nullptr);
    EXPECT_EQ(IntProperty(image, 256), 10);
    EXPECT_EQ(IntProperty(image, 257), 20);
}

// A side above 8192 gives -1 and a zero side -2. The 0 x 9000 case breaks both rules and so fixes
// their order: the upper limit is checked first. The lambda turns each name into part of the
// test's name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, RefusedResizeTest,
                         ::testing::Values(ResizeCase{"WidthAboveLimit", 8193, 1, -1},
                                           ResizeCase{"HeightAboveLimitBeatsZeroWidth", 0, 9000, -1},
                                           ResizeCase{"ZeroWidth", 0, 5, -2},
                                           ResizeCase{"ZeroHeight", 5, 0, -2}),
                         [](const ::testing::TestParamInfo<ResizeCase>& info) { return info.param.name; });

TEST(FpdImageTest, EmptyImageResizedToZeroIsUnchanged)
{
    Image image;
    // 0 x 0 is the size an empty image already has, so the result is 0 and not the -2 that a zero
    // side gives otherwise.
    EXPECT_EQ(image.Resize(0, 0), 0);
    EXPECT_EQ(image.Pixels(), nullptr);
}

TEST(FpdImageTest, CopyHasTheSourcesPropertiesOnly)
{
    Image source(2, 2, nullptr);
    source.Properties().SetText(271, "Maker");
    source.SetKind(kImageKindPreview);
    source.Pixels()[3] = 99;

    // The target starts with another size and a key the source lacks; both must be gone after the
    // assignment, which replaces the properties instead of merging them.
    Image target(5, 5, nullptr);
    target.Properties().SetText(272, "Model");
    target = source;
    EXPECT_EQ(Keys(target.Properties()), (std::vector<int32_t>{258, 256, 257, 271}));
    EXPECT_EQ(target.Kind(), kImageKindPreview);
    EXPECT_EQ(target.Width(), 2);
    EXPECT_EQ(target.Pixels()[3], 99);
    // The copy has pixel memory of its own, so a later write to one image cannot change the other.
    EXPECT_NE(target.Pixels(), source.Pixels());

    const Image copy(source);
    EXPECT_EQ(Keys(copy.Properties()), Keys(source.Properties()));
    EXPECT_EQ(copy.Pixels()[3], 99);
}

TEST(FpdImageTest, CopyOfASourceWithoutBitsPerSampleLacksItToo)
{
    Image source(2, 2, nullptr);
    CImagePropertyList bare;
    bare.SetProperty(256, MakeIntValue(2));
    // Replacing the whole list is what removes 258 here. The copy must then take the list as it
    // is, without adding the 258 that a default image starts with.
    source.Properties() = bare;
    const Image copy(source);
    EXPECT_EQ(Keys(copy.Properties()), (std::vector<int32_t>{256}));
}

TEST(FpdImageTest, CopyOfAnEmptyImageIsEmpty)
{
    Image target(3, 3, nullptr);
    // Assigning an empty image must drop the 3 x 3 pixels the target held, not only set its size
    // to zero.
    target = Image();
    EXPECT_EQ(target.Pixels(), nullptr);
    EXPECT_EQ(target.Width(), 0);
}

TEST(ImagePropertyListTest, SameTypeOverwritesInPlaceOtherTypeIsRefused)
{
    CImagePropertyList list;
    ASSERT_EQ(list.SetProperty(256, MakeIntValue(1)), 0);
    ASSERT_EQ(list.SetProperty(271, MakeTextValue("a")), 0);
    // The type of a key is fixed by its first value. A refused change returns an error and leaves
    // both the type and the value as they were, which the next two checks confirm.
    EXPECT_EQ(list.SetText(256, "text"), fpd::kInvalidParamType);
    EXPECT_EQ(list.Find(256)->type, FpdValueType_Int);
    EXPECT_EQ(list.Find(256)->intValue, 1);
    EXPECT_EQ(list.SetProperty(256, MakeIntValue(2)), 0);
    EXPECT_EQ(list.Find(256)->intValue, 2);
    // Overwriting 256 neither moved it behind 271 nor added a second entry.
    EXPECT_EQ(Keys(list), (std::vector<int32_t>{256, 271}));
}

TEST(ImagePropertyListTest, LongTextIsCutTo511Characters)
{
    CImagePropertyList list;
    const std::string text(600, 'x');
    ASSERT_EQ(list.SetText(306, text), 0);
    const FpdAttrValue* value = list.Find(306);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->type, FpdValueType_Text);
    EXPECT_EQ(std::string(value->text), std::string(511, 'x'));
    // The text field keeps 511 characters and the terminator at index 511, so 89 of the 600
    // characters are cut off.
    EXPECT_EQ(value->text[511], '\0');
}

TEST(ImagePropertyListTest, AbsentKeyIsNotFound)
{
    CImagePropertyList list;
    EXPECT_EQ(list.Find(306), nullptr);
}

TEST(ImagePropertyListTest, ExportViewPointsAtTheItemsInOrder)
{
    CImagePropertyList list;
    list.SetProperty(258, MakeIntValue(16));
    list.SetText(306, "2024:01:02 03:04:05");
    // The view is packed: its fields are read by value, never bound to.
    const ImagePropertyView& view = list.RefreshExportView();
    const int32_t count = view.count;
    const FpdAttrEntry* items = view.items;
    ASSERT_EQ(count, 2);
    EXPECT_EQ(items[0].id, 258);
    EXPECT_EQ(items[1].id, 306);

    // A copy's view never points into the source.
    const CImagePropertyList copy(list);
    // The copy is const and its view is read without a refresh, so the copy constructor must
    // already have pointed the view at the copy's own items.
    const FpdAttrEntry* copied = copy.ExportView().items;
    EXPECT_EQ(copied, copy.Items().data());
}

// Images change hands by swapping: the properties go with their own items
// (and views), none is copied, and a cleared list keeps its memory.
TEST(ImagePropertyListTest, SwapExchangesItemsWithTheirViewsAndClearKeepsTheMemory)
{
    CImagePropertyList first;
    first.SetProperty(258, MakeIntValue(16));
    first.SetProperty(256, MakeIntValue(3072));
    CImagePropertyList second;
    second.SetText(306, "2024:01:02 03:04:05");
    // The addresses are noted before the swap: afterwards each must turn up in the other list,
    // which copied items could not achieve.
    const FpdAttrEntry* firstItems = first.RefreshExportView().items;
    const FpdAttrEntry* secondItems = second.RefreshExportView().items;

    first.Swap(second);
    ASSERT_EQ(first.Count(), 1u);
    ASSERT_EQ(second.Count(), 2u);
    EXPECT_EQ(first.Items().data(), secondItems);
    EXPECT_EQ(second.Items().data(), firstItems);
    // No refresh runs after the swap, so Swap itself has to keep each view in line with its items.
    EXPECT_EQ(first.ExportView().items, first.Items().data());
    EXPECT_EQ(second.ExportView().items, second.Items().data());
    EXPECT_EQ(first.Find(306)->type, FpdValueType_Text);
    EXPECT_EQ(second.Find(256)->intValue, 3072);

    second.Clear();
    EXPECT_EQ(second.Count(), 0u);
    EXPECT_EQ(second.ExportView().count, 0);
    EXPECT_EQ(second.ExportView().items, nullptr);
    // The list held two items before Clear, so one new item fits into the kept memory and must
    // land at the old address.
    second.SetProperty(257, MakeIntValue(3072));
    EXPECT_EQ(second.Items().data(), firstItems);
}

TEST(FpdImageTest, SwapExchangesPixelsAndPropertiesWithoutCopies)
{
    const std::vector<uint16_t> ones(6, 1);
    const std::vector<uint16_t> twos(4, 2);
    // The sizes, pixel values and the extra key 32768 all differ between the two images, so
    // anything left behind by the swap shows up on one side.
    CFpdImage16 a(3, 2, ones.data());
    CFpdImage16 b(2, 2, twos.data());
    a.Properties().SetProperty(32768, MakeIntValue(7));
    const uint16_t* aPixels = a.Pixels();
    const FpdAttrEntry* aItems = a.Properties().Items().data();
    a.Swap(b);
    EXPECT_EQ(b.Pixels(), aPixels);
    EXPECT_EQ(b.Properties().Items().data(), aItems);
    EXPECT_EQ(b.Width(), 3);
    ASSERT_NE(b.Properties().Find(32768), nullptr);
    EXPECT_EQ(a.Width(), 2);
    EXPECT_EQ(a.Pixels()[3], 2);
    EXPECT_EQ(a.Properties().Find(32768), nullptr);
    EXPECT_EQ(a.Properties().Find(256)->intValue, 2);
}

} // namespace
