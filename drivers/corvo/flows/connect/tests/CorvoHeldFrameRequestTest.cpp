// The request of a frame the panel still holds after a break: the main
// composer is emptied, the whole frame is asked for, and the lost-packet
// planning starts afresh, so that packets the re-sent frame loses are asked
// for again even when its number is that of a frame whose retransfers were
// used up before the break. On the strict simulated panel, the machine held
// in Ready.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/flows/connect/CorvoConnectFlow.h"
#include "drivers/corvo/flows/imagechannel/CorvoImageChannelFlow.h"
#include "drivers/corvo/tests/CorvoImageFixture.h"
#include "drivers/q2/proto/Q2Command.h"

namespace corvo {

namespace corvotest {

namespace {

class CorvoHeldFrameRequestTest : public CorvoImageTest {
protected:
    /// The payloads of the packet requests the panel received, in order.
    std::vector<Bytes> Replenishes()
    {
        std::vector<Bytes> out;
        for (const SimCorvoLogEntry& entry : Requests())
            if (entry.command == q2::Q2CMD_REPLENISH) out.push_back(entry.payload);
        return out;
    }
};

TEST_F(CorvoHeldFrameRequestTest, HeldFrameIsAskedForWholeAndItsLostPacketsAgain)
{
    const Geometry g = FullGeometry();
    // Frame 12 loses packet 10 and its one retransfer; the link breaks.
    m_detector->WriteAttrInt(ids::Cfg_RetransferCount, 1);
    SendFrame(0x22, 12, {10});
    ASSERT_TRUE(m_detector->Flows().ImageChannel().CompleteFrame());
    SendControl(2, 0x22, 12);
    EXPECT_FALSE(m_detector->Flows().ImageChannel().CompleteFrame());
    ASSERT_TRUE(Quiet());
    const std::vector<Bytes> beforeBreak = Replenishes();
    ASSERT_EQ(beforeBreak.size(), 1u);
    PostedIds();

    // The panel holds frame 12 and is asked for it.
    EXPECT_TRUE(m_detector->Flows().Connect().RequestOrphanImage());
    ASSERT_TRUE(Quiet());
    const int32_t last = g.packets - 1;
    EXPECT_EQ(Replenishes().back(), (Bytes{0, 0, static_cast<uint8_t>(last >> 8), static_cast<uint8_t>(last)}));
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Busy);
    EXPECT_FALSE(m_detector->Composer()->IsInUse()) << "the composer still holds a frame";

    // The re-sent frame loses packet 10 again: it is asked for.
    m_detector->Shared().orphanPending.store(true);
    SendFrame(0x22, 12, {10});
    EXPECT_TRUE(m_detector->Flows().ImageChannel().CompleteFrame());
    ASSERT_TRUE(Quiet());
    EXPECT_EQ(Replenishes().size(), 3u);
    EXPECT_EQ(Replenishes().back(), beforeBreak.front());
}

// The link broke while the held frame was asked for, before its re-send:
// the next connection's frames are its own. An incomplete one asks for its
// lost packets at once (kMsgFrameComplete), rather than waiting for an answer that never
// comes, and a complete one is no retransferred image.
TEST_F(CorvoHeldFrameRequestTest, ANewConnectionForgetsAHeldFrameAskedForBeforeABreak)
{
    EXPECT_TRUE(m_detector->Flows().Connect().RequestOrphanImage());
    ASSERT_TRUE(Quiet());
    EXPECT_TRUE(m_detector->Flows().Connect().OnEnterConnected());
    PostedIds();
    SendFrame(0x22, 13, {10});
    const std::vector<uint32_t> posted = PostedIds();
    EXPECT_NE(std::find(posted.begin(), posted.end(), corvomsg::kMsgFrameComplete), posted.end());
    EXPECT_FALSE(m_detector->Shared().orphanPending.load());
    EXPECT_EQ(m_detector->Shared().heldFrameHandoff.load(), 0u);
}

} // namespace

} // namespace corvotest

} // namespace corvo
