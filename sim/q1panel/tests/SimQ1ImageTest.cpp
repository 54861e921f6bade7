// The simulated Q1 panel's images (product 12, 1024 x 1024, 4096 packets of
// 256 pixels): the answers and frames of each acquisition command, the
// packets' layout and pixels, the continuous stream until 0x04, an exposure
// the panel starts, a failed exposure, the packet faults of the image plan
// (dropped once, always, at random; duplicates, pairs swapped, a frame
// number switch, an extra frame, 0xABCD and bad packets, a link lost in a
// frame, packets cut short at random), the retransfer request and its busy answers, and whole frames on
// the frame-grabber path.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/q1panel/SimQ1ConfigBlock.h"
#include "sim/q1panel/SimQ1Images.h"
#include "sim/q1panel/tests/SimQ1Fixture.h"

namespace simq1 {

namespace {

// 1024 x 1024 pixels / 256 per packet = 4096.
constexpr int32_t kPacketCount = 4096;
// 256 pixels of two bytes, with 10 bytes in front of them and 2 behind.
constexpr size_t kPacketBytes = 512 + 12;

/// One image packet as the driver side got it.
struct GotPacket {
    uint16_t prefix;
    uint8_t subFrame;
    uint16_t frame;
    uint16_t packet;
};

class SimQ1ImageTest : public SimQ1Fixture {
protected:
    void SetUp() override
    {
        SimQ1Fixture::SetUp();
        // The sink cuts the image stream by these sizes, so they are set before any image is asked
        // for. Together they must equal kPacketBytes.
        sink.imageOverhead = 12;
        sink.bytesPerPacket = 512;
        ASSERT_TRUE(SimQ1GeometryOf(12, m_geometry));
        // The handshake uses number 0, which is why m_seq starts at 1. Its answer is cleared below
        // so that each test counts from an empty sink.
        ASSERT_TRUE(Send(Request(0, 0x00)));
        ASSERT_TRUE(Settle());
        sink.Clear();
    }

    /// Sends request `command` (numbered next) and lets `ms` ticks pass.
    void Run(uint8_t command, const Bytes& payload = {}, uint32_t ms = 200)
    {
        // A failed ASSERT in here leaves only Run, not the test that called it, so the caller goes
        // on with whatever has arrived. The number is used up by each call, whatever the panel
        // answers.
        ASSERT_TRUE(Send(Request(m_seq++, command, payload)));
        ASSERT_TRUE(Settle());
        ASSERT_TRUE(Advance(ms));
    }

    // Answers and image packets share the sink's list and are told apart by their first two bytes.
    // The image prefixes used here, such as 0xAB22, arrive low byte first as 22 AB and so cannot
    // pass for 55 AB.
    std::vector<Bytes> Answers()
    {
        std::vector<Bytes> answers;
        for (const Bytes& f : sink.Frames())
            if (f[0] == 0x55 && f[1] == 0xAB) answers.push_back(f);
        return answers;
    }

    std::vector<GotPacket> Packets()
    {
        std::vector<GotPacket> packets;
        for (const Bytes& f : sink.Frames()) {
            if (f[0] == 0x55 && f[1] == 0xAB) continue;
            // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns
            // a value.
            EXPECT_EQ(f.size(), kPacketBytes);
            // Image packets carry their fields low byte first, while the command frames carry
            // length and data words high byte first.
            packets.push_back({static_cast<uint16_t>(f[0] | f[1] << 8), f[2], static_cast<uint16_t>(f[4] | f[5] << 8),
                               static_cast<uint16_t>(f[6] | f[7] << 8)});
        }
        return packets;
    }

    /// The frames (by number) and how many packets of each came.
    std::map<uint16_t, int32_t> PacketsPerFrame()
    {
        std::map<uint16_t, int32_t> frames;
        for (const GotPacket& p : Packets()) ++frames[p.frame];
        return frames;
    }

