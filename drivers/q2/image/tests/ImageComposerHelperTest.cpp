// CImageComposerHelper and CImageComposerL fed with frames cut as a panel
// cuts them, in both line orders.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "drivers/q2/image/ImageComposerHelper.h"
#include "drivers/q2/image/tests/ComposerFrames.h"

namespace q2 {

namespace {

// The kind of each full-size frame in these tests; previews use kQ2WordPreview1 and stored frames
// kQ2WordStoredImage.
constexpr uint16_t kMain = 0xAB22;

struct OrderCase {
    const char* name;
    ComposerGeometry geometry;
};

// GoogleTest finds this by name and prints a failing case as its name instead of as raw bytes.
void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

// Both geometries cover the same 128 pixels (16 x 8): here 16 packets of 8 pixels, below 32
// packets of 4. In the dual one a row takes 4 packets, so PacketsOf gives row codes 0 to 7.
const ComposerGeometry kPlain{0, 16, 8, 16, 8};
const ComposerGeometry kDual{1, 16, 8, 32, 4};

// Drives one helper through a frame's life: AdvanceFrame begins it, AddPacket fills it, FrameEnded
// judges it, TakeHead lends its pixels and PopFrame removes it. Init must run first, since
// SendFrame and ExpectHeadAndPop build the expected image from the geometry it stores.
class ComposerHelperTest : public ::testing::Test {
protected:
    void Init(const ComposerGeometry& g, int32_t divisor = 2)
    {
        m_geometry = g;
        ASSERT_EQ(m_helper.Init(g.driveMode, g.width, g.height, g.packetCount, g.pixelsPerPacket, 16, divisor), 0);
    }

    int32_t Add(uint16_t frame, const WirePacket& p, uint16_t kind = kMain)
    {
        // AddPacket takes its length in 16-bit pixels, not bytes, hence the division by 2.
        return m_helper.AddPacket({frame, kind}, p.rowCode, p.packetNo, p.bytes.data(),
                                  static_cast<int32_t>(p.bytes.size() / 2));
    }

    /// Begin, every packet but those in `skip`, and the end; whether the end
    /// found the frame complete.
    bool SendFrame(uint16_t frame, const std::vector<int>& skip = {})
    {
        m_helper.AdvanceFrame({frame, kMain});
        const std::vector<WirePacket> packets = PacketsOf(m_geometry, frame);
        for (size_t i = 0; i < packets.size(); ++i) {
            bool skipped = false;
            // An entry of skip is an index into PacketsOf, which equals the packet number because
            // packets are numbered from 0 in order.
            for (int s : skip) skipped = skipped || static_cast<int>(i) == s;
            if (!skipped) {
                EXPECT_EQ(Add(frame, packets[i]), 0) << "frame " << frame << " packet " << i;
            }
        }
        return m_helper.FrameEnded({frame, kMain}, Q2FrameTag{});
    }

    /// Takes the head frame, checks it and pops it.
    void ExpectHeadAndPop(uint16_t frame)
    {
        Q2HeadFrame head;
        // A failed assertion leaves only this helper, not the calling test, but it does so before
        // the unset head is read.
        ASSERT_TRUE(m_helper.TakeHead(head));
        EXPECT_EQ(head.key.frameNo, frame);
        EXPECT_EQ(head.missingPackets, 0);
        // Compared before the pop, while the pixels are still on loan; byteLength counts bytes, so
        // the range ends at half of it.
        EXPECT_EQ(std::vector<uint16_t>(head.pixels, head.pixels + head.byteLength / 2), ImageOf(m_geometry, frame));
        m_helper.PopFrame(head.key);
    }

