// The request of a frame the panel still holds after a break: the main
// composer is emptied, the whole frame is asked for, and the lost-packet
// planning starts afresh, so that packets the re-sent frame loses are asked
// for again even when its number is that of a frame whose retransfers were
// used up before the break. On the strict simulated panel, the machine held
// in Ready.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/tests/CorvoImageFixture.h"
#include "drivers/q2/proto/Q2Command.h"

namespace corvo {

namespace corvotest {

namespace {

class CorvoHeldFrameRequestTest : public CorvoImageTest {
protected:
    /// The packet ranges the panel was asked for: {first, last}.
    std::vector<std::pair<int32_t, int32_t>> Replenishes()
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const SimCorvoLogEntry& entry : Requests())
            if (entry.command == q2::Q2CMD_REPLENISH && entry.payload.size() >= 4)
                out.emplace_back((entry.payload[0] << 8) | entry.payload[1], (entry.payload[2] << 8) | entry.payload[3]);
        return out;
    }
};

TEST_F(CorvoHeldFrameRequestTest, HeldFrameIsAskedForWholeAndItsLostPacketsAgain)
{
    const Geometry g = FullGeometry();
    // Frame 12 loses packet 10 and its one retransfer; the link breaks.
    m_detector->WriteAttrInt(ids::Cfg_RetransferCount, 1);
    SendFrame(0x22, 12, {10});
    ASSERT_TRUE(m_detector->CompleteFrame());
    SendControl(2, 0x22, 12);
    EXPECT_FALSE(m_detector->CompleteFrame());
    ASSERT_TRUE(Quiet());
    const std::vector<std::pair<int32_t, int32_t>> beforeBreak = Replenishes();
    ASSERT_EQ(beforeBreak.size(), 1u);
    PostedIds();

    // The panel holds frame 12 and is asked for it.
    EXPECT_TRUE(m_detector->RequestOrphanImage());
    ASSERT_TRUE(Quiet());
    EXPECT_EQ(Replenishes().back(), std::make_pair(0, g.packets - 1));
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Busy);
    EXPECT_FALSE(m_detector->Composer()->IsInUse()) << "the composer still holds a frame";

    // The re-sent frame loses packet 10 again: it is asked for.
    m_detector->Shared().orphanPending.store(true);
    SendFrame(0x22, 12, {10});
    EXPECT_TRUE(m_detector->CompleteFrame());
    ASSERT_TRUE(Quiet());
    EXPECT_EQ(Replenishes().size(), 3u);
    EXPECT_EQ(Replenishes().back(), beforeBreak.front());
}

} // namespace

} // namespace corvotest

} // namespace corvo
