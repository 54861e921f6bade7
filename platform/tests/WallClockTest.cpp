/*
 * Checks that a fixed wall-clock value, negative ones included, is returned exactly until it is
 * disabled, and that the clock then agrees with system time within two seconds.
 */
#include "platform/clock/WallClock.h"

#include <gtest/gtest.h>

namespace {

TEST(WallClockTest, FixedUntilDisabled)
{
    platform::FakeWallClock::Set(1000000);
    EXPECT_TRUE(platform::FakeWallClock::IsEnabled());
    EXPECT_EQ(platform::WallClockNow(), 1000000);
    platform::FakeWallClock::Set(-5);
    EXPECT_EQ(platform::WallClockNow(), -5);
    platform::FakeWallClock::Disable();
    EXPECT_FALSE(platform::FakeWallClock::IsEnabled());
    const std::time_t system = std::time(nullptr);
    EXPECT_LE(std::abs(platform::WallClockNow() - system), 2);
}

} // namespace
