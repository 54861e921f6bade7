// The image path on frames the simulated panel sends: previews to the client,
// complete frames into the frame slots with the mode's message, pre-expose
// frames to the client with their tags, incomplete frames acknowledged for
// retransfer, and the acknowledgement of every control frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/tests/CorvoImageFixture.h"

namespace corvo {
namespace corvotest {
namespace {

// Sends frames from the simulated panel and checks where the driver takes each: to the client as
// an event, into a frame slot with a posted message, or nowhere. A test sets the mode or flag it
// needs first, because these decide the frame's path, then sends a begin, packets and an end. It
// then reads the results back from the client's events, the posted ids, the acknowledgements and
// the slots. Taking a frame empties its slot, so a test can take it only once and can use a failed
// take as proof that nothing was stored.
class CorvoImagePathTest : public CorvoImageTest {
protected:
    // Asks the driver's own mode test after the writes, so a change in the attributes that make up
    // this mode shows here and not later as a frame in an unexpected slot.
    void Acq2(int32_t subFlow)
    {
        m_detector->WriteAttrInt(ids::Attr_UROM_PrepCapMode, 1);
        m_detector->WriteAttrInt(ids::Attr_UROM_TriggerMode, 3);
        m_detector->WriteAttrInt(ids::Attr_UROM_HWOffsetType, 0);
        m_detector->WriteAttrInt(ids::Cfg_Acq2SubFlow, subFlow);
        ASSERT_TRUE(m_detector->IsAcq2WithoutHwOffset());
    }
    // Trigger mode 5 with hardware offset type 0 is what the driver takes as dark-first. The slot
    // of a dark frame then depends on its distance from the first frame's number.
    void DarkFirst()
    {
        m_detector->WriteAttrInt(ids::Attr_UROM_TriggerMode, 5);
        m_detector->WriteAttrInt(ids::Attr_UROM_HWOffsetType, 0);
        ASSERT_TRUE(m_detector->IsDarkFirstMode());
    }
};

TEST_F(CorvoImagePathTest, EndOfKind66OnlyIsAcknowledged)
{
    m_connection->ClearSent();
    SendControl(2, 0x66, 9);
    const std::vector<Bytes> acks = Acks();
    ASSERT_EQ(acks.size(), 1u);
    // The acknowledgement is the control frame itself with byte 23 set to 1 and byte 24 at 0.
    // Comparing whole arrays also holds the remaining bytes to those of the frame sent.
    Bytes expected = CorvoImageTest::Control(2, 0x66, 9);
    expected[23] = 1;
    expected[24] = 0;
    EXPECT_EQ(acks[0], expected);
    EXPECT_TRUE(PostedIds().empty());
    EXPECT_EQ(m_client.CountOf(ids::Evt_Image) + m_client.CountOf(ids::Evt_PreviewImage), 0u);
}

TEST_F(CorvoImagePathTest, CompletePreviewReachesTheClientPixelExact)
{
    SendFrame(0x11, 4);
    ASSERT_TRUE(m_client.WaitFor(ids::Evt_PreviewImage));
    const RecordedEvent preview = m_client.EventsOf(ids::Evt_PreviewImage).front();
    const Geometry g = PreviewGeometry();
    EXPECT_EQ(preview.width, g.width);
    EXPECT_EQ(preview.height, g.height);
    EXPECT_EQ(preview.pixels, Expected(g, 4));
    const std::vector<Bytes> acks = Acks();
    // One acknowledgement answers the begin and one the end, so index 1 is the end's. Its byte 24
    // is 0 when nothing is to be sent again.
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[1][24], 0);
}

TEST_F(CorvoImagePathTest, PreviewMissingAPacketIsAbandonedNotReasked)
{
    m_connection->ClearSent();
    SendFrame(0x11, 5, {3});
    EXPECT_EQ(m_client.CountOf(ids::Evt_PreviewImage), 0u);
    const std::vector<Bytes> acks = Acks();
    ASSERT_EQ(acks.size(), 2u);
    // Byte 24 stays 0 although packet 3 is missing: a preview is given up, while a normal frame
    // with a gap sets this byte to 1.
    EXPECT_EQ(acks[1][24], 0);
    for (uint32_t id : PostedIds()) EXPECT_NE(id, corvomsg::kMsgFrameComplete);
}

TEST_F(CorvoImagePathTest, Acq2FramesGoIntoTheirSlotsWithTheirMessages)
{
    Acq2(0);
    SendFrame(0x21, 100);
    SendFrame(0x22, 101);
    const std::vector<uint32_t> posted = PostedIds();
    std::vector<uint32_t> slotMessages;
    // Other messages may be posted around these two, so only the slot messages are kept, in their
    // order: slot 0's first, then slot 1's.
    for (uint32_t id : posted)
        if (id == corvomsg::kMsgImageComplete || id == corvomsg::kMsgImageCompleteCycleGoesOn) slotMessages.push_back(id);
    EXPECT_EQ(slotMessages,
              (std::vector<uint32_t>{corvomsg::kMsgImageComplete, corvomsg::kMsgImageCompleteCycleGoesOn}));
    const std::vector<uint16_t> first = Expected(FullGeometry(), 100);
    const std::vector<uint16_t> second = Expected(FullGeometry(), 101);
    FrameSlot slot;
    ASSERT_TRUE(m_detector->Slots().Take(0, slot));
    EXPECT_EQ(slot.frameNumber, 100u);
    EXPECT_EQ(slot.firstWord, 0xAB21u);
    // Length counts bytes and a pixel has two, hence the factor. The assertion must come before
    // memcmp, which reads that many bytes from both sides.
    ASSERT_EQ(slot.pixels.Length(), first.size() * 2);
    EXPECT_EQ(std::memcmp(slot.pixels.Data(), first.data(), slot.pixels.Length()), 0);
    ASSERT_TRUE(m_detector->Slots().Take(1, slot));
    EXPECT_EQ(slot.frameNumber, 101u);
    EXPECT_EQ(std::memcmp(slot.pixels.Data(), second.data(), slot.pixels.Length()), 0);
    EXPECT_FALSE(m_detector->Slots().Take(1, slot)) << "a frame is handed out once";
}

TEST_F(CorvoImagePathTest, CompletePreExposeFrameGoesToTheClientTagged)
{
    SendFrame(0x33, 77);
    ASSERT_TRUE(m_client.WaitFor(ids::Evt_Image));
    const RecordedEvent image = m_client.EventsOf(ids::Evt_Image).front();
    EXPECT_EQ(image.pixels, Expected(FullGeometry(), 77));
    const FpdAttrEntry* maker = image.Property(ids::Enm_ImageTag_Maker);
    ASSERT_NE(maker, nullptr);
    EXPECT_STREQ(maker->value.text, "Zelmar");
    EXPECT_NE(image.Property(ids::Enm_ImageTag_Model), nullptr);
    const FpdAttrEntry* frame = image.Property(ids::Enm_ImageTag_FrameNo);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->value.intValue, 77);
    EXPECT_NE(image.Property(ids::Enm_ImageTag_FpdSerialNo), nullptr);
    const std::vector<uint32_t> posted = PostedIds();
    EXPECT_NE(std::find(posted.begin(), posted.end(), corvomsg::kMsgFrameEndedMoreToCome), posted.end());
}

TEST_F(CorvoImagePathTest, OrphanFrameGoesToTheClientAsRetransferred)
{
    // Has to be set before the frame arrives: it turns a 0x22 frame, which otherwise goes to slot
    // 1, into a retransferred image for the client. Finishing that frame clears it again.
    m_detector->Shared().orphanPending.store(true);
    SendFrame(0x22, 31);
    ASSERT_TRUE(m_client.WaitFor(ids::Evt_RetransferredImage));
    const RecordedEvent image = m_client.EventsOf(ids::Evt_RetransferredImage).front();
    EXPECT_EQ(image.pixels, Expected(FullGeometry(), 31));
    EXPECT_NE(image.Property(ids::Enm_ImageTag_FpdSerialNo), nullptr);
    const std::vector<uint32_t> posted = PostedIds();
    EXPECT_NE(std::find(posted.begin(), posted.end(), corvomsg::kMsgAcquisitionFinished), posted.end());
    EXPECT_FALSE(m_detector->Shared().orphanPending.load());
}

TEST_F(CorvoImagePathTest, PacketsOutsideTheFrameAreRefusedAndTheFrameStaysIntact)
{
    const Geometry g = FullGeometry();
    panel->PushRaw(Control(1, 0x22, 8));
    Bytes stream;
    for (int32_t k = 0; k < g.packets; ++k) {
        const Bytes packet = Packet(g, 0xAB22, 8, k);
        stream.insert(stream.end(), packet.begin(), packet.end());
    }
    // Built as packet 0 with its number overwritten, low byte in 4 and high byte in 5. Valid
    // numbers end at g.packets - 1, so this is the smallest one outside. It follows the complete
    // set and comes before the end, while the frame is still open.
    Bytes outside = Packet(g, 0xAB22, 8, 0);
    outside[4] = static_cast<uint8_t>(g.packets); // one past the last packet
    outside[5] = static_cast<uint8_t>(g.packets >> 8);
    stream.insert(stream.end(), outside.begin(), outside.end());
    panel->PushRaw(stream);
    panel->PushRaw(Control(2, 0x22, 8));
    ASSERT_TRUE(Quiet());
    FrameSlot slot;
    ASSERT_TRUE(m_detector->Slots().Take(1, slot));
    const std::vector<uint16_t> expected = Expected(g, 8);
    ASSERT_EQ(slot.pixels.Length(), expected.size() * 2);
    EXPECT_EQ(std::memcmp(slot.pixels.Data(), expected.data(), slot.pixels.Length()), 0);
}

// Pairs a hardware offset type with whether the retransfer is put off: type 0 leaves the deferred
// flag clear and type 1 sets it. The acknowledgement and the planned request are the same in both
// rows.
struct IncompleteCase {
    int32_t hwOffsetType;
    bool deferred;
};

class CorvoIncompleteTest : public CorvoImagePathTest, public ::testing::WithParamInterface<IncompleteCase> {};

TEST_P(CorvoIncompleteTest, NormalFrameMissingPacketsIsAskedForAgain)
{
    m_detector->WriteAttrInt(ids::Attr_UROM_HWOffsetType, GetParam().hwOffsetType);
    m_connection->ClearSent();
    SendFrame(0x22, 12, {10, 11, 12});
    const std::vector<Bytes> acks = Acks();
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[1][23], 1);
    EXPECT_EQ(acks[1][24], 1);
    const std::vector<uint32_t> posted = PostedIds();
    EXPECT_NE(std::find(posted.begin(), posted.end(), corvomsg::kMsgFrameComplete), posted.end());
    EXPECT_EQ(m_detector->Shared().retransferDeferred.load(), GetParam().deferred);
    CRetransControler& planner = m_detector->RetransControler();
    // Packets 10 to 12 form one block, which PlanBlocks hands out at once, so 0 are left. The
    // request starts two packets before the gap, at 8, and ends with it at 12.
    EXPECT_EQ(planner.PlanBlocks(), 0);
    EXPECT_EQ(planner.RequestFirst(), 8);
    EXPECT_EQ(planner.RequestLast(), 12);
}

