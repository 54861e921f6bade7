// The Q2 frames' rule for a parked answer's command (Q2ParkedAnswer.h): a
// ring over it tells a push (command at byte 9) from an answer (byte 10) by
// the prefix.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/q2/common/Q2ParkedAnswer.h"
#include "drivers/shared/link/ResponseRing.h"

namespace q2 {

namespace {

TEST(ResponseRingTest, TheQ2RuleStillTellsPushesFromAnswersByPrefix)
{
    drv::CResponseRing::Ring storage;
    drv::CResponseRing ring(storage, CommandOfParked);
    std::vector<uint8_t> push(12, 0);
    push[2] = 0xA5; // a push (Enm_Q2Prefix): its command at byte 9
    push[9] = 0x33;
    ASSERT_TRUE(ring.Park(push.data(), static_cast<uint32_t>(push.size())));
    CDataBlock copy;
    EXPECT_TRUE(ring.Find(0x33, copy));
    EXPECT_EQ(CommandOfParked(copy), ring.CommandAt(copy));
}

} // namespace

} // namespace q2
