// The byte-order helpers against hand-written bytes: each row gives four
// bytes and the numbers they hold in either order, so that a swapped shift or
// a sign-extended byte (0x80 and above) fails here.
#include "framework/util/ByteOrder.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The readers also serve constant tables.
constexpr uint8_t kConstantFrame[] = {0x34, 0x12, 0x78, 0x56};
// Evaluated by the compiler, so the build breaks if a reader stops being constexpr or swaps its
// bytes: 34 12 must read as 0x1234.
static_assert(ReadLe16(kConstantFrame) == 0x1234);
static_assert(ReadBe16(kConstantFrame + 2) == 0x7856);
static_assert(ReadLe32(kConstantFrame) == 0x56781234u);

// One row: four bytes in memory order and the values expected from them. The 16-bit and 24-bit
// fields cover only the first two or three bytes.
struct OrderCase {
    const char* name;
    std::array<uint8_t, 4> bytes;
    uint16_t le16;
    uint32_t le32;
    uint16_t be16;
    uint32_t be32;
    uint32_t le24;
};

class ByteOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ByteOrderTest, ReadsEachOrder)
{
    const OrderCase& c = GetParam();
    EXPECT_EQ(ReadLe16(c.bytes.data()), c.le16);
    EXPECT_EQ(ReadLe32(c.bytes.data()), c.le32);
    EXPECT_EQ(ReadBe16(c.bytes.data()), c.be16);
    EXPECT_EQ(ReadBe32(c.bytes.data()), c.be32);
    // The variable-length reader must take just the count it is given: for 01 02 03 04, three
    // bytes give 0x030201, and two must agree with ReadLe16.
    EXPECT_EQ(ReadLeBytes(c.bytes.data(), 3), c.le24);
    EXPECT_EQ(ReadLeBytes(c.bytes.data(), 2), c.le16);
    EXPECT_EQ(ReadLeBytes(c.bytes.data(), 1), c.bytes[0]);
}

// The reverse direction: writing a row's number must give back that row's bytes, both in place and
// appended to a vector.
TEST_P(ByteOrderTest, WritesTheBytesItReads)
{
    const OrderCase& c = GetParam();
    const Bytes all(c.bytes.begin(), c.bytes.end());
    const Bytes firstTwo(c.bytes.begin(), c.bytes.begin() + 2);
    const Bytes firstThree(c.bytes.begin(), c.bytes.begin() + 3);

    std::array<uint8_t, 4> b{};
    WriteLe32(b.data(), c.le32);
    EXPECT_EQ(b, c.bytes);
    // Zeroed before the next write; otherwise the bytes left by the previous one could satisfy the
    // check even if nothing were written.
    b = {};
    WriteBe32(b.data(), c.be32);
    EXPECT_EQ(b, c.bytes);
    b = {};
    WriteLe16(b.data(), c.le16);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 2), firstTwo);
    EXPECT_EQ(b[2], 0) << "a 16-bit write stays within its two bytes";
    b = {};
    WriteBe16(b.data(), c.be16);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 2), firstTwo);
    b = {0, 0, 0, 0x5A};
    // The set top byte must be dropped: 0xFF030201 written as three bytes gives 01 02 03, and the
    // 0x5A behind them stays.
    WriteLeBytes(b.data(), 3, c.le24 | 0xFF000000u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 3), firstThree);
    EXPECT_EQ(b[3], 0x5A) << "only the given bytes are written";

    // Starts non-empty so that appending is told apart from overwriting at the front; comparing
    // all that follows the first byte also checks how many bytes were added.
    Bytes out{0xEE};
    AppendLe32(out, c.le32);
    EXPECT_EQ(Bytes(out.begin() + 1, out.end()), all);
    out = {0xEE};
    AppendBe32(out, c.be32);
    EXPECT_EQ(Bytes(out.begin() + 1, out.end()), all);
    out = {0xEE};
    AppendLe16(out, c.le16);
    EXPECT_EQ(Bytes(out.begin() + 1, out.end()), firstTwo);
    out = {0xEE};
    AppendBe16(out, c.be16);
    EXPECT_EQ(Bytes(out.begin() + 1, out.end()), firstTwo);
}

// The last argument turns each row's name into its test's suffix, so names must be unique and made
// of characters GoogleTest allows in test names.
INSTANTIATE_TEST_SUITE_P(
    Table, ByteOrderTest,
    ::testing::Values(
        OrderCase{"Zero", {0x00, 0x00, 0x00, 0x00}, 0x0000, 0x00000000u, 0x0000, 0x00000000u, 0x000000u},
        OrderCase{"Ascending", {0x01, 0x02, 0x03, 0x04}, 0x0201, 0x04030201u, 0x0102, 0x01020304u, 0x030201u},
        OrderCase{"HighBits", {0x80, 0xFF, 0x7F, 0xFE}, 0xFF80, 0xFE7FFF80u, 0x80FF, 0x80FF7FFEu, 0x7FFF80u},
        OrderCase{"AllOnes", {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFFFFFFu, 0xFFFF, 0xFFFFFFFFu, 0xFFFFFFu},
        OrderCase{"CommandMagic", {0x55, 0xAB, 0x00, 0xAA}, 0xAB55, 0xAA00AB55u, 0x55AB, 0x55AB00AAu, 0x00AB55u}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

} // namespace