INSTANTIATE_TEST_SUITE_P(Table, CorvoIncompleteTest,
                         ::testing::Values(IncompleteCase{0, false}, IncompleteCase{1, true}));

TEST_F(CorvoImagePathTest, TheEndAfterAResentBlockContinuesThePlan)
{
    // Written before the frame so that the plan runs with two cycles. Packet 10 never comes, so
    // each new cycle finds the same gap and only the limit can end the plan.
    m_detector->WriteAttrInt(ids::Cfg_RetransferCount, 2);
    SendFrame(0x22, 12, {10});
    CRetransControler& planner = m_detector->RetransControler();
    planner.PlanBlocks(); // cycle 1 of 2
    // The re-sent block is lost again; the panel closes it with an end.
    SendControl(2, 0x22, 12);
    EXPECT_EQ(planner.CyclesLeft(), 1) << "the second end must not restart the count";
    planner.NextBlock(); // cycle 2
    SendControl(2, 0x22, 12);
    // Both cycles are used up and packet 10 is still missing, so 0 here means giving up, not a
    // complete frame.
    EXPECT_EQ(planner.NextBlock(), 0);
    EXPECT_TRUE(planner.Done());
}

TEST_F(CorvoImagePathTest, DarkFrameBeforeTheFirstIsNotStored)
{
    DarkFirst();
    SendFrame(0x21, 200);
    // Called to clear out what the first frame posted; its slot message would otherwise fail the
    // loop below.
    PostedIds();
    FrameSlot slot;
    // Empties slot 0, so the last loop can expect a failed take from all slots. The first frame's
    // number still counts after this: 199 is compared with 200 and lies before it.
    ASSERT_TRUE(m_detector->Slots().Take(0, slot));
    SendFrame(0xCD, 199);
    for (uint32_t id : PostedIds()) {
        EXPECT_NE(id, corvomsg::kMsgImageComplete);
        EXPECT_NE(id, corvomsg::kMsgImageCompleteCycleGoesOn);
    }
    for (int32_t n = 0; n < FrameSlots::kCount; ++n) EXPECT_FALSE(m_detector->Slots().Take(n, slot)) << n;
}