    // Starts from all 4096 numbers and strikes out those that came, so duplicates do no harm and a
    // resent packet closes its gap. A frame that never came gives the full set.
    std::set<int32_t> MissingOf(uint16_t frame)
    {
        std::set<int32_t> missing;
        for (int32_t i = 0; i < kPacketCount; ++i) missing.insert(i);
        for (const GotPacket& p : Packets())
            if (p.frame == frame) missing.erase(p.packet);
        return missing;
    }

    // The fields are high byte first and `last` belongs to the range: Replenish(1, 500, 501) gives
    // 00 01 00 01 01 F4 01 F5.
    static Bytes Replenish(uint16_t frame, uint16_t first, uint16_t last)
    {
        return {0, 1, static_cast<uint8_t>(frame >> 8), static_cast<uint8_t>(frame), static_cast<uint8_t>(first >> 8),
                static_cast<uint8_t>(first), static_cast<uint8_t>(last >> 8), static_cast<uint8_t>(last)};
    }

    static std::vector<uint16_t> Words(const std::vector<Bytes>& answers)
    {
        std::vector<uint16_t> words;
        for (const Bytes& a : answers) {
            // A length of 5 covers number, byte 8, acknowledgement, command and byte 11, so only
            // what exceeds it is data. Length 7 gives the word in bytes 12-13; length 5 gives 0,
            // which keeps one entry per answer.
            const int32_t dataBytes = (a[5] << 8 | a[6]) - 5;
            words.push_back(dataBytes >= 2 ? static_cast<uint16_t>(a[12] << 8 | a[13]) : 0);
        }
        return words;
    }

