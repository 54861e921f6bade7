// The frame slots: a taken frame keeps its pixels while the slot is
// refilled, each frame is taken once, and a taken frame's buffer given back
// is what the next store fills (no allocation per frame).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "drivers/corvo/image/CorvoFrameSlots.h"

namespace corvo {
namespace {

std::vector<uint16_t> FrameOf(uint16_t value) { return std::vector<uint16_t>(4096, value); }

bool Holds(const FrameSlot& slot, const std::vector<uint16_t>& pixels)
{
    return slot.pixels.Length() == pixels.size() * 2 &&
           std::equal(pixels.begin(), pixels.end(), reinterpret_cast<const uint16_t*>(slot.pixels.Data()));
}

TEST(CorvoFrameSlots, ATakenFrameKeepsItsPixelsWhileTheSlotIsRefilledAndIsTakenOnce)
{
    FrameSlots slots;
    const std::vector<uint16_t> first = FrameOf(1);
    const std::vector<uint16_t> second = FrameOf(2);
    ASSERT_TRUE(slots.Store(1, 10, first.data(), 8192));
    FrameSlot taken;
    ASSERT_TRUE(slots.Take(1, taken));
    EXPECT_EQ(taken.frameNumber, 10u);
    EXPECT_EQ(taken.firstWord, 0xAB22u);
    FrameSlot again;
    EXPECT_FALSE(slots.Take(1, again));
    ASSERT_TRUE(slots.Store(1, 11, second.data(), 8192));
    EXPECT_TRUE(Holds(taken, first));
    ASSERT_TRUE(slots.Take(1, again));
    EXPECT_EQ(again.frameNumber, 11u);
    EXPECT_TRUE(Holds(again, second));
    EXPECT_FALSE(slots.Store(3, 12, second.data(), 8192));
}

TEST(CorvoFrameSlots, ARecycledBufferIsWhatTheNextStoreFills)
{
    FrameSlots slots;
    const std::vector<uint16_t> first = FrameOf(1);
    const std::vector<uint16_t> third = FrameOf(3);
    ASSERT_TRUE(slots.Store(0, 1, first.data(), 8192));
    FrameSlot taken;
    ASSERT_TRUE(slots.Take(0, taken));
    const uint8_t* buffer = taken.pixels.Data();
    slots.Recycle(std::move(taken.pixels));
    ASSERT_TRUE(slots.Store(2, 3, third.data(), 8192));
    FrameSlot refilled;
    ASSERT_TRUE(slots.Take(2, refilled));
    EXPECT_EQ(refilled.pixels.Data(), buffer);
    EXPECT_TRUE(Holds(refilled, third));
    // A buffer of another size is not used for it.
    slots.Recycle(std::move(refilled.pixels));
    ASSERT_TRUE(slots.Store(2, 4, third.data(), 4096));
    ASSERT_TRUE(slots.Take(2, refilled));
    EXPECT_EQ(refilled.pixels.Length(), 4096u);
    EXPECT_TRUE(std::equal(third.begin(), third.begin() + 2048, reinterpret_cast<const uint16_t*>(refilled.pixels.Data())));
}

} // namespace
} // namespace corvo
