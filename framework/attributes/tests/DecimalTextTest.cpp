/*
 * Reads one text in three ways and compares the results with a table row. LeadingInt32 and
 * LeadingDouble take the longest numeric prefix and fall back to 0, while ParseWholeDecimal
 * accepts a text only if no other character surrounds the number. The three run on the same text,
 * so a row shows where they part.
 */
#include "framework/attributes/DecimalText.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct NumberCase {
    const char* name;
    const char* text;
    int32_t leadingInt;
    double leadingDouble;
    // Blanks count as foreign text here: "12 " has the prefix 12 but is refused as a whole.
    bool whole;          // ParseWholeDecimal accepts it
    double wholeValue;   // its value when accepted
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class DecimalTextTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(DecimalTextTest, ReadsTheDecimalPrefix)
{
    const NumberCase& c = GetParam();
    EXPECT_EQ(LeadingInt32(c.text), c.leadingInt);
    EXPECT_DOUBLE_EQ(LeadingDouble(c.text), c.leadingDouble);
    // A marker no row uses as its value, so the last check proves that a refused text leaves the
    // output untouched.
    double value = -12345;
    EXPECT_EQ(ParseWholeDecimal(c.text, value), c.whole);
    EXPECT_DOUBLE_EQ(value, c.whole ? c.wholeValue : -12345);
}

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// In "1e999" the integer prefix stops at the 'e' and gives 1, the double prefix overflows to
// infinity, and the whole parse refuses it. Integers outside 32 bits are clamped: "99999999999"
// reads as kMax.
const NumberCase kNumberCases[] = {
    {"Plain", "42", 42, 42, true, 42},
    {"Negative", "-7", -7, -7, true, -7},
    {"PlusSign", "+5", 5, 5, true, 5},
    {"LeadingBlanks", " \t 12", 12, 12, false, 0},
    {"TrailingText", "12abc", 12, 12, false, 0},
    {"TrailingBlank", "12 ", 12, 12, false, 0},
    {"Fraction", "2.75", 2, 2.75, true, 2.75},
    {"FractionWithoutIntegerPart", ".5", 0, 0.5, true, 0.5},
    {"PointWithoutFraction", "5.", 5, 5, true, 5},
    {"Exponent", "-1.5e2", -1, -150, true, -150},
    {"ExponentWithSign", "25E-1", 25, 2.5, true, 2.5},
    {"ExponentWithoutDigits", "1e", 1, 1, false, 0},
    {"NoDigits", "abc", 0, 0, false, 0},
    {"Empty", "", 0, 0, false, 0},
    {"SignAlone", "-", 0, 0, false, 0},
    {"PointAlone", ".", 0, 0, false, 0},
    {"Infinity", "inf", 0, 0, false, 0},
    {"NotANumber", "nan", 0, 0, false, 0},
    {"Hexadecimal", "0x10", 0, 0, false, 0},
    {"IntAboveRange", "99999999999", kMax, 99999999999.0, true, 99999999999.0},
    {"IntBelowRange", "-99999999999", kMin, -99999999999.0, true, -99999999999.0},
    {"LowestInt", "-2147483648", kMin, -2147483648.0, true, -2147483648.0},
    {"DoubleOverflow", "1e999", 1, std::numeric_limits<double>::infinity(), false, 0},
};

INSTANTIATE_TEST_SUITE_P(Texts, DecimalTextTest, ::testing::ValuesIn(kNumberCases),
                         [](const ::testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

} // namespace
