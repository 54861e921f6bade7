/*
 * Checks that the narrow-to-wide helpers keep bytes unchanged up to the first zero and turn a null
 * pointer into an empty string, and that WideToNarrow passes valid UTF-8 through but gives an
 * empty string for malformed text.
 */
#include "framework/util/TextConvert.h"

#include <gtest/gtest.h>

namespace {

TEST(TextConvertTest, NarrowToInnerKeepsBytesUpToTheFirstZero)
{
    EXPECT_EQ(AnsiToWide(nullptr), "");
    EXPECT_EQ(AnsiToWide("Detector \xC3\xA9"), "Detector \xC3\xA9");
    EXPECT_EQ(NarrowToWide("abc"), "abc");
    // The explicit length 5 keeps the zero and "cd" inside the string, so the cut at "ab" is the
    // converter's.
    EXPECT_EQ(NarrowStrToWide(std::string("ab\0cd", 5)), "ab");
}

struct NarrowCase {
    std::string text;
    std::string narrow;
    friend void PrintTo(const NarrowCase& c, std::ostream* os) { *os << c.text.size() << " bytes -> \"" << c.narrow << "\""; }
};

class WideToNarrowTest : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(WideToNarrowTest, Converts) { EXPECT_EQ(WideToNarrow(GetParam().text), GetParam().narrow); }

// One bad sequence empties the whole result, even the good "bad " before it, while \xFF behind the
// zero in the last row is not looked at.
INSTANTIATE_TEST_SUITE_P(
    Table, WideToNarrowTest,
    ::testing::Values(NarrowCase{"plain", "plain"}, NarrowCase{"", ""},
                      NarrowCase{"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},         // euro sign
                      NarrowCase{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},     // four-byte character
                      NarrowCase{"bad \xFF byte", ""},                       // not UTF-8
                      NarrowCase{"cut \xE2\x82", ""},                         // truncated sequence
                      NarrowCase{"\xC0\xAF", ""},                             // overlong '/'
                      NarrowCase{"\xED\xA0\x80", ""},                         // surrogate
                      NarrowCase{"\xF4\x90\x80\x80", ""},                     // above U+10FFFF
                      NarrowCase{std::string("ok\0\xFF", 4), "ok"}));         // ends at the zero

} // namespace