    SimQ1Geometry m_geometry;
    uint8_t m_seq = 1;
};

struct AcquireCase {
    const char* name;
    uint8_t command;
    Bytes payload;
    uint8_t trigger;
    std::vector<uint16_t> words;   // the data words of the answers, in order
    std::vector<uint16_t> prefixes; // one per frame, in order
};

class SimQ1AcquireTest : public SimQ1ImageTest, public ::testing::WithParamInterface<AcquireCase> {};

TEST_P(SimQ1AcquireTest, AnswersThenSendsItsFrames)
{
    const AcquireCase& c = GetParam();
    // Written before the command because the trigger mode decides what 0x05 does: in mode 2 it
    // gives two answers and no image, in mode 1 a third answer and a frame.
    ASSERT_TRUE(panel->SetBlockBytes(SimQ1Block::User, kOffTriggerMode, {c.trigger}));
    Run(c.command, c.payload);
    const std::vector<Bytes> answers = Answers();
    for (const Bytes& a : answers) {
        EXPECT_EQ(a[9], 0x80);
        EXPECT_EQ(a[10], c.command);
    }
    EXPECT_EQ(Words(answers), c.words);
    const std::vector<GotPacket> packets = Packets();
    // Stops the test before the loop indexes past the end. Packet i of frame f is at f * 4096 + i,
    // so packet 5 of the second frame is entry 4101.
    ASSERT_EQ(packets.size(), c.prefixes.size() * kPacketCount);
    for (size_t f = 0; f < c.prefixes.size(); ++f) {
        for (int32_t i = 0; i < kPacketCount; ++i) {
            const GotPacket& p = packets[f * kPacketCount + static_cast<size_t>(i)];
            ASSERT_EQ(p.prefix, c.prefixes[f]);
            ASSERT_EQ(p.frame, f + 1);
            ASSERT_EQ(p.packet, i);
            // The sub-frame byte tells the two frames of a double acquisition apart as 0 and 1; a
            // single frame has 0.
            ASSERT_EQ(p.subFrame, c.prefixes.size() == 2 ? f : 0);
        }
    }
    EXPECT_TRUE(panel->Violations().empty());
}

// The data word of the answer that goes with an image. In the table it stands in the rows that
// expect frames, and once only for the two frames of Acq2.
constexpr uint16_t kDelay = 100;

INSTANTIATE_TEST_SUITE_P(
    Table, SimQ1AcquireTest,
    ::testing::Values(AcquireCase{"Single", 0x02, {}, 2, {kDelay}, {0xAB22}},
                      AcquireCase{"PrepAcquire", 0x06, {0x01, 0xF4}, 2, {0xA500, 0x5A00, kDelay}, {0xAB22}},
                      AcquireCase{"Acq2", 0x26, {0x01, 0xF4}, 3, {0xA500, kDelay}, {0xAB21, 0xAB22}},
                      AcquireCase{"ClearOnly", 0x05, {}, 2, {0xA500, 0x5A00}, {}},
                      AcquireCase{"InnerTrigger", 0x05, {}, 1, {0xA500, 0x5A00, kDelay}, {0xAB22}},
                      AcquireCase{"StopInner", 0x12, {}, 1, {0}, {}},
                      AcquireCase{"ImageDone", 0x11, {}, 2, {0}, {}}),
    [](const ::testing::TestParamInfo<AcquireCase>& info) { return std::string(info.param.name); });

TEST_F(SimQ1ImageTest, PacketsCarryTheLayoutAndThePixels)
{
    Run(0x02);
    const std::vector<Bytes> frames = sink.Frames();
    ASSERT_EQ(frames.size(), 1u + kPacketCount);
    // The first two packets, the one that ends row 511 and the last. Pixel 255 of packet 2047 is
    // number 524287, so column 1023 of row 511. The answer to 0x02 is entry 0, hence the 1 +
    // below.
    for (int32_t packet : {0, 1, 2047, 4095}) {
        const Bytes& f = frames[1 + static_cast<size_t>(packet)];
        EXPECT_EQ(f[3], 0);
        EXPECT_EQ(f[8] | f[9] << 8, 0); // plain line order
        EXPECT_EQ(f[kPacketBytes - 2], 0);
        EXPECT_EQ(f[kPacketBytes - 1], 0);
        for (int32_t i = 0; i < 256; ++i) {
            const int32_t at = packet * 256 + i;
            ASSERT_EQ(f[10 + 2 * i] | f[11 + 2 * i] << 8, SimQ1ExpectedPixel(at % 1024, at / 1024, 1)) << packet;
        }
    }
}

TEST_F(SimQ1ImageTest, ContinuousFramesComeEveryIntervalUntilStopped)
{
    SimQ1ImagePlan plan;
    plan.sequenceIntervalMs = 100;
    panel->SetImagePlan(plan);
    // The first frame comes within 20 ticks, without waiting for an interval; the two steps of 100
    // add one each.
    Run(0x03, {}, 20);
    EXPECT_EQ(PacketsPerFrame().size(), 1u);
    ASSERT_TRUE(Advance(100));
    ASSERT_TRUE(Advance(100));
    EXPECT_EQ(PacketsPerFrame().size(), 3u);
    // 500 ticks would be time for five more frames. The panel's own count below shows that none
    // was even sent.
    Run(0x04, {}, 500);
    EXPECT_EQ(PacketsPerFrame().size(), 3u);
    EXPECT_EQ(panel->ImageCounts().frames, 3);
}

TEST_F(SimQ1ImageTest, ExposureOnDemandNoticesAnswersAndSends)
{
    panel->Expose();
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(Advance(100));
    const std::vector<Bytes> answers = Answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0][10], 0xFE);
    EXPECT_EQ(answers[1][10], 0x02);
    EXPECT_EQ(Words(answers), (std::vector<uint16_t>{0xA500, kDelay}));
    EXPECT_EQ(PacketsPerFrame(), (std::map<uint16_t, int32_t>{{1, kPacketCount}}));
}

TEST_F(SimQ1ImageTest, FailedExposureAnswersWithoutImage)
{
    SimQ1ImagePlan plan;
    plan.delayAnswerAck = 0x87;
    panel->SetImagePlan(plan);
    Run(0x06, {0, 0});
    const std::vector<Bytes> answers = Answers();
    ASSERT_EQ(answers.size(), 3u);
    // The plan changes only the answer that would announce the image: the two before it come as
    // usual, then 0x87 and no packet.
    EXPECT_EQ(answers[2][9], 0x87);
    EXPECT_TRUE(Packets().empty());
}

