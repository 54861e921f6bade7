/*
 * Runs Base64Encode over a table of inputs and expected texts, checking the returned length, the
 * characters written and the bytes just behind them. The inputs cover each padding length, empty
 * input and zero bytes.
 */
#include "framework/util/Base64.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct Base64Case {
    std::string input;
    std::string encoded;
    // GoogleTest finds this by argument-dependent lookup; it prints the input's size because the
    // bytes may be unprintable.
    friend void PrintTo(const Base64Case& c, std::ostream* os) { *os << c.input.size() << " bytes -> " << c.encoded; }
};

class Base64Test : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Test, EncodesExactlyAndWritesNothingMore)
{
    const auto& c = GetParam();
    // Four '#' follow the expected text; a terminating zero or surplus character written there
    // would change them and fail the last check.
    std::string buffer(c.encoded.size() + 4, '#');
    const int32_t n = Base64Encode(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size(), buffer.data());
    EXPECT_EQ(n, static_cast<int32_t>(c.encoded.size()));
    EXPECT_EQ(buffer.substr(0, c.encoded.size()), c.encoded);
    EXPECT_EQ(buffer.substr(c.encoded.size()), "####");
}

// RFC 4648 test vectors, plus bytes that use '+' and '/'.
INSTANTIATE_TEST_SUITE_P(Table, Base64Test,
                         ::testing::Values(Base64Case{"", ""}, Base64Case{"f", "Zg=="}, Base64Case{"fo", "Zm8="},
                                           Base64Case{"foo", "Zm9v"}, Base64Case{"foob", "Zm9vYg=="},
                                           Base64Case{"fooba", "Zm9vYmE="}, Base64Case{"foobar", "Zm9vYmFy"},
                                           Base64Case{std::string("\xFB\xFF\xBF", 3), "+/+/"},
                                           Base64Case{std::string("\0\0\0\0", 4), "AAAAAA=="}));

} // namespace
