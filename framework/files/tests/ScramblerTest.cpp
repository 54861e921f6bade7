/*
 * Checks that a scrambled payload keeps its exact bytes and that unscrambling gives back the
 * original. Two local wrappers run the pointer-based calls into a new buffer of equal length, so
 * the tests can compare whole byte vectors. Pinned cases hold the format still, round trips cover
 * lengths 1 to 400 and one of 100000, and the last tests cover shared buffers and lengths of zero
 * or below.
 */
#include "framework/files/Scrambler.h"

#include <gtest/gtest.h>

#include "framework/files/tests/FileTestSupport.h"

namespace {

Bytes Scrambled(const Bytes& plain)
{
    Bytes out(plain.size());
    ScramblePayload(plain.data(), out.data(), static_cast<int>(plain.size()));
    return out;
}

Bytes Unscrambled(const Bytes& scrambled)
{
    Bytes out(scrambled.size());
    UnscramblePayload(scrambled.data(), out.data(), static_cast<int>(scrambled.size()));
    return out;
}

} // namespace

// Files written today must stay readable by every later build: these bytes
// fix the key, the keystream and the chunk order.
struct PinnedCase {
    size_t length;
    Bytes scrambled;
};

void PrintTo(const PinnedCase& c, std::ostream* os) { *os << "length " << c.length; }

class ScramblerPinnedTest : public ::testing::TestWithParam<PinnedCase> {};

TEST_P(ScramblerPinnedTest, ScrambledBytesNeverChange)
{
    const PinnedCase& c = GetParam();
    const Bytes plain = Pattern(c.length);
    // Each direction is held against the pinned bytes on its own. A round trip alone would still
    // succeed if both functions changed in step, and files already written would become
    // unreadable.
    EXPECT_EQ(Scrambled(plain), c.scrambled);
    EXPECT_EQ(Unscrambled(c.scrambled), plain);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ScramblerPinnedTest,
    ::testing::Values(
        // 1 and 53 divide the key length: no chunks, the keystream XOR alone.
        PinnedCase{1, {0x8a}},
        // Five chunks of 2 bytes and a 2-byte tail.
        PinnedCase{12, {0x8a, 0x17, 0x22, 0x9f, 0x8a, 0xff, 0xfa, 0xbf, 0x42, 0xf1, 0x8c, 0xe6}},
        PinnedCase{53, {0x8a, 0xff, 0x42, 0xf1, 0x5d, 0x9f, 0xfa, 0xbf, 0x8a, 0x17, 0x8b, 0xe6, 0xea, 0x09,
                        0x06, 0x06, 0x9a, 0xfc, 0x5c, 0x8c, 0x0a, 0xbc, 0xd7, 0x8a, 0xaa, 0xec, 0x7a, 0xa9,
                        0xc9, 0xd2, 0xbc, 0x52, 0xca, 0xed, 0x23, 0x70, 0x32, 0x53, 0x04, 0x25, 0xfd, 0x2a,
                        0x52, 0x00, 0x46, 0xf3, 0xc0, 0x5c, 0xfa, 0xb8, 0xbe, 0xc1, 0x2d}},
        // Beyond the key: the running keystream, 53 chunks of 1 byte and a 7-byte tail.
        PinnedCase{60, {0xaa, 0xee, 0x8c, 0x2a, 0xc9, 0x04, 0x5c, 0xa9, 0xd2, 0x5c, 0xbc, 0x8a, 0xca, 0x00, 0x25,
                        0x5d, 0x2d, 0xd7, 0x42, 0x09, 0x17, 0x53, 0xec, 0x06, 0x06, 0xbc, 0x46, 0x52, 0xc0, 0xfc,
                        0x70, 0x0a, 0x52, 0x8a, 0xbf, 0xc1, 0xe6, 0xfa, 0x8a, 0x9f, 0xea, 0x8b, 0x23, 0x7a, 0x32,
                        0xf3, 0xfa, 0xb8, 0xbe, 0xfd, 0xf1, 0x9a, 0xff, 0x34, 0xba, 0xfd, 0xb9, 0x22, 0x80, 0x41}}));

TEST(ScramblerTest, UnscrambleRestoresEveryLength)
{
    for (size_t length = 1; length <= 400; ++length) {
        const Bytes plain = Pattern(length, static_cast<uint8_t>(length));
        const Bytes scrambled = Scrambled(plain);
        ASSERT_EQ(Unscrambled(scrambled), plain) << "length " << length;
    }
    const Bytes large = Pattern(100000, 3);
    EXPECT_EQ(Unscrambled(Scrambled(large)), large);
}

TEST(ScramblerTest, ChangesThePayload)
{
    for (size_t length : {1u, 2u, 12u, 53u, 54u, 1000u}) {
        // Reordering chunks of an all-zero payload changes nothing, so a difference here can only
        // come from the keystream.
        const Bytes plain(length, 0);
        EXPECT_NE(Scrambled(plain), plain) << "length " << length;
    }
}

TEST(ScramblerTest, WorksInPlace)
{
    const Bytes plain = Pattern(77);
    Bytes buffer = plain;
    // Source and destination are the same buffer. Moving chunks straight to their new places would
    // overwrite input not yet read, so the result is compared with the two-buffer one.
    ScramblePayload(buffer.data(), buffer.data(), 77);
    EXPECT_EQ(buffer, Scrambled(plain));
    UnscramblePayload(buffer.data(), buffer.data(), 77);
    EXPECT_EQ(buffer, plain);
}

TEST(ScramblerTest, LengthZeroOrBelowTouchesNothing)
{
    uint8_t byte = 0x5a;
    ScramblePayload(&byte, &byte, 0);
    // The length is a signed int. Taken as unsigned, -4 would become a huge count and run far past
    // this single byte.
    UnscramblePayload(&byte, &byte, -4);
    EXPECT_EQ(byte, 0x5a);
}