TEST_F(CorvoImagePathTest, DarkFrameAfterTheFirstTakesItsSlot)
{
    DarkFirst();
    SendFrame(0x21, 0x0010);
    SendFrame(0xCD, 0x0012); // two after the first
    FrameSlot slot;
    // The slot is the distance from the first frame: 0x12 - 0x10 = 2. Frame 0x10 is left untaken
    // in slot 0 and does not get in the way.
    ASSERT_TRUE(m_detector->Slots().Take(2, slot));
    EXPECT_EQ(slot.frameNumber, 0x12u);
}

TEST_F(CorvoImagePathTest, DarkFrameAcrossTheWrapIsNotStored)
{
    // The distance is taken without wrap-around: 1 is below 0xFFFF.
    DarkFirst();
    SendFrame(0x21, 0xFFFF);
    FrameSlot slot;
    ASSERT_TRUE(m_detector->Slots().Take(0, slot));
    PostedIds();
    // Counted in 16 bits, 1 would come two after 0xFFFF and land in slot 2. The plain difference
    // is negative, so the frame is treated as one before the first and no slot gets it.
    SendFrame(0xCD, 1);
    for (uint32_t id : PostedIds()) {
        EXPECT_NE(id, corvomsg::kMsgImageComplete);
        EXPECT_NE(id, corvomsg::kMsgImageCompleteCycleGoesOn);
    }
    for (int32_t n = 0; n < FrameSlots::kCount; ++n) EXPECT_FALSE(m_detector->Slots().Take(n, slot)) << n;
}

} // namespace
} // namespace corvotest
} // namespace corvo
