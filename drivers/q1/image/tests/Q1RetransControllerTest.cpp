// CRetransController on a real image composer of one-pixel packets: the
// block plan over the received map (gap, block limit, share limit), the
// passes of 0x24 requests until the configured count is spent, the
// conditions without retransfer, and the resend after busy answers, which
// asks for the block the busy answer refers to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "drivers/q1/image/Q1FrameHeader.h"
#include "drivers/q1/image/Q1RetransController.h"
#include "drivers/q1/proto/Q1ControlRequests.h"
#include "framework/images/ImageComposer.h"
#include "platform/clock/TickClock.h"

namespace q1 {

namespace {

/// One 0x24 request as the panel reads its payload.
struct Replenish {
    // The fields stand in payload order, so a braced list such as {3, 1, 7, 10, 12} reads as the
    // eight bytes do: two single bytes, then three 16-bit words.
    uint8_t info0;
    uint8_t info1;
    uint16_t frameNo;
    uint16_t first;
    uint16_t last;
    bool operator==(const Replenish&) const = default;
};

// Records what the controller sends instead of sending it. The count and the mode are public so
// that a test can change them between two steps.
class RetransHostFake final : public IQ1RetransHost {
public:
    IImageComposer* RetransComposer() override { return &composer; }
    int32_t RetransferCount() override { return count; }
    int32_t RetransAcquisitionMode() override { return mode; }
    bool SendRetransRequest(CQ1Request& request) override
    {
        // The payload starts at byte 10 of the frame and its words are big-endian: packet 500
        // arrives as 0x01 0xF4, and 1 << 8 | 0xF4 gives 500 again.
        const uint8_t* p = request.Packet() + 10;
        EXPECT_EQ(request.Cmd(), kQ1CmdReplenish);
        EXPECT_EQ(request.PayloadLength(), 8);
        sent.push_back({p[0], p[1], static_cast<uint16_t>(p[2] << 8 | p[3]), static_cast<uint16_t>(p[4] << 8 | p[5]),
                        static_cast<uint16_t>(p[6] << 8 | p[7])});
        // Each request counts as gone out, so the tests here follow the passes of a working
        // command channel.
        return true;
    }
    CLog* RetransLog() override { return nullptr; }
    // Adds up the pauses asked for without sleeping, so that a test can check their sum.
    void RetransPause(uint32_t ms) override { paused += ms; }

    CImageComposer composer;
    int32_t count = 3;
    int32_t mode = 1;
    std::vector<Replenish> sent;
    uint32_t paused = 0;
};

// The controller keeps a reference to the host, so the host is declared first and destroyed last.
// The fake clock stands at 1000 until a test advances it, which makes the busy window exact.
class Q1RetransControllerTest : public ::testing::Test {
protected:
    void SetUp() override { platform::FakeClock::Enable(1000); }
    void TearDown() override { platform::FakeClock::Disable(); }

    /// A frame of `packets` one-pixel packets (frame 7, sub-frame 3, flag 1)
    /// with `lost` missing.
    void Frame(int32_t packets, const std::set<int32_t>& lost)
    {
        ASSERT_EQ(m_host.composer.Init(kDriveModePlain, packets, 1, packets, 1, 16), 0);
        Q1FrameHeader header{3, 1, 7, 0xAB22};
        uint8_t bytes[kComposerHeaderSize];
        header.Write(bytes);
        const uint16_t pixel = 1;
        for (int32_t i = 0; i < packets; ++i) {
            // A lost packet is one that is never added, so the composer's received map itself
            // shows the gap. The ASSERTs here leave only this helper, not the test that called it.
            if (lost.count(i) == 0) {
                ASSERT_EQ(m_host.composer.AddPacket(bytes, 0, static_cast<uint16_t>(i), &pixel, 1), 0);
            }
        }
    }