    ComposerGeometry m_geometry;
    CImageComposerHelper m_helper;
};

// Runs each TEST_P below once per entry of kOrders, so a rule tested here must hold in both line
// orders.
class ComposerOrderTest : public ComposerHelperTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ComposerOrderTest, FramesComposeExactlyAndGoInOrder)
{
    Init(GetParam().geometry);
    EXPECT_TRUE(SendFrame(40));
    EXPECT_TRUE(SendFrame(41));
    // An ended frame keeps its slot until it is popped, so both still count.
    EXPECT_EQ(m_helper.MainInUse(), 2);
    ExpectHeadAndPop(40);
    // With 40 popped and 41 waiting, the three numbers are the last frame popped, the frame at the
    // head and the number after the newest frame. The middle one becomes -1 once nothing waits.
    EXPECT_EQ(m_helper.FrameNumbers(false), (std::array<int32_t, 3>{40, 41, 42}));
    ExpectHeadAndPop(41);
    EXPECT_EQ(m_helper.FrameNumbers(false)[1], -1);
    EXPECT_TRUE(m_helper.IsIdle());
    Q2HeadFrame none;
    EXPECT_FALSE(m_helper.TakeHead(none));
}

TEST_P(ComposerOrderTest, FirstFrameWithoutItsBeginIsComposedAll_the_same)
{
    Init(GetParam().geometry);
    // No AdvanceFrame comes first: on a helper that has delivered nothing yet, the first packet is
    // enough to open the frame. After a delivery the same packets are turned away, as
    // PacketsBeforeTheirBeginAreDroppedOnceTheComposerEmptied shows.
    for (const WirePacket& p : PacketsOf(m_geometry, 7)) EXPECT_EQ(Add(7, p), 0);
    EXPECT_TRUE(m_helper.FrameEnded({7, kMain}, Q2FrameTag{}));
    ExpectHeadAndPop(7);
}

TEST_P(ComposerOrderTest, PacketsInAnyOrderAndTwiceGiveTheSameFrame)
{
    Init(GetParam().geometry);
    m_helper.AdvanceFrame({3, kMain});
    std::vector<WirePacket> packets = PacketsOf(m_geometry, 3);
    for (auto it = packets.rbegin(); it != packets.rend(); ++it) EXPECT_EQ(Add(3, *it), 0);
    // A repeated packet is accepted with 0 and must neither spoil the pixels nor upset the count
    // of missing packets.
    EXPECT_EQ(Add(3, packets[1]), 0);
    EXPECT_TRUE(m_helper.FrameEnded({3, kMain}, Q2FrameTag{}));
    ExpectHeadAndPop(3);
}

TEST_P(ComposerOrderTest, CompleteFramesWaitInOrderInTheBacklogThenInTheSlots)
{
    Init(GetParam().geometry);
    // As many complete frames as the backlog and the slots can hold together.
    const int32_t kept = static_cast<int32_t>(CImageComposerHelper::kMostWaiting) + CImageComposerL::kSlots;
    for (uint16_t frame = 0; frame < kept; ++frame) {
        ASSERT_TRUE(SendFrame(frame));
        // Called after each frame, so frames move to the backlog until it is full; from then on
        // the call leaves them in their slots.
        m_helper.QueueCompleteFrames();
    }
    // The backlog is full; the frames behind it wait in the slots, and the
    // next frame finds none.
    EXPECT_EQ(m_helper.Waiting(), CImageComposerHelper::kMostWaiting);
    EXPECT_EQ(m_helper.MainInUse(), CImageComposerL::kSlots);
    m_helper.AdvanceFrame({static_cast<uint16_t>(kept), kMain});
    // The begin itself claims no slot, so the shortage shows only at the first packet, as code 28.
    EXPECT_EQ(Add(static_cast<uint16_t>(kept), PacketsOf(m_geometry, static_cast<uint16_t>(kept))[0]), 28);
    EXPECT_FALSE(m_helper.IsIdle());
    for (uint16_t frame = 0; frame < kept; ++frame) {
        Q2WaitingFrame waiting;
        // QueueCompleteFrames is not called again, so TakeWaiting must also bring out the frames
        // still in the slots, after those of the backlog and without a gap in the numbers.
        ASSERT_TRUE(m_helper.TakeWaiting(waiting));
        EXPECT_EQ(waiting.key.frameNo, frame);
        // For both geometries this is 128 pixels * 2 = 256 bytes.
        EXPECT_EQ(waiting.byteLength, m_geometry.packetCount * m_geometry.pixelsPerPacket * 2);
        EXPECT_EQ(std::vector<uint16_t>(waiting.pixels.get(), waiting.pixels.get() + waiting.byteLength / 2),
                  ImageOf(m_geometry, frame))
            << "frame " << frame;
        // Gives the pixel memory back for reuse; the last part of this test relies on it to
        // compose a frame in memory that held older pixels.
        m_helper.Recycle(std::move(waiting));
    }
    Q2WaitingFrame none;
    EXPECT_FALSE(m_helper.TakeWaiting(none));
    EXPECT_TRUE(m_helper.IsIdle());
    // A frame composed in memory given back reads 0 where no packet came.
    const uint16_t next = static_cast<uint16_t>(kept + 1);
    // Packet 1 is left out, so the frame ends incomplete. QueueCompleteFrames then passes it over,
    // and it can be had only through TakeHead, with one packet missing.
    EXPECT_FALSE(SendFrame(next, {1}));
    m_helper.QueueCompleteFrames();
    EXPECT_EQ(m_helper.Waiting(), 0u);
    Q2HeadFrame head;
    ASSERT_TRUE(m_helper.TakeHead(head));
    EXPECT_EQ(head.missingPackets, 1);
    // The same frame composed in fresh memory.
    CImageComposerHelper fresh;
    ASSERT_EQ(fresh.Init(m_geometry.driveMode, m_geometry.width, m_geometry.height, m_geometry.packetCount,
                         m_geometry.pixelsPerPacket, 16, 2),
              0);
    fresh.AdvanceFrame({next, kMain});
    for (const WirePacket& p : PacketsOf(m_geometry, next)) {
        if (p.packetNo != 1) {
            ASSERT_EQ(fresh.AddPacket({next, kMain}, p.rowCode, p.packetNo, p.bytes.data(),
                                      static_cast<int32_t>(p.bytes.size() / 2)),
                      0);
        }
    }
    EXPECT_FALSE(fresh.FrameEnded({next, kMain}, Q2FrameTag{}));
    Q2HeadFrame freshHead;
    ASSERT_TRUE(fresh.TakeHead(freshHead));
    // Copied out before EndLoan, after which the lent pointer should no longer be read.
    const std::vector<uint16_t> expected(freshHead.pixels, freshHead.pixels + freshHead.byteLength / 2);
    fresh.EndLoan(freshHead.key);
    // Proves that the gap shows in the pixels; otherwise the comparison below could pass without
    // testing anything.
    EXPECT_NE(expected, ImageOf(m_geometry, next));
    EXPECT_EQ(std::vector<uint16_t>(head.pixels, head.pixels + head.byteLength / 2), expected);
    m_helper.EndLoan(head.key);
    // Reset returns how many backlog frames it dropped. The incomplete frame was in a slot, so it
    // does not count.
    EXPECT_EQ(m_helper.Reset(), 0u);
}

TEST_F(ComposerHelperTest, TheFrameStillArrivingStaysAndAResetEmptiesTheBacklog)
{
    Init(kPlain);
    ASSERT_TRUE(SendFrame(1));
    // Frame 2 has every packet but its end has not come.
    m_helper.AdvanceFrame({2, kMain});
    for (const WirePacket& p : PacketsOf(kPlain, 2)) EXPECT_EQ(Add(2, p), 0);
    // Returns the number of frames moved: frame 1 goes, while frame 2 stays although it has all
    // its packets.
    EXPECT_EQ(m_helper.QueueCompleteFrames(), 1);
    EXPECT_EQ(m_helper.Waiting(), 1u);
    EXPECT_EQ(m_helper.MainInUse(), 1);
    EXPECT_TRUE(m_helper.FrameEnded({2, kMain}, Q2FrameTag{}));
    EXPECT_EQ(m_helper.QueueCompleteFrames(), 1);
    EXPECT_EQ(m_helper.Waiting(), 2u);
    // Both left the composer: stragglers are packets of delivered frames.
    EXPECT_EQ(Add(2, PacketsOf(kPlain, 2)[0]), CImageComposerHelper::kFrameDelivered);
    EXPECT_EQ(m_helper.Reset(), 2u);
    EXPECT_EQ(m_helper.Waiting(), 0u);
    EXPECT_TRUE(m_helper.IsIdle());
}

TEST_F(ComposerHelperTest, DroppingAGenerationTakesOnlyItsWaitingFramesAndTheOthersKeepTheirOrder)
{
    Init(kPlain);
    // Frames 1 and 3 end in generation 5, frames 2 and 4 in generation 6.
    for (uint16_t frame = 1; frame <= 4; ++frame) {
        m_helper.AdvanceFrame({frame, kMain});
        for (const WirePacket& p : PacketsOf(kPlain, frame)) EXPECT_EQ(Add(frame, p), 0);
        // The last argument is the generation stored with the frame: odd frames get 5, even ones
        // 6.
        ASSERT_TRUE(m_helper.FrameEnded({frame, kMain}, Q2FrameTag{}, frame % 2 == 1 ? 5u : 6u));
    }
    // Returns the dropped frame numbers, oldest first. The test never queues the frames itself, so
    // the drop has to find them without an earlier QueueCompleteFrames; the second call finds none
    // left.
    EXPECT_EQ(m_helper.DropWaitingOf(5), (std::vector<uint16_t>{1, 3}));
    EXPECT_EQ(m_helper.DropWaitingOf(5), std::vector<uint16_t>{});
    for (const uint16_t frame : {2, 4}) {
        Q2WaitingFrame waiting;
        ASSERT_TRUE(m_helper.TakeWaiting(waiting));
        EXPECT_EQ(waiting.key.frameNo, frame);
        EXPECT_EQ(waiting.generation, 6u);
        EXPECT_EQ(std::vector<uint16_t>(waiting.pixels.get(), waiting.pixels.get() + waiting.byteLength / 2),
                  ImageOf(kPlain, frame));
        m_helper.Recycle(std::move(waiting));
    }
    EXPECT_TRUE(m_helper.IsIdle());
}

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
const OrderCase kOrders[] = {{"SingleDrive", kPlain}, {"DualDrive", kDual}};
INSTANTIATE_TEST_SUITE_P(Orders, ComposerOrderTest, ::testing::ValuesIn(kOrders),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageComposerLTest, DualRowCodeOneLandsReversedInTheLastRow)
{
    CImageComposerL composer;
    // 3072 * 3072 / 512 = 18432 packets, 6 to a row.
    ASSERT_EQ(composer.Init(1, 3072, 3072, 18432, 512, 16), 0);
    std::vector<uint8_t> bytes(1024);
    // Each pixel holds its own index, low byte first, so a value read back tells which pixel of
    // the packet landed there.
    for (size_t i = 0; i < 512; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(i & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(i >> 8);
    }
    bool newFrame = false;
    // Row code 1 is odd, so it fills row 3072 - 1 - 0 = 3071, and packet 0 takes the last block,
    // columns 2560 to 3071. Reversed, pixel 0 lands in column 3071 and pixel 511 in column 2560;
    // column 2559 belongs to the next block and stays 0.
    ASSERT_EQ(composer.AddPacket({1, kMain}, 1, 0, bytes.data(), 512, newFrame), 0);
    EXPECT_TRUE(newFrame);
    Q2FrameKey key;
    const uint16_t* pixels = nullptr;
    int32_t length = 0;
    Q2FrameTag tag;
    // GetImage lends the frame although only one of its packets has arrived; EndLoan below ends
    // that loan.
    ASSERT_TRUE(composer.GetImage(key, pixels, length, tag));
    const size_t lastRow = size_t{3071} * 3072;
    EXPECT_EQ(pixels[lastRow + 2560], 511);
    EXPECT_EQ(pixels[lastRow + 3071], 0);
    EXPECT_EQ(pixels[lastRow + 2559], 0);
    composer.EndLoan();
}

TEST_F(ComposerHelperTest, AThirteenthFrameFindsNoSlot)
{
    Init(kPlain);
    const std::vector<WirePacket> packets = PacketsOf(kPlain, 0);
    for (uint16_t frame = 0; frame < 12; ++frame) {
        m_helper.AdvanceFrame({frame, kMain});
        // One packet is enough to claim a slot, so twelve unfinished frames use them all up. The
        // pixels are those of frame 0 throughout, which does not matter here.
        EXPECT_EQ(Add(frame, packets[0]), 0);
    }
    m_helper.AdvanceFrame({12, kMain});
    EXPECT_EQ(Add(12, packets[0]), 28);
    EXPECT_EQ(m_helper.MainInUse(), 12);
}

TEST_F(ComposerHelperTest, PacketsBeforeTheirBeginAreDroppedOnceTheComposerEmptied)
{
    Init(kDual);
    EXPECT_TRUE(SendFrame(5));
    ExpectHeadAndPop(5);
    const std::vector<WirePacket> early = PacketsOf(kDual, 6);
    // With the composer empty after a delivery, a packet without its begin cannot be told from a
    // straggler, so it gets kFrameDelivered and claims no slot.
    EXPECT_EQ(Add(6, early[0]), CImageComposerHelper::kFrameDelivered);
    EXPECT_EQ(m_helper.MainInUse(), 0);
    // Its begin sets the head: the frame is taken from then on.
    EXPECT_TRUE(SendFrame(6, {}));
    ExpectHeadAndPop(6);
    EXPECT_TRUE(SendFrame(7));
    ExpectHeadAndPop(7);
}

TEST_F(ComposerHelperTest, AFrameBegunBeforeThePreviousOneIsPoppedKeepsItsPackets)
{
    Init(kDual);
    EXPECT_TRUE(SendFrame(1));
    m_helper.AdvanceFrame({2, kMain});
    // The image machine pops frame 1 between frame 2's begin and its first
    // packet: the composer is empty when the packets come.
    ExpectHeadAndPop(1);
    // These are accepted because frame 2's begin was noted before the pop; without it they would
    // be answered with kFrameDelivered, as in the test above.
    for (const WirePacket& p : PacketsOf(kDual, 2)) EXPECT_EQ(Add(2, p), 0);
    EXPECT_TRUE(m_helper.FrameEnded({2, kMain}, Q2FrameTag{}));
    ExpectHeadAndPop(2);
    // Once popped, a straggler of frame 2 is a packet of a delivered frame.
    EXPECT_EQ(Add(2, PacketsOf(kDual, 2)[4]), CImageComposerHelper::kFrameDelivered);
    EXPECT_TRUE(m_helper.IsIdle());
}

TEST_F(ComposerHelperTest, ALatePacketCompletesTheHeadAndFramesGoInOrder)
{
    Init(kDual);
    // The end has been read, so TakeHead hands out frame 1 even though packet 3 is missing.
    EXPECT_FALSE(SendFrame(1, {3}));
    EXPECT_TRUE(SendFrame(2));
    Q2HeadFrame head;
    ASSERT_TRUE(m_helper.TakeHead(head));
    EXPECT_EQ(head.key.frameNo, 1);
    EXPECT_EQ(head.missingPackets, 1);
    // Ends the loan but leaves the frame in its slot, which lets the late packet still fill the
    // gap. PopFrame here would have removed the frame.
    m_helper.EndLoan(head.key);
    EXPECT_EQ(Add(1, PacketsOf(kDual, 1)[3]), 0);
    // Frame 2 was complete first, yet it waits behind frame 1.
    ExpectHeadAndPop(1);
    ExpectHeadAndPop(2);
}

TEST_F(ComposerHelperTest, AFrameEndInTheDeliveredWindowCountsAsCompleteAndTouchesNothing)
{
    Init(kPlain);
    EXPECT_TRUE(SendFrame(3));
    EXPECT_FALSE(SendFrame(4, {0}));
    ExpectHeadAndPop(3);
    EXPECT_EQ(m_helper.FrameNumbers(false), (std::array<int32_t, 3>{3, 4, 5}));
    // Frame 3 is gone, but its number lies just before the head, 4, so a repeated end is answered
    // as complete. Frame 4 keeps its slot and is still judged by its own missing packet.
    EXPECT_TRUE(m_helper.FrameEnded({3, kMain}, Q2FrameTag{}));
    EXPECT_EQ(m_helper.MainInUse(), 1);
    EXPECT_FALSE(m_helper.FrameEnded({4, kMain}, Q2FrameTag{}));
}

// The frame still arriving is not handed on before its end is read, even
// with every packet in: handed on earlier, its end would find no frame and be
// judged incomplete. Once its end is read, or another frame has begun, it is.
TEST_F(ComposerHelperTest, AWholeFrameWaitsForItsEndWhileItIsTheFrameArriving)
{
    Init(kPlain);
    m_helper.AdvanceFrame({5, kMain});
    for (const WirePacket& p : PacketsOf(m_geometry, 5)) ASSERT_EQ(Add(5, p), 0);
    Q2HeadFrame head;
    // Every packet is in, but neither the end nor another begin has come, so there is no head to
    // take yet.
    EXPECT_FALSE(m_helper.TakeHead(head));
    EXPECT_TRUE(m_helper.FrameEnded({5, kMain}, Q2FrameTag{}));
    ExpectHeadAndPop(5);

    m_helper.AdvanceFrame({6, kMain});
    for (const WirePacket& p : PacketsOf(m_geometry, 6)) ASSERT_EQ(Add(6, p), 0);
    EXPECT_FALSE(m_helper.TakeHead(head));
    m_helper.AdvanceFrame({7, kMain}); // 6's end was lost: the next frame began
    ExpectHeadAndPop(6);
}

TEST_F(ComposerHelperTest, AFrameEndOnAnEmptyStreamIsIncomplete)
{
    Init(kPlain);
    EXPECT_TRUE(SendFrame(3));
    ExpectHeadAndPop(3);
    // The head number is unset: the slot search decides, and finds none.
    EXPECT_FALSE(m_helper.FrameEnded({9, kMain}, Q2FrameTag{}));
    // Frame 3 was popped here too, but with no frame left at the head its repeated end now counts
    // as incomplete, unlike in the delivered-window test.
    EXPECT_FALSE(m_helper.FrameEnded({3, kMain}, Q2FrameTag{}));
}

TEST_F(ComposerHelperTest, TheFrameEndStoresItsTagOnTheFrame)
{
    Init(kPlain);
    m_helper.AdvanceFrame({8, kMain});
    for (const WirePacket& p : PacketsOf(kPlain, 8)) Add(8, p);
    // The tag comes with the end, not with the begin or the packets, and must be readable from the
    // head afterwards.
    EXPECT_TRUE(m_helper.FrameEnded({8, kMain}, Q2FrameTag{77, 300, 0xFF, 0}));
    Q2HeadFrame head;
    ASSERT_TRUE(m_helper.TakeHead(head));
    EXPECT_EQ(head.tag.imageId, 77u);
    EXPECT_EQ(head.tag.exposureLine, 300);
    m_helper.PopFrame(head.key);
}

TEST_F(ComposerHelperTest, FrameNumbersWrapAt65536)
{
    Init(kPlain);
    // 65535 is also the frame number of an empty slot; only the kind, 0xAB22 against 0, tells the
    // two apart.
    EXPECT_TRUE(SendFrame(65535));
    EXPECT_EQ(m_helper.FrameNumbers(false)[2], 0);
    EXPECT_TRUE(SendFrame(0));
    // 65535 leaves before 0, so the order follows arrival across the wrap and not the size of the
    // number.
    ExpectHeadAndPop(65535);
    ExpectHeadAndPop(0);
}

TEST_F(ComposerHelperTest, ExpectedImagesCountDownPerBeginAndNeverBelowZero)
{
    Init(kPlain);
    EXPECT_EQ(m_helper.AddExpectedImages(2), 2);
    // Expected images alone keep the helper busy, before any begin or packet.
    EXPECT_FALSE(m_helper.IsIdle());
    // The count goes from 2 to 1 here and to 0 at frame 11. Begins without packets hold no slot,
    // so the helper is idle again afterwards.
    m_helper.AdvanceFrame({10, kMain});
    m_helper.AdvanceFrame({11, kMain});
    // A repeated begin is not the expected frame.
    m_helper.AdvanceFrame({11, kMain});
    EXPECT_EQ(m_helper.ExpectedImages(), 0);
    EXPECT_TRUE(m_helper.IsIdle());
    // The count stops at 0 and keeps no debt: adding 1 next gives 1, not -4.
    EXPECT_EQ(m_helper.AddExpectedImages(-5), 0);
    EXPECT_EQ(m_helper.AddExpectedImages(1), 1);
    // Stored frames (0xABCD) are not counted.
    m_helper.AdvanceFrame({12, kQ2WordStoredImage});
    EXPECT_EQ(m_helper.ExpectedImages(), 1);
    m_helper.Reset();
    EXPECT_EQ(m_helper.ExpectedImages(), 0);
}

TEST_F(ComposerHelperTest, PreviewFramesGoFirst)
{
    Init(kPlain, 2);
    EXPECT_TRUE(SendFrame(1));
    // With the divisor 2, the preview has half of kPlain's width, height, packet count and packet
    // length: 8 packets of 4 pixels make 8 x 4.
    const ComposerGeometry preview{0, 8, 4, 8, 4};
    // Main frame 1 and this preview share their number; the kind in the key keeps them apart.
    m_helper.AdvanceFrame({1, kQ2WordPreview1});
    for (const WirePacket& p : PacketsOf(preview, 1)) EXPECT_EQ(Add(1, p, kQ2WordPreview1), 0);
    EXPECT_TRUE(m_helper.FrameEnded({1, kQ2WordPreview1}, Q2FrameTag{}));
    Q2HeadFrame head;
    // The preview is handed out first although the main frame was complete before it began.
    ASSERT_TRUE(m_helper.TakeHead(head));
    EXPECT_TRUE(head.preview);
    EXPECT_EQ(head.key.kind, kQ2WordPreview1);
    EXPECT_EQ(std::vector<uint16_t>(head.pixels, head.pixels + head.byteLength / 2), ImageOf(preview, 1));
    m_helper.PopFrame(head.key);
    ExpectHeadAndPop(1);
}

// --- Hostile packets -------------------------------------------------------

struct HostileCase {
    const char* name;
    ComposerGeometry geometry;
    uint16_t kind;
    uint16_t rowCode;
    uint16_t packetNo;
    int32_t byteDelta; ///< added to the packet's proper length
    // What AddPacket must return.
    int32_t code;
};

class HostilePacketTest : public ComposerHelperTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostilePacketTest, IsRefusedBeforeAnyWrite)
{
    const HostileCase& c = GetParam();
    Init(c.geometry);
    m_helper.AdvanceFrame({2, c.kind});
    // The buffer is as long as the length passed on: a short kPlain packet has 16 - 2 = 14 bytes,
    // so 7 pixels; a long kDual one has 8 + 2 = 10 bytes, so 5.
    std::vector<uint8_t> bytes(static_cast<size_t>(c.geometry.pixelsPerPacket * 2 + c.byteDelta), 0xEE);
    EXPECT_EQ(m_helper.AddPacket({2, c.kind}, c.rowCode, c.packetNo, bytes.data(),
                                 static_cast<int32_t>(bytes.size() / 2)),
              c.code);
    // No slot was claimed and no flag set: the frame is not there at all.
    EXPECT_EQ(m_helper.MainInUse(), 0);
    EXPECT_FALSE(m_helper.FrameEnded({2, c.kind}, Q2FrameTag{}));
    Q2HeadFrame head;
    EXPECT_FALSE(m_helper.TakeHead(head));
}

// Each case spoils one value of an otherwise proper packet. Code 25 answers a position outside the
// frame: kPlain's packets end at 15, so 16 is the first beyond. In the dual order, odd row code 17
// would mean row 8 - 1 - 8 = -1, and even row code 16 row 16 / 2 = 8, one past the last. Code 16
// answers a wrong length or a kind that is not taken.
const HostileCase kHostile[] = {
    {"PacketNumberAtTheCount", kPlain, kMain, 0, 16, 0, 25},
    {"PacketNumberFarOut", kPlain, kMain, 0, 0xFFFF, 0, 25},
    {"DualOddRowCodePastTwiceTheHeight", kDual, kMain, 17, 0, 0, 25},
    {"DualOddRowCodeAtMaximum", kDual, kMain, 0xFFFF, 0, 0, 25},
    {"DualEvenRowCodePastTheRows", kDual, kMain, 16, 0, 0, 25},
    {"ShortPacket", kPlain, kMain, 0, 0, -2, 16},
    {"LongPacket", kDual, kMain, 0, 0, 2, 16},
    {"Preview2Packet", kPlain, 0xAB12, 0, 0, 0, 16},
};
INSTANTIATE_TEST_SUITE_P(Cases, HostilePacketTest, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComposerHelperTest, RefusedPacketsAreCounted)
{
    Init(kDual);
    std::vector<uint8_t> bytes(8, 1);
    // Both packets have the proper 4 pixels, so only their position is wrong: row code 40 would
    // mean row 20 of 8, and packet 900 is past the 32 of kDual.
    m_helper.AddPacket({1, kMain}, 40, 0, bytes.data(), 4);
    m_helper.AddPacket({1, kMain}, 0, 900, bytes.data(), 4);
    EXPECT_EQ(m_helper.RefusedPackets(), 2u);
}

TEST(ImageComposerLTest, UninitialisedComposerRefusesWith6)
{
    CImageComposerL composer;
    std::vector<uint8_t> bytes(8, 1);
    // Starts as true so that the check below proves AddPacket clears it even when it refuses.
    bool newFrame = true;
    EXPECT_EQ(composer.AddPacket({1, kMain}, 0, 0, bytes.data(), 4, newFrame), 6);
    EXPECT_FALSE(newFrame);
    EXPECT_EQ(composer.Init(1, 16, 8, 32, 32, 16), 16); // a packet wider than a row
    // The failed Init leaves the composer uninitialised, so packets still get 6.
    EXPECT_EQ(composer.AddPacket({1, kMain}, 0, 0, bytes.data(), 4, newFrame), 6);
}

// --- A lent frame survives a reset and a new geometry ------------------------

TEST_F(ComposerHelperTest, ALentFrameIsNeitherFreedNorOverwrittenByResetOrInit)
{
    Init(kPlain);
    EXPECT_TRUE(SendFrame(1));
    Q2HeadFrame head;
    ASSERT_TRUE(m_helper.TakeHead(head));
    const std::vector<uint16_t> expected = ImageOf(kPlain, 1);

    // The loan from TakeHead is still open here; frame 9 must therefore be composed in other
    // memory than the lent pixels.
    m_helper.Reset();
    EXPECT_TRUE(SendFrame(9));
    EXPECT_EQ(std::vector<uint16_t>(head.pixels, head.pixels + head.byteLength / 2), expected);

    // A reconnect sets the geometry again while the frame is still out.
    Init(kPlain);
    EXPECT_TRUE(SendFrame(20));
    EXPECT_EQ(std::vector<uint16_t>(head.pixels, head.pixels + head.byteLength / 2), expected);

    // The pop finds another frame at the head and leaves it.
    m_helper.PopFrame(head.key);
    ExpectHeadAndPop(20);
}

} // namespace

} // namespace q2
