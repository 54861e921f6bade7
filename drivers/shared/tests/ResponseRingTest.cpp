// The ring of parked answers over a fixed command offset (byte 10 here):
// lookups copy the oldest match out and leave the ring as it was; Take
// removes only that one; a full ring refuses the newest copy.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/shared/link/ResponseRing.h"

namespace drv {

namespace {

/// A 12-byte answer whose bytes 9 and 10 are given, byte 11 its tag.
std::vector<uint8_t> AnswerBytes(uint8_t byte9, uint8_t byte10, uint8_t tag)
{
    std::vector<uint8_t> frame(12, 0);
    frame[0] = 0x55;
    frame[1] = 0xAB;
    frame[9] = byte9;
    frame[10] = byte10;
    frame[11] = tag;
    return frame;
}

bool ParkBytes(CResponseRing& ring, const std::vector<uint8_t>& frame)
{
    return ring.Park(frame.data(), static_cast<uint32_t>(frame.size()));
}

TEST(ResponseRingTest, AFixedOffsetMatchesByteTenOnlyAndFindsTheOldestMatch)
{
    CResponseRing::Ring storage;
    CResponseRing ring(storage, 10);
    ASSERT_TRUE(ParkBytes(ring, AnswerBytes(0x75, 0x80, 1))); // command 0x80 at byte 10
    ASSERT_TRUE(ParkBytes(ring, AnswerBytes(0x80, 0x75, 2)));
    ASSERT_TRUE(ParkBytes(ring, AnswerBytes(0x88, 0x75, 3)));
    ASSERT_TRUE(ParkBytes(ring, {0x55, 0xAB, 0, 0, 0x55, 0, 3, 0, 0, 0x80})); // too short for byte 10

    CDataBlock copy;
    ASSERT_TRUE(ring.Find(0x75, copy));
    EXPECT_EQ(copy.Data()[11], 2) << "the oldest frame answering 0x75";
    EXPECT_EQ(ring.Count(), 4u) << "a lookup leaves the ring as it was";
    EXPECT_FALSE(ring.Find(0x00, copy)) << "the short frame's missing byte matches nothing";

    ASSERT_TRUE(ring.Take(0x75));
    ASSERT_TRUE(ring.Find(0x75, copy));
    EXPECT_EQ(copy.Data()[11], 3);
    ASSERT_TRUE(ring.Find(0x80, copy));
    EXPECT_EQ(copy.Data()[11], 1) << "the others keep their order";
    EXPECT_EQ(ring.Count(), 3u);
}

TEST(ResponseRingTest, AFullRingRefusesTheNewestCopy)
{
    CResponseRing::Ring storage;
    CResponseRing ring(storage, 10);
    for (uint8_t i = 0; i < 10; ++i) ASSERT_TRUE(ParkBytes(ring, AnswerBytes(0x80, i, i)));
    EXPECT_FALSE(ParkBytes(ring, AnswerBytes(0x80, 0x42, 10)));
    CDataBlock copy;
    EXPECT_FALSE(ring.Find(0x42, copy));
    EXPECT_TRUE(ring.Find(0x00, copy));
}

} // namespace

} // namespace drv
