// The image copy's sizes: 64-bit arithmetic, negative sizes, the payload's
// bound, and where the copy's pointers go.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <vector>

#include "fpd/FpdResult.h"
#include "host/CopyImageToMailbox.h"

namespace {

// One row of the size table: `bytes` is the count expected from ImagePayloadBytes, `payloadSize`
// the room the copy is told it has, `result` the copy's expected answer.
struct SizeCase {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t propertyCount;
    int64_t bytes; ///< -1 for negative sizes, INT64_MAX beyond it
    uint64_t payloadSize;
    int32_t result;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class ImageSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ImageSizeTest, FitsOrCopiesNothing)
{
    const SizeCase& c = GetParam();
    // Both pointers are non-null, so a refusal comes from the sizes and not from a missing source.
    // One pixel stands in for every size.
    static uint16_t pixel = 0x1234;
    static FpdAttrEntry property{};
    const FpdImageDesc desc{c.width, c.height, 2, &pixel, c.propertyCount, &property};
    EXPECT_EQ(ImagePayloadBytes(desc), c.bytes);
    // A row that fits checks the byte count only: copying it would read far past the single pixel
    // and overrun the small buffer.
    if (c.result != fpd::kOk) {
        // Nothing is read or written: a payload of a few bytes suffices.
        uint8_t payload[64];
        std::memset(payload, 0xEE, sizeof(payload));
        // The size passed is the row's, mostly far above the real 64 bytes, so the refusal has to
        // come before the first write.
        EXPECT_EQ(CopyImageToMailbox(desc, payload, c.payloadSize), c.result);
        EXPECT_EQ(payload[0], 0xEE);
        EXPECT_EQ(payload[63], 0xEE);
    }
}

constexpr uint64_t kArea = kMailboxAreaSize;

// In the row with all limits the pixels alone come to 2^63 - 2^33 + 2, which still fits; the
// properties' 528 bytes each push the sum over. The last row needs 592 bytes and is offered 591.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ImageSizeTest,
    ::testing::Values(
        // 3072 x 3072 with 6 properties: 32 + 18,874,368 + 3,168 bytes.
        SizeCase{"Panel3072With6Properties", 3072, 3072, 6, 18877568, kArea, fpd::kOk},
        // 65536 x 32768 x 2 is 2^32: 0 in 32 bits, 4 GiB in fact.
        SizeCase{"ProductBeyond32Bits", 65536, 32768, 0, 32 + (int64_t{1} << 32), kArea, fpd::kNoMemory},
        SizeCase{"PropertiesBeyond32Bits", 1, 1, INT32_MAX, 32 + 2 + int64_t{INT32_MAX} * 528, kArea,
                 fpd::kNoMemory},
        // Every size at its limit: past the 63 bits of the count, held there.
        SizeCase{"AllSizesAtTheInt32Limit", INT32_MAX, INT32_MAX, INT32_MAX, INT64_MAX, kArea, fpd::kNoMemory},
        SizeCase{"NegativeWidth", -1, 10, 0, -1, kArea, fpd::kNoMemory},
        SizeCase{"NegativeHeight", 10, -1, 0, -1, kArea, fpd::kNoMemory},
        SizeCase{"NegativeBoth", -4096, -4096, 0, -1, kArea, fpd::kNoMemory},
        SizeCase{"NegativePropertyCount", 10, 10, -1, -1, kArea, fpd::kNoMemory},
        SizeCase{"OneByteOverThePayload", 4, 4, 1, 32 + 32 + 528, 32 + 32 + 527, fpd::kNoMemory}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CopyImageToMailboxTest, AnImageFillingThePayloadExactlyIsCopied)
{
    std::vector<uint16_t> pixels{1, 2, 3, 4, 5, 6};
    FpdAttrEntry property{};
    property.id = 271;
    // Header 32, pixels 3 x 2 x 2 = 12, one property 528: 572 bytes with none to spare.
    std::vector<uint8_t> payload(32 + 12 + 528, 0xEE);
    const FpdImageDesc desc{3, 2, 2, pixels.data(), 1, &property};

    ASSERT_EQ(CopyImageToMailbox(desc, payload.data(), payload.size()), fpd::kOk);

    FpdImageDesc copy;
    std::memcpy(&copy, payload.data(), sizeof(copy));
    EXPECT_EQ(copy.width, 3);
    EXPECT_EQ(copy.height, 2);
    EXPECT_EQ(copy.propertyCount, 1);
    // The copied header points into the payload, no longer at the source: pixels right after the
    // header, properties at 32 + 12 = 44.
    EXPECT_EQ(static_cast<void*>(copy.pixels), payload.data() + 32);
    EXPECT_EQ(static_cast<void*>(copy.properties), payload.data() + 44);
    EXPECT_EQ(std::memcmp(payload.data() + 32, pixels.data(), 12), 0);
    EXPECT_EQ(std::memcmp(payload.data() + 44, &property, 528), 0);
}

TEST(CopyImageToMailboxTest, MissingPixelsOrPropertiesWhereBytesAreDueDoNotFit)
{
    // 1024 bytes hold even the largest case here (32 + 8 + 528 = 568), so only the null pointer
    // can cause a refusal.
    uint8_t payload[1024] = {};
    uint16_t pixels[4] = {};
    const FpdImageDesc noPixels{2, 2, 2, nullptr, 0, nullptr};
    const FpdImageDesc noProperties{2, 2, 2, pixels, 1, nullptr};
    // Zero pixels and zero properties leave no bytes due, so null pointers are accepted.
    const FpdImageDesc empty{0, 0, 2, nullptr, 0, nullptr};
    EXPECT_EQ(CopyImageToMailbox(noPixels, payload, sizeof(payload)), fpd::kNoMemory);
    EXPECT_EQ(CopyImageToMailbox(noProperties, payload, sizeof(payload)), fpd::kNoMemory);
    EXPECT_EQ(CopyImageToMailbox(empty, payload, sizeof(payload)), fpd::kOk);
}

} // namespace
