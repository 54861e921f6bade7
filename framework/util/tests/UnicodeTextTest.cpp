/*
 * Runs one table of texts through both RepairUtf8 and Utf8ToUtf16, so the two must agree on where
 * U+FFFD goes, then checks the byte layout of Utf8ToUtf16LeBlock.
 */
#include "framework/util/UnicodeText.h"

#include <gtest/gtest.h>

namespace {

struct RepairCase {
    std::string text;
    std::string repaired;
    std::u16string utf16;
    friend void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.text.size() << " bytes"; }
};

class UnicodeTextTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(UnicodeTextTest, RepairsAndWidens)
{
    EXPECT_EQ(RepairUtf8(GetParam().text), GetParam().repaired);
    EXPECT_EQ(Utf8ToUtf16(GetParam().text), GetParam().utf16);
}

// Each byte that belongs to no valid sequence becomes its own U+FFFD (EF BF BD in UTF-8), so the
// surrogate ED A0 80 gives three. A zero inside the text is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, UnicodeTextTest,
    ::testing::Values(RepairCase{"LabNet", "LabNet", u"LabNet"}, RepairCase{"", "", u""},
                      RepairCase{"caf\xC3\xA9", "caf\xC3\xA9", u"caf\u00E9"},
                      RepairCase{"\xE4\xB8\xAD\xE5\x9B\xBD", "\xE4\xB8\xAD\xE5\x9B\xBD", u"\u4E2D\u56FD"},
                      RepairCase{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", u"\U0001F600"}, // surrogate pair
                      RepairCase{"a\xFF" "b", "a\xEF\xBF\xBD" "b", u"a\uFFFDb"},
                      RepairCase{"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD", u"\uFFFD\uFFFD"}, // cut sequence: per byte
                      RepairCase{"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", u"\uFFFD\uFFFD"}, // overlong
                      RepairCase{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", u"\uFFFD\uFFFD\uFFFD"},
                      RepairCase{std::string("a\0b", 3), std::string("a\0b", 3), std::u16string(u"a\0b", 3)}));

TEST(UnicodeTextBlockTest, LittleEndianUnitsWithTerminatingZero)
{
    // U+20AC is stored as AC 20. U+1F600 less 0x10000 is 0xF600, which splits into D83D and DE00,
    // stored as 3D D8 00 DE.
    const std::vector<uint8_t> expected{'A', 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE, 0, 0};
    EXPECT_EQ(Utf8ToUtf16LeBlock("A\xE2\x82\xAC\xF0\x9F\x98\x80"), expected);
    EXPECT_EQ(Utf8ToUtf16LeBlock(""), (std::vector<uint8_t>{0, 0}));
}

} // namespace