struct PacketFaultCase {
    const char* name;
    SimQ1ImagePlan plan;
    std::map<uint16_t, int32_t> perFrame; // packets per frame number (prefix 0xABCD counted apart)
    int32_t abcd;
};

// Builds a changed plan inside an expression, as the table needs. It takes a plain function
// pointer, so the lambdas passed to it cannot capture.
SimQ1ImagePlan Plan(void (*edit)(SimQ1ImagePlan&))
{
    SimQ1ImagePlan plan;
    edit(plan);
    return plan;
}

class SimQ1PacketFaultTest : public SimQ1ImageTest, public ::testing::WithParamInterface<PacketFaultCase> {};

TEST_P(SimQ1PacketFaultTest, ThePlanShapesTheFrame)
{
    const PacketFaultCase& c = GetParam();
    panel->SetImagePlan(c.plan);
    Run(0x02);
    std::map<uint16_t, int32_t> perFrame;
    int32_t abcd = 0;
    for (const GotPacket& p : Packets()) {
        if (p.prefix == 0xABCD)
            ++abcd;
        else
            ++perFrame[p.frame];
    }
    EXPECT_EQ(perFrame, c.perFrame);
    EXPECT_EQ(abcd, c.abcd);
}

// Each count follows from 4096: two dropped leave 4094, one duplicate makes 4097, a switch at 4000
// leaves 0-3999 in frame 1 and 96 packets in frame 2, and a link lost at 100 lets 0-99 through.
INSTANTIATE_TEST_SUITE_P(
    Table, SimQ1PacketFaultTest,
    ::testing::Values(
        PacketFaultCase{"DropFirst", Plan([](SimQ1ImagePlan& p) { p.dropFirst = {0, 4095}; }), {{1, 4094}}, 0},
        PacketFaultCase{"Duplicate", Plan([](SimQ1ImagePlan& p) { p.duplicate = {7}; }), {{1, 4097}}, 0},
        PacketFaultCase{"FrameSwitch", Plan([](SimQ1ImagePlan& p) { p.switchFrameAt = 4000; }), {{1, 4000}, {2, 96}}, 0},
        PacketFaultCase{"ExtraFrame", Plan([](SimQ1ImagePlan& p) { p.extraFrame = true; }), {{1, 4096}, {2, 4096}}, 0},
        PacketFaultCase{"Abcd", Plan([](SimQ1ImagePlan& p) { p.abcdPackets = 3; }), {{1, 4096}}, 3},
        PacketFaultCase{"BadPacket", Plan([](SimQ1ImagePlan& p) { p.badPackets = true; }), {{1, 4097}}, 0},
        PacketFaultCase{"LinkLost", Plan([](SimQ1ImagePlan& p) { p.loseLinkAt = 100; }), {{1, 100}}, 0}),
    [](const ::testing::TestParamInfo<PacketFaultCase>& info) { return std::string(info.param.name); });

TEST_F(SimQ1ImageTest, PairsSwappedArriveOutOfOrder)
{
    SimQ1ImagePlan plan;
    plan.reorder = true;
    panel->SetImagePlan(plan);
    Run(0x02);
    const std::vector<GotPacket> packets = Packets();
    ASSERT_EQ(packets.size(), static_cast<size_t>(kPacketCount));
    EXPECT_EQ(packets[0].packet, 1);
    EXPECT_EQ(packets[1].packet, 0);
    // 4096 is even, so the last pair, 4094 and 4095, is swapped too.
    EXPECT_EQ(packets[4095].packet, 4094);
}

TEST_F(SimQ1ImageTest, RetransferRequestResendsTheRangeOfAKeptFrame)
{
    SimQ1ImagePlan plan;
    plan.dropFirst = {10, 11, 500};
    plan.dropAlways = {501};
    panel->SetImagePlan(plan);
    Run(0x02);
    EXPECT_EQ(MissingOf(1), (std::set<int32_t>{10, 11, 500, 501}));
    Run(0x24, Replenish(1, 10, 11));
    Run(0x24, Replenish(1, 500, 501));
    EXPECT_EQ(MissingOf(1), (std::set<int32_t>{501}));
    const SimQ1ImageCounts counts = panel->ImageCounts();
    EXPECT_EQ(counts.retransferRequests, 2);
    // Counts 501 as well, though the plan drops it again on its way: 10, 11, 500 and 501 make 4.
    EXPECT_EQ(counts.packetsResent, 4);
    EXPECT_TRUE(panel->Violations().empty());
    // A frame the panel never sent is a broken rule.
    Run(0x24, Replenish(9, 0, 0));
    EXPECT_EQ(panel->Violations().size(), 1u);
}

