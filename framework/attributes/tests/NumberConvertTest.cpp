/*
 * Table-driven checks of the conversions from double to int32_t and of the tests that decide
 * whether a float or double value has changed. Each row of a table becomes one test case: IntCase
 * rows go through both the truncating and the rounding conversion, ChangeCase rows through both
 * the float and the double comparison. The expected results stand in the row beside the input, so
 * a new case needs only a new row.
 */
#include "framework/attributes/NumberConvert.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <ostream>

#include <cmath>
#include <limits>

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
// Serves only as an input: NaN is unequal to itself, so EXPECT_EQ against it would fail.
constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct IntCase {
    double input;
    int32_t truncated;
    int32_t rounded;
};

// gtest finds this overload through the namespace of IntCase, so the two must stay together. With
// 17 digits 2147483646.6 stays distinguishable from its neighbours; the default six would print
// 2.14748e+09.
void PrintTo(const IntCase& c, std::ostream* os) { *os << std::setprecision(17) << c.input; }

class ToIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(ToIntTest, TruncatesTowardZeroAndRoundsHalvesAwayWithSaturation)
{
    const IntCase& c = GetParam();
    EXPECT_EQ(TruncToInt32(c.input), c.truncated) << c.input;
    EXPECT_EQ(RoundHalfAwayToInt32(c.input), c.rounded) << c.input;
}

// 2147483646.6 truncates to 2147483646 but rounds up to exactly kMax, while -2147483648.7 would
// round to -2147483649 and is held at kMin.
INSTANTIATE_TEST_SUITE_P(Table, ToIntTest,
                         ::testing::Values(IntCase{4.0, 4, 4}, IntCase{2.5, 2, 3}, IntCase{-2.5, -2, -3},
                                           IntCase{2.9, 2, 3}, IntCase{-2.9, -2, -3}, IntCase{0.49, 0, 0},
                                           IntCase{-0.49, 0, 0}, IntCase{65535.0, 65535, 65535},
                                           IntCase{2147483647.0, kMax, kMax}, IntCase{2147483646.6, 2147483646, kMax},
                                           IntCase{-2147483648.0, kMin, kMin}, IntCase{-2147483648.7, kMin, kMin},
                                           IntCase{1e12, kMax, kMax}, IntCase{-1e12, kMin, kMin},
                                           IntCase{kInf, kMax, kMax}, IntCase{-kInf, kMin, kMin},
                                           IntCase{kQuietNaN, 0, 0}));

struct ChangeCase {
    double oldValue;
    double newValue;
    bool floatChanged;
    bool doubleChanged;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << std::setprecision(17) << c.oldValue << " to " << c.newValue; }

class ChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeTest, ThresholdsOfFloatAndDouble)
{
    const ChangeCase& c = GetParam();
    // The casts come before the comparison: 1 + 1e-12 becomes 1.0f, so only the double sees a
    // change.
    EXPECT_EQ(FloatChanged(static_cast<float>(c.oldValue), static_cast<float>(c.newValue)), c.floatChanged)
        << c.oldValue << " -> " << c.newValue;
    EXPECT_EQ(DoubleChanged(c.oldValue, c.newValue), c.doubleChanged) << c.oldValue << " -> " << c.newValue;
}

// The rows bracket each threshold: float ignores 1e-9 and reports 2e-8, double ignores 1e-17 and
// reports 1e-16. Equal infinities and two NaNs count as unchanged, although subtracting them gives
// NaN.
INSTANTIATE_TEST_SUITE_P(Table, ChangeTest,
                         ::testing::Values(ChangeCase{0, 0, false, false}, ChangeCase{0, 1e-9, false, true},
                                           ChangeCase{0, 2e-8, true, true}, ChangeCase{0, 1e-6, true, true},
                                           ChangeCase{1e-6, 0, true, true}, ChangeCase{0, 1e-17, false, false},
                                           ChangeCase{0, 1e-16, false, true}, ChangeCase{1, 1 + 1e-12, false, true},
                                           ChangeCase{kInf, kInf, false, false}, ChangeCase{kInf, -kInf, true, true},
                                           ChangeCase{1, kInf, true, true}, ChangeCase{kQuietNaN, kQuietNaN, false, false},
                                           ChangeCase{1, kQuietNaN, true, true}, ChangeCase{kQuietNaN, 1, true, true}));

} // namespace
