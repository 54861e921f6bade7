// Two machine-like threads and the receive path's resend of the last request
// send at once through a connection that takes a few bytes a call: every
// frame arrives whole, none interleaved with another, and the numbers follow
// each other in the order the frames went out (no number twice).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "drivers/corvo/proto/CorvoRequests.h"
#include "drivers/corvo/tests/CorvoLinkFixture.h"
#include "drivers/q2/common/Q2SendLoop.h"

namespace corvo {

namespace corvotest {

namespace concurrenttest {

constexpr int kFramesPerThread = 450;
constexpr int kResends = 100;

TEST_F(CorvoLinkTest, TwoSendersAndTheResendNeverShareANumberOrInterleave)
{
    CreateConnected();
    // Every frame goes out in pieces, with the pauses between them in which
    // another sender would get in.
    m_connection->ScriptSends(SimChannel::Command, 9, -1);

    std::thread machine([&] {
        for (int i = 0; i < kFramesPerThread; ++i) {
            CQ2Request_Replenish request(static_cast<uint16_t>(i), static_cast<uint16_t>(i + 1));
            EXPECT_TRUE(m_detector->SendCmd(request));
        }
    });
    std::thread other([&] {
        for (int i = 0; i < kFramesPerThread; ++i) {
            CQ2Request_OrphanImageCheck request;
            EXPECT_TRUE(m_detector->SendCmd(request));
        }
    });
    std::thread resend([&] {
        for (int i = 0; i < kResends; ++i) {
            q2::CQ2Request again = m_detector->Link().LastRequest();
            EXPECT_TRUE(m_detector->SendCmd(again));
        }
    });
    machine.join();
    other.join();
    resend.join();

    const std::vector<SentFrame> frames = Frames(Stream());
    ASSERT_EQ(frames.size(), size_t{2 * kFramesPerThread + kResends});
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_EQ(frames[i].sequence, q2::NextSequenceNumber(frames[i - 1].sequence)) << "frame " << i;
    EXPECT_EQ(m_detector->Link().SequenceNumber(), q2::NextSequenceNumber(frames.back().sequence));
    // The strict panel took every frame in sequence.
    ASSERT_TRUE(Quiet());
    ExpectPanelTook(frames.size());
}

} // namespace concurrenttest

} // namespace corvotest

} // namespace corvo
