#include "framework/util/Format.h"

#include <clocale>
#include <cstdarg>
#include <cstring>
#include <regex>
#include <vector>

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <gtest/gtest.h>

#include "testing/CommaLocale.h"

namespace {

struct IntCase {
    const char* text;
    int32_t value;
    friend void PrintTo(const IntCase& c, std::ostream* os) { *os << "\"" << c.text << "\""; }
};

class WideToIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(WideToIntTest, Parses) { EXPECT_EQ(WideToInt(GetParam().text), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(Table, WideToIntTest,
                         ::testing::Values(IntCase{"", 0}, IntCase{"-12", -12}, IntCase{"+7", 7}, IntCase{"0", 0},
                                           IntCase{"007", 7}, IntCase{"2147483647", 2147483647},
                                           IntCase{"-2147483648", INT32_MIN}));

class WideToIntRefusalTest : public ::testing::TestWithParam<const char*> {};

TEST_P(WideToIntRefusalTest, RaisesConversionError)
{
    EXPECT_THROW(WideToInt(GetParam()), boost::bad_lexical_cast) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Table, WideToIntRefusalTest,
                         ::testing::Values("2147483648", "-2147483649", "99999999999999999999", "abc", "12a", " 1",
                                           "1 ", "+", "-", "+-1", "--1", "1.5", "0x10"));

struct IntTextCase {
    int32_t value;
    const char* text;
    friend void PrintTo(const IntTextCase& c, std::ostream* os) { *os << c.value; }
};

class IntToWideTest : public ::testing::TestWithParam<IntTextCase> {};

TEST_P(IntToWideTest, Formats) { EXPECT_EQ(IntToWide(GetParam().value), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Table, IntToWideTest,
                         ::testing::Values(IntTextCase{0, "0"}, IntTextCase{-5, "-5"}, IntTextCase{1234567, "1234567"},
                                           IntTextCase{INT32_MIN, "-2147483648"}, IntTextCase{INT32_MAX, "2147483647"}));

TEST(FormatTest, NumbersIgnoreTheLocale)
{
    // A locale with a decimal comma and digit grouping must not change what
    // the kit writes or reads.
    CommaLocale comma;
    if (!comma.Available()) GTEST_SKIP() << "no German locale data on this machine";
    char check[16];
    std::snprintf(check, sizeof check, "%.1f", 1.5);
    ASSERT_STREQ(check, "1,5") << "the test locale is not in effect";
    EXPECT_EQ(IntToWide(1234567), "1234567");
    EXPECT_EQ(WideToInt("1234567"), 1234567);
    EXPECT_EQ(FormatWide("%.1f %d", 1.5, 1234567), "1.5 1234567");
    char buffer[16];
    WideSprintf(buffer, sizeof buffer, "%.2f", 0.25);
    EXPECT_STREQ(buffer, "0.25");
}

TEST(FormatTest, FormatWideCutsLongResults)
{
    const std::string big(5000, 'a');
    const std::string out = FormatWide("%s", big.c_str());
    EXPECT_EQ(out, std::string(kFormatWideMax, 'a'));
    EXPECT_EQ(FormatWide("id=%d %s", 5, "x"), "id=5 x");
}

TEST(FormatTest, FormatWideNeverCutsInsideACharacter)
{
    // 4094 ASCII bytes then a two-byte character: the cut falls inside it.
    const std::string text = std::string(4094, 'a') + "\xC3\xA9" + "tail";
    const std::string out = FormatWide("%s", text.c_str());
    EXPECT_EQ(out, std::string(4094, 'a'));
}

TEST(FormatTest, WideSprintfCutsToTheBufferAndTerminates)
{
    char buffer[8];
    std::memset(buffer, 'Z', sizeof buffer);
    WideSprintf(buffer, 5, "%s", "/data/work");
    EXPECT_STREQ(buffer, "/dat");
    EXPECT_EQ(buffer[5], 'Z');
    WideSprintf(buffer, sizeof buffer, "%s", "ab");
    EXPECT_STREQ(buffer, "ab");
    WideSprintf(buffer, 0, "%s", "ignored");
    EXPECT_STREQ(buffer, "ab");
}

size_t FormatInto(char* buffer, size_t count, bool* failed, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const size_t n = VFormatInto(buffer, count, fmt, args, failed);
    va_end(args);
    return n;
}

TEST(Utf8CutTest, DropsCharactersNotBytes)
{
    EXPECT_EQ(DropLastCharacters("SimCalibration", 3), "SimCalibrat");
    EXPECT_EQ(DropLastCharacters("abcdef", 3), "abc");
    EXPECT_EQ(DropLastCharacters("ab", 3), "");
    EXPECT_EQ(DropLastCharacters("", 3), "");
    EXPECT_EQ(DropLastCharacters("Kal\xC3\xA4" "ab", 3), "Kal");          // a two-byte character counts once
    EXPECT_EQ(DropLastCharacters("x\xE2\x82\xAC\xE2\x82\xAC" "y", 3), "x"); // three-byte characters
}

struct CutCase {
    const char* name;
    std::string text;
    size_t count;
    std::string expected;
};

class FormatIntoTest : public ::testing::TestWithParam<CutCase> {};

// The buffer form cuts exactly as CutText does, in a stack buffer or past it.
TEST_P(FormatIntoTest, CutsLikeCutText)
{
    const CutCase& c = GetParam();
    std::vector<char> buffer(c.count + 1, 'Z');
    bool failed = true;
    const size_t n = FormatInto(buffer.data(), c.count, &failed, "%s", c.text.c_str());
    EXPECT_FALSE(failed);
    EXPECT_EQ(std::string(buffer.data()), c.expected);
    EXPECT_EQ(n, c.expected.size());
    EXPECT_EQ(c.expected, CutText(c.text, c.count - 1));
    EXPECT_EQ(buffer[c.count], 'Z');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatIntoTest,
    ::testing::Values(CutCase{"Fits", "ab\xC3\xA9", 5, "ab\xC3\xA9"},
                      CutCase{"CutInsideACharacter", "ab\xC3\xA9x", 4, "ab"},
                      CutCase{"CutBeforeACharacter", "ab\xC3\xA9x", 3, "ab"},
                      CutCase{"CutAfterACharacter", "ab\xC3\xA9x", 5, "ab\xC3\xA9"},
                      CutCase{"ThreeByteCharacterCutAtItsLastByte", "a\xE2\x82\xAC", 4, "a"},
                      CutCase{"LongerThanTheStackBuffer", std::string(kFormatWideMax + 10, 'a') + "\xC3\xA9",
                              kFormatWideMax + 12, std::string(kFormatWideMax + 10, 'a')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatTest, FormatIntoLeavesAnUnformattableFormatEmpty)
{
    char buffer[16];
    bool failed = false;
    // A wide character that no multibyte sequence of the C locale encodes.
    const wchar_t unencodable[] = {static_cast<wchar_t>(0x20AC), 0};
    EXPECT_EQ(FormatInto(buffer, sizeof buffer, &failed, "euro %ls", unencodable), 0u);
    EXPECT_TRUE(failed);
    EXPECT_STREQ(buffer, "");
}

TEST(FormatTest, LocalTimeTextHasTheLayout)
{
    const std::string text = LocalTimeText();
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{3})?)"))) << text;
    char cut[11];
    EXPECT_EQ(LocalTimeTextInto(cut, sizeof cut), 10u);
    EXPECT_TRUE(std::regex_match(cut, std::regex(R"(\d{4}-\d\d-\d\d)"))) << cut;
}

} // namespace
