// IsOneOf over the kinds of value the kit compares with short lists: signed
// product numbers, unsigned machine states and bytes.
#include "framework/util/OneOf.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct OneOfCase {
    const char* name;
    int32_t value;
    bool inFamily; ///< in {42, 53, 123}
};

class OneOfTest : public ::testing::TestWithParam<OneOfCase> {};

TEST_P(OneOfTest, MatchesOnlyListedValues)
{
    const OneOfCase& c = GetParam();
    EXPECT_EQ(IsOneOf(c.value, {42, 53, 123}), c.inFamily);
    EXPECT_EQ(IsOneOf(static_cast<uint32_t>(c.value), {42u, 53u, 123u}), c.inFamily);
}

INSTANTIATE_TEST_SUITE_P(Table, OneOfTest,
                         ::testing::Values(OneOfCase{"First", 42, true}, OneOfCase{"Middle", 53, true},
                                           OneOfCase{"Last", 123, true}, OneOfCase{"Between", 52, false},
                                           OneOfCase{"Zero", 0, false}, OneOfCase{"Negative", -42, false},
                                           OneOfCase{"AboveAll", 124, false}),
                         [](const ::testing::TestParamInfo<OneOfCase>& info) { return info.param.name; });

TEST(OneOf, EmptyListHoldsNothing)
{
    EXPECT_FALSE(IsOneOf(0, {}));
}

TEST(OneOf, UnsignedValueTakesPlainNumbers)
{
    const uint32_t state = 23;
    EXPECT_TRUE(IsOneOf(state, {21, 23, 25, 27}));
    EXPECT_FALSE(IsOneOf(state, {21, 25}));
    const uint8_t prefix = 0xA5;
    EXPECT_TRUE(IsOneOf(prefix, {0x00, 0xA5}));
}

} // namespace
