// The frame slots: a taken frame keeps its pixels while the slot is
// refilled, each frame is taken once, and a taken frame's buffer given back
// is what the next store fills (no allocation per frame); frames queued
// behind an untaken one wait in order, up to a bound.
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

FramePixels Frame(uint16_t value)
{
    const std::vector<uint16_t> pixels = FrameOf(value);
    FramePixels frame = FramePixels::Make(8192);
    std::copy(pixels.begin(), pixels.end(), reinterpret_cast<uint16_t*>(frame.Data()));
    return frame;
}

TEST(CorvoFrameSlots, QueuedFramesWaitBehindAnUntakenOneAndAreTakenOnceInOrderUpToTheBound)
{
    FrameSlots slots;
    const int32_t kept = 1 + static_cast<int32_t>(FrameSlots::kMostWaiting);
    for (int32_t n = 0; n < kept; ++n) ASSERT_TRUE(slots.Queue(1, 100 + n, Frame(static_cast<uint16_t>(n)))) << n;
    EXPECT_EQ(slots.Waiting(1), FrameSlots::kMostWaiting);
    // The bound: a frame beyond it is not kept, nothing is replaced.
    EXPECT_FALSE(slots.Queue(1, 999, Frame(999)));
    EXPECT_EQ(slots.FrameNumber(1), 100u);
    // A begin between frames keeps what was not taken.
    slots.InvalidateTaken(1);
    for (int32_t n = 0; n < kept; ++n) {
        ASSERT_TRUE(slots.IsValid(1)) << n;
        FrameSlot taken;
        ASSERT_TRUE(slots.Take(1, taken)) << n;
        EXPECT_EQ(taken.frameNumber, static_cast<uint32_t>(100 + n));
        EXPECT_EQ(taken.firstWord, 0xAB22u);
        EXPECT_TRUE(Holds(taken, FrameOf(static_cast<uint16_t>(n)))) << n;
        if (n == 0) {
            // Room again: the next frame waits at the end.
            ASSERT_TRUE(slots.Queue(1, 200, Frame(200)));
        }
    }
    FrameSlot last;
    ASSERT_TRUE(slots.Take(1, last));
    EXPECT_EQ(last.frameNumber, 200u);
    EXPECT_FALSE(slots.Take(1, last));
    // Taken: the next queued frame takes the slot at once.
    ASSERT_TRUE(slots.Queue(1, 300, Frame(3)));
    EXPECT_EQ(slots.Waiting(1), 0u);
    ASSERT_TRUE(slots.Take(1, last));
    EXPECT_EQ(last.frameNumber, 300u);
    EXPECT_FALSE(slots.Queue(3, 1, Frame(1)));
}

TEST(CorvoFrameSlots, InvalidateDropsTheFramesWaitingAndAStoreReplacesOnlyTheSlotsOwn)
{
    FrameSlots slots;
    ASSERT_TRUE(slots.Queue(1, 1, Frame(1)));
    ASSERT_TRUE(slots.Queue(1, 2, Frame(2)));
    // A plain store replaces the slot's frame; the one waiting stays.
    ASSERT_TRUE(slots.Store(1, 5, Frame(5)));
    FrameSlot taken;
    ASSERT_TRUE(slots.Take(1, taken));
    EXPECT_EQ(taken.frameNumber, 5u);
    EXPECT_TRUE(Holds(taken, FrameOf(5)));
    ASSERT_TRUE(slots.Take(1, taken));
    EXPECT_EQ(taken.frameNumber, 2u);
    ASSERT_TRUE(slots.Queue(1, 6, Frame(6)));
    ASSERT_TRUE(slots.Queue(1, 7, Frame(7)));
    slots.Invalidate(1);
    EXPECT_FALSE(slots.IsValid(1));
    EXPECT_EQ(slots.Waiting(1), 0u);
    EXPECT_FALSE(slots.Take(1, taken));
}

TEST(CorvoFrameSlots, ASpareIsAFrameBufferGivenBackOfThatLength)
{
    FrameSlots slots;
    FramePixels fresh = slots.Spare(8192);
    EXPECT_EQ(fresh.Length(), 8192u);
    ASSERT_NE(fresh.Data(), nullptr);
    const uint8_t* buffer = fresh.Data();
    slots.Recycle(std::move(fresh));
    EXPECT_TRUE(fresh.Empty());
    EXPECT_NE(slots.Spare(4096).Data(), buffer);
    FramePixels again = slots.Spare(8192);
    EXPECT_EQ(again.Data(), buffer);
    // Moved into a slot and out again: the same memory, no copy.
    ASSERT_TRUE(slots.Store(0, 9, std::move(again)));
    FrameSlot taken;
    ASSERT_TRUE(slots.Take(0, taken));
    EXPECT_EQ(taken.pixels.Data(), buffer);
}

} // namespace
} // namespace corvo