    RetransHostFake m_host;
    CRetransController m_controller{m_host};
};

// One row of the plan table; `blocks` holds the expected ranges in order, both ends included.
struct PlanCase {
    const char* name;
    int32_t packets;
    std::set<int32_t> lost;
    std::vector<std::pair<int32_t, int32_t>> blocks;
};

// Multiples of `step` from 0: Every(150, 20) loses 0, 150 and so on up to 2850.
std::set<int32_t> Every(int32_t step, int32_t count)
{
    std::set<int32_t> lost;
    for (int32_t i = 0; i < count; ++i) lost.insert(i * step);
    return lost;
}

// Both ends count: Span(0, 599) is 600 packets, Span(200, 798) is 599.
std::set<int32_t> Span(int32_t first, int32_t last)
{
    std::set<int32_t> run;
    for (int32_t i = first; i <= last; ++i) run.insert(i);
    return run;
}

// The plan expected when no two losses join, one block per lost packet: Singles(150, 19) ends with
// the block {2700, 2700}.
std::vector<std::pair<int32_t, int32_t>> Singles(int32_t step, int32_t count)
{
    std::vector<std::pair<int32_t, int32_t>> blocks;
    for (int32_t i = 0; i < count; ++i) blocks.emplace_back(i * step, i * step);
    return blocks;
}

class Q1RetransPlanTest : public Q1RetransControllerTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(Q1RetransPlanTest, PlansBlocksOfLostPackets)
{
    const PlanCase& c = GetParam();
    Frame(c.packets, c.lost);
    // Fatal on a wrong number, since comparing the ranges would then say little more.
    ASSERT_EQ(m_controller.PlanBlocks(), static_cast<int32_t>(c.blocks.size()));
    std::vector<std::pair<int32_t, int32_t>> planned;
    for (const RetransBlock& b : m_controller.Blocks()) {
        planned.emplace_back(b.first, b.last);
        EXPECT_EQ(b.frameNo, 7);
        EXPECT_EQ(b.frameInfo0, 3);
        EXPECT_EQ(b.frameInfo1, 1);
    }
    EXPECT_EQ(planned, c.blocks);
}

// The gap is the difference of two lost packet numbers: 130 - 10 = 120 splits, 100 - 10 = 90
// joins, and the packets between that did arrive are asked for too. Of 1000 packets, 600 lost ask
// for the whole frame and 599 do not. Steps of 150 never join, so 20 losses make 20 blocks, which
// become the one block 0 to 4095, while 19 stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Table, Q1RetransPlanTest,
    ::testing::Values(PlanCase{"GapOfAtLeast120Splits", 1000, {10, 11, 12, 500}, {{10, 12}, {500, 500}}},
                      PlanCase{"GapBelow120Joins", 1000, {10, 100}, {{10, 100}}},
                      PlanCase{"GapOfExactly120Splits", 1000, {10, 130}, {{10, 10}, {130, 130}}},
                      PlanCase{"SixtyPercentIsTheWholeFrame", 1000, Span(0, 599), {{0, 999}}},
                      PlanCase{"JustBelowSixtyPercentIsTheRun", 1000, Span(200, 798), {{200, 798}}},
                      PlanCase{"TwentyBlocksAreTheWholeFrame", 4096, Every(150, 20), {{0, 4095}}},
                      PlanCase{"NineteenBlocksStay", 4096, Every(150, 19), Singles(150, 19)},
                      PlanCase{"NothingLostNoBlock", 100, {}, {}},
                      PlanCase{"LastPacketLost", 100, {99}, {{99, 99}}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST_F(Q1RetransControllerTest, PlansNothingWithoutAFrame)
{
    // The composer has its geometry but has received no packet, so there is no current frame to
    // plan for; the state must stay idle, not become exhausted.
    ASSERT_EQ(m_host.composer.Init(kDriveModePlain, 10, 1, 10, 1, 16), 0);
    EXPECT_EQ(m_controller.PlanBlocks(), 0);
    EXPECT_EQ(m_controller.SendNext(), kRetransIdle);
    EXPECT_TRUE(m_host.sent.empty());
}

TEST_F(Q1RetransControllerTest, ThreePassesThenExhausted)
{
    Frame(1000, {10, 11, 12, 500});
    const Replenish first{3, 1, 7, 10, 12};
    const Replenish second{3, 1, 7, 500, 500};
    EXPECT_EQ(m_controller.SendNext(), kRetransRunning);
    EXPECT_EQ(m_host.paused, 1u);
    // The expected packet moves with each request, to the end of the block just asked for.
    EXPECT_EQ(m_controller.ExpectedPacket(), 12);
    EXPECT_EQ(m_controller.SendNext(), kRetransRunning);
    EXPECT_EQ(m_controller.ExpectedPacket(), 500);
    // The second and third passes plan again and ask for the same blocks.
    for (int pass = 2; pass <= 3; ++pass) {
        EXPECT_EQ(m_controller.SendNext(), kRetransRunning);
        // The cycle counts from 0: it reads 1 in the second pass and 2 in the third.
        EXPECT_EQ(m_controller.Cycle(), pass - 1);
        EXPECT_EQ(m_controller.SendNext(), kRetransRunning);
    }
    // Three passes of two blocks make six requests. The seventh call finds the count spent, and
    // the eighth shows that the state stays and nothing more is sent.
    EXPECT_EQ(m_controller.SendNext(), kRetransExhausted);
    EXPECT_EQ(m_controller.SendNext(), kRetransExhausted);
    EXPECT_EQ(m_host.sent, (std::vector<Replenish>{first, second, first, second, first, second}));
    // Idle again: the expected packet is the frame's last.
    m_controller.Reset();
    EXPECT_EQ(m_controller.State(), kRetransIdle);
    EXPECT_EQ(m_controller.ExpectedPacket(), 999);
}

TEST_F(Q1RetransControllerTest, APassPlansOnlyWhatIsStillMissing)
{
    Frame(1000, {10, 500});
    EXPECT_EQ(m_controller.SendNext(), kRetransRunning);
    EXPECT_EQ(m_controller.SendNext(), kRetransRunning);
    Q1FrameHeader header{3, 1, 7, 0xAB22};
    uint8_t bytes[kComposerHeaderSize];
    header.Write(bytes);
    const uint16_t pixel = 1;
    // Packet 10 arrives late, between the passes, under the same header, so it fills its gap in
    // frame 7.
    ASSERT_EQ(m_host.composer.AddPacket(bytes, 0, 10, &pixel, 1), 0);
    EXPECT_EQ(m_controller.SendNext(), kRetransRunning);
    ASSERT_EQ(m_host.sent.size(), 3u);
    // A plan kept from the first pass would ask for packet 10 again here.
    EXPECT_EQ(m_host.sent[2], (Replenish{3, 1, 7, 500, 500}));
}

TEST_F(Q1RetransControllerTest, NoRetransferWithoutCountOrInContinuousMode)
{
    Frame(100, {5});
    m_host.count = 0;
    EXPECT_EQ(m_controller.SendNext(), kRetransIdle);
    // The count is set back so that the mode alone is what stops the second attempt.
    m_host.count = 3;
    m_host.mode = 7;
    EXPECT_EQ(m_controller.SendNext(), kRetransIdle);
    EXPECT_TRUE(m_host.sent.empty());
}

TEST_F(Q1RetransControllerTest, BusyAnswersResendTheBlockTwiceThenOnlyWithin5Ms)
{
    // Packets 5 and 6 form a single block, so a resend can be compared with the first request as a
    // whole.
    Frame(100, {5, 6});
    ASSERT_EQ(m_controller.SendNext(), kRetransRunning);
    // With the clock standing still, one request and two retries make three.
    m_controller.RetryAfterBusy();
    m_controller.RetryAfterBusy();
    EXPECT_EQ(m_host.sent.size(), 3u);
    // A third within 5 ms of the send still goes; after them, none.
    platform::FakeClock::Advance(4);
    m_controller.RetryAfterBusy();
    EXPECT_EQ(m_host.sent.size(), 4u);
    // The tick is now 1005, 5 ms after the block's first request but only 1 ms after the last
    // retry: the window runs from the first request, and a retry does not extend it.
    platform::FakeClock::Advance(1);
    m_controller.RetryAfterBusy();
    EXPECT_EQ(m_host.sent.size(), 4u);
    for (const Replenish& r : m_host.sent) EXPECT_EQ(r, (Replenish{3, 1, 7, 5, 6}));
}

} // namespace

} // namespace q1
