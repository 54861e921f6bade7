// Two machine-like threads and the receive path's resend of the last request
// send at once through a connection that takes a few bytes a call: every
// frame arrives whole, none interleaved with another, and the numbers follow
// each other in the order the frames went out (no number twice).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "drivers/corvo/proto/CorvoRequests.h"
#include "drivers/corvo/tests/CorvoLinkFixture.h"
#include "drivers/shared/link/SendLoop.h"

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
    // The panel takes the frames without answering them: an answer would
    // start the driver's own tasks (the held-frame check answered, a
    // re-request sent), whose frames are not this test's. It takes any
    // number: a control release the driver sends by itself while it stands
    // disconnected is numbered by the driver but not counted by a strict
    // panel, whose 0x85 would then restart the count at 2 mid-test. The
    // numbering checked here is the driver's own.
    simcorvo::SimCorvoSettings settings = panel->Settings();
    settings.strict = false;
    panel->SetSettings(settings);
    for (uint8_t command : {uint8_t{0x07}, uint8_t{0x69}}) {
        simcorvo::SimCorvoFault silent = simcorvo::SimCorvoFault::Silent(command);
        silent.requests = -1;
        panel->AddFault(silent);
    }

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

    ASSERT_TRUE(Quiet());

    // Besides the three senders' frames, the only ones are the control
    // releases the driver sends by itself while it stands disconnected with
    // the panel talking to it (the resend thread may repeat one of those as
    // the last request); they go through the same lock and numbering.
    const std::vector<SentFrame> frames = Frames(Stream());
    size_t replenish = 0;
    size_t orphanChecks = 0;
    for (const SentFrame& frame : frames) {
        if (frame.command == 0x07) {
            ++replenish;
        } else if (frame.command == 0x69) {
            ++orphanChecks;
        } else {
            EXPECT_EQ(frame.command, 0x00);
            EXPECT_EQ(frame.bytes.size(), 14u) << "only the two-byte control release";
        }
    }
    EXPECT_GE(replenish, size_t{kFramesPerThread});
    EXPECT_GE(orphanChecks, size_t{kFramesPerThread});
    ASSERT_GE(frames.size(), size_t{2 * kFramesPerThread + kResends});
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_EQ(frames[i].sequence, drv::NextSequenceNumber(frames[i - 1].sequence)) << "frame " << i;
    EXPECT_EQ(m_detector->Link().SequenceNumber(), drv::NextSequenceNumber(frames.back().sequence));
    // The panel took every frame whole.
    ExpectPanelTook(frames.size());
}

} // namespace concurrenttest

} // namespace corvotest

} // namespace corvo