TEST_F(SimQ1ImageTest, RandomLossIsTheSameForTheSameSeedAndHitsResends)
{
    SimQ1ImagePlan plan;
    plan.lossRate = 0.05;
    plan.seed = 42;
    panel->SetImagePlan(plan);
    Run(0x02);
    const std::set<int32_t> first = MissingOf(1);
    // 5% of 4096 is about 205; the bounds are wide enough to hold for another seed.
    EXPECT_GT(first.size(), 100u);
    EXPECT_LT(first.size(), 320u);
    Run(0x24, Replenish(1, 0, 4095));
    // A packet is still missing only if it was lost twice, about 0.05 x 0.05 x 4096 = 10 of them.
    // That some remain shows that the loss hits resends too.
    EXPECT_LT(MissingOf(1).size(), first.size());
    EXPECT_FALSE(MissingOf(1).empty());
    // The same seed loses the same packets of a new frame.
    panel->SetImagePlan(plan);
    sink.Clear();
    Run(0x02);
    EXPECT_EQ(MissingOf(2), first);
}

TEST_F(SimQ1ImageTest, TruncatedPacketsGoCutShortAtRandomByTheSeed)
{
    SimQ1ImagePlan plan;
    plan.truncateRate = 0.01;
    plan.seed = 5;
    panel->SetImagePlan(plan);
    Run(0x02);
    const SimQ1ImageCounts counts = panel->ImageCounts();
    // 1% of 4096 is about 41.
    EXPECT_GT(counts.packetsTruncated, 10);
    EXPECT_LT(counts.packetsTruncated, 100);
    EXPECT_EQ(counts.packetsDropped, 0);
    // A driver that cuts packets by their size gets out of step behind a
    // cut one and misses packets.
    const std::set<int32_t> first = MissingOf(1);
    EXPECT_FALSE(first.empty());
    // The same seed cuts the same packets of a new frame.
    panel->SetImagePlan(plan);
    sink.Clear();
    Run(0x02);
    // The counts run on when a plan is set again, so the second frame doubles them.
    EXPECT_EQ(panel->ImageCounts().packetsTruncated, 2 * counts.packetsTruncated);
    EXPECT_EQ(MissingOf(2), first);
}

TEST_F(SimQ1ImageTest, BusyAnswersToARetransferRequestResendNothing)
{
    SimQ1ImagePlan plan;
    plan.dropFirst = {3};
    panel->SetImagePlan(plan);
    Run(0x02);
    panel->AddFault(BusyAnswer(0x24, 0x40));
    Run(0x24, Replenish(1, 3, 3));
    EXPECT_EQ(Answers().back()[9], 0x86);
    // dropFirst loses a packet once only, so a resend would have brought packet 3. That it is
    // still missing shows that none was made.
    EXPECT_EQ(MissingOf(1), (std::set<int32_t>{3}));
}

TEST_F(SimQ1ImageTest, FrameGrabberModeSendsWholeFrames)
{
    SimQ1ImagePlan plan;
    plan.frameGrabber = true;
    panel->SetImagePlan(plan);
    Run(0x02);
    EXPECT_TRUE(Packets().empty());
    // grabberFrames is read directly from the sink, so the test takes the lock itself. A call that
    // locks the same mutex must stay outside this scope.
    std::lock_guard<std::mutex> lock(sink.mutex);
    ASSERT_EQ(sink.grabberFrames.size(), 1u);
    EXPECT_EQ(sink.grabberFrames[0], SimQ1FramePixels(m_geometry, 1));
}

} // namespace

} // namespace simq1
