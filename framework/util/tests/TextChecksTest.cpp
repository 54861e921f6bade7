/*
 * Runs two text validators over tables that pair an input with its expected verdict. Each
 * parameterised suite feeds its rows through one Checks body, while null input has a plain test
 * outside the table.
 */
#include "framework/util/TextChecks.h"

#include <gtest/gtest.h>

namespace {

struct TextCase {
    const char* text;
    bool valid;
    // Prints the row by its text when gtest reports it; streaming a null char pointer is
    // undefined, so text must be non-null.
    friend void PrintTo(const TextCase& c, std::ostream* os) { *os << "\"" << c.text << "\""; }
};

class IpAddressTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(IpAddressTest, Checks) { EXPECT_EQ(IsValidIpAddress(GetParam().text), GetParam().valid) << GetParam().text; }

// These rows accept a zero part only as a bare "0": "00", "+0" and "-0" fail, yet "01" and "+1"
// pass. Extra leading zeros do not count against a part, and 99999999999, too big for 32 bits,
// must fail rather than wrap into range.
INSTANTIATE_TEST_SUITE_P(
    Table, IpAddressTest,
    ::testing::Values(TextCase{"192.168.0.1", true}, TextCase{"0.0.0.0", true}, TextCase{"255.255.255.255", true},
                      TextCase{"01.1.1.1", true}, TextCase{"+1.2.3.4", true},
                      TextCase{"000000000000000000001.2.3.4", true}, TextCase{"256.1.1.1", false},
                      TextCase{"1.2.3", false}, TextCase{"1..2.3", false}, TextCase{"00.1.1.1", false},
                      TextCase{"-0.1.1.1", false}, TextCase{"+0.1.1.1", false}, TextCase{"-1.2.3.4", false},
                      TextCase{"a.b.c.d", false}, TextCase{"1.2.3.4x", false}, TextCase{"1.2.3.", false},
                      TextCase{"", false}, TextCase{"1.2.3.4.5", false}, TextCase{"99999999999.1.1.1", false},
                      TextCase{" 1.2.3.4", false}));

TEST(IpAddressTest, NullIsInvalid) { EXPECT_FALSE(IsValidIpAddress(nullptr)); }

class PathTextCheckTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(PathTextCheckTest, Checks) { EXPECT_EQ(IsValidPathText(GetParam().text), GetParam().valid) << GetParam().text; }

// Empty text, spaces, colons and both slash styles pass; each failing row holds a single forbidden
// character, so a failure points to that character.
INSTANTIATE_TEST_SUITE_P(Table, PathTextCheckTest,
                         ::testing::Values(TextCase{"", true}, TextCase{"/data/det 1/x.dat", true},
                                           TextCase{"C:\\work\\", true}, TextCase{"a*b", false},
                                           TextCase{"a[b", false}, TextCase{"a]b", false}, TextCase{"a<b", false},
                                           TextCase{"a>b", false}, TextCase{"a|b", false}, TextCase{"a\"b", false},
                                           TextCase{"a,b", false}, TextCase{"a;b", false}, TextCase{"a?b", false}));

TEST(PathTextCheckTest, NullIsInvalid) { EXPECT_FALSE(IsValidPathText(nullptr)); }

} // namespace
