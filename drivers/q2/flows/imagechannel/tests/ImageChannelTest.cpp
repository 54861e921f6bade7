// The image channel of CDetectorQ2: control frames and their
// acknowledgements, Q2_FSM_II's actions, and whole frames through the image
// machine, the calibration plug-in and the image output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/modes/SequenceAcquire.h"
#include "drivers/q2/tests/Q2ImageFixture.h"
#include "platform/clock/TickClock.h"

namespace q2 {

namespace {

using Access = CDetectorQ2TestAccess;

// Keeps posting order and repeats, and drops the data words, so comparing the result with a
// one-element vector also proves that nothing else was posted.
std::vector<uint32_t> Events(const std::vector<FsmMessage>& posted)
{
    std::vector<uint32_t> events;
    for (const FsmMessage& m : posted) events.push_back(m.message);
    return events;
}

// --- Acknowledgements --------------------------------------------------------

enum class AckScenario { Begin, CompleteEnd, MissingPacket, NoPackets, EndInDeliveredWindow, StoredIncomplete, SequenceIncomplete };

// One row of the table: the control traffic to play and what must be seen after it. The two
// expectations are independent: a frame can go without a 224 and still be acknowledged with byte24
// at 0, as the stored frame is.
struct AckCase {
    const char* name;
    AckScenario scenario;
    uint8_t byte24;         ///< of the last acknowledgement
    bool frameComplete;     ///< 224 posted for the last frame end
};

class Q2AckTest : public Q2ImageFixture, public ::testing::WithParamInterface<AckCase> {};

// Each scenario plays its control frames, then shared checks run over all acknowledgements and
// over the messages posted to the image machine. A new scenario has to leave its interesting
// control frame last, because byte24 is compared on the last acknowledgement only.
TEST_P(Q2AckTest, EchoesEveryControlFrameWithItsMarks)
{
    const AckCase& c = GetParam();
    CDetectorQ2& d = Create(12);
    Access::ParkImageMachine(d, q2state::kImageReceiving);
    int32_t heldBefore = 0;
    switch (c.scenario) {
    case AckScenario::Begin: Control(1, 0x22, 4); break;
    case AckScenario::CompleteEnd: SendFrame(0x22, 4); break;
    // The braces list the packets left out, so the end arrives for a frame that lacks packet 17
    // and byte24 becomes 1.
    case AckScenario::MissingPacket: SendFrame(0x22, 4, 0, 0, {17}); break;
    case AckScenario::NoPackets:
        Control(1, 0x22, 4);
        Control(2, 0x22, 4);
        break;
    // Frame 3 is whole and gets delivered, while frame 4 lacks packet 0 and stays held. A second
    // end for frame 3 must then be acknowledged as complete, although the composer no longer holds
    // that frame.
    case AckScenario::EndInDeliveredWindow:
        SendFrame(0x22, 3);
        SendFrame(0x22, 4, 0, 0, {0});
        // PopImages works from the current image message, so the test sets by hand the one that
        // frame 3's end would bring.
        Access::SetImageMessage(d, q2imagemsg::kMsgFrameComplete, 0xAB22, 3);
        d.Flows().ImageChannel().PopImages();
        heldBefore = d.Flows().ImageChannel().Composer().MainInUse();
        // The messages posted so far are taken and dropped here. Otherwise the search below could
        // find the 224 of frame 3's first end and pass without the repeated end having posted
        // anything.
        Access::PostedToImage(d);
        Control(2, 0x22, 3);
        // The repeated end must not open a new slot for frame 3: such a slot would get no packets
        // and would stand as an incomplete frame.
        EXPECT_EQ(d.Flows().ImageChannel().Composer().MainInUse(), heldBefore);
        break;
    case AckScenario::StoredIncomplete:
        Control(1, 0xCD, 4);
        Control(2, 0xCD, 4);
        break;
    // The control frames are the same as in NoPackets and only the installed mode differs, which
    // turns byte24 from 1 to 0 and makes the end post a 224. The two Take calls show that the
    // frame is counted both as a sequence frame and as an incomplete one.
    case AckScenario::SequenceIncomplete:
        d.Modes().Install(d.MakeMode<SequenceAcquire>());
        Control(1, 0x22, 4);
        Control(2, 0x22, 4);
        EXPECT_EQ(d.Flows().ImageChannel().TakeSequenceIncomplete(), 1);
        EXPECT_EQ(d.Flows().ImageChannel().TakeSequenceFrames(), 1);
        break;
    }
    const std::vector<SentAck> acks = Acks();
    ASSERT_FALSE(acks.empty());
    for (const SentAck& a : acks) {
        EXPECT_EQ(a.byte23, 1);
        EXPECT_EQ(a.length, 34u);
        // A begin has nothing to report as missing yet, so its mark stays 0 even in the scenarios
        // whose end is marked 1.
        if (a.type == 1) {
            EXPECT_EQ(a.byte24, 0);
        }
    }
    EXPECT_EQ(acks.back().byte24, c.byte24);
    const std::vector<FsmMessage> posted = Access::PostedToImage(d);
    const auto complete = std::find_if(posted.begin(), posted.end(),
                                       [](const FsmMessage& m) { return m.message == q2imagemsg::kMsgFrameComplete; });
    EXPECT_EQ(complete != posted.end(), c.frameComplete);
    if (complete != posted.end()) {
        // The kind goes out as 0x22 and is posted as 0xAB22, with the frame number in the second
        // data word: 3 for the repeated end, 4 in the other scenarios.
        EXPECT_EQ(complete->Data(), 0xAB22u);
        EXPECT_EQ(complete->DataEx(), c.scenario == AckScenario::EndInDeliveredWindow ? 3u : 4u);
    }
}

const AckCase kAckCases[] = {
    {"Begin", AckScenario::Begin, 0, false},
    {"CompleteEnd", AckScenario::CompleteEnd, 0, true},
    {"MissingPacket", AckScenario::MissingPacket, 1, false},
    {"NoPackets", AckScenario::NoPackets, 1, false},
    {"EndInDeliveredWindow", AckScenario::EndInDeliveredWindow, 0, true},
    {"StoredFrameIncomplete", AckScenario::StoredIncomplete, 0, false},
    // Not asked for again: the image machine is woken to give it up, so
    // that it keeps no slot from the frames behind it.
    {"SequenceIncomplete", AckScenario::SequenceIncomplete, 0, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, Q2AckTest, ::testing::ValuesIn(kAckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two limits are checked with one acknowledgement: 5000 bytes are echoed as 1472 while the begin
// still takes effect, and a 20-byte frame yields neither an echo nor a message.
TEST_F(Q2ImageFixture, AnOversizedControlFrameIsEchoedWithinTheBufferOnly)
{
    CDetectorQ2& d = Create(12);
    Access::ParkImageMachine(d, q2state::kImageReceiving);
    std::vector<uint8_t> frame = ControlFrameBytes(1, 0x22, 9);
    frame.resize(5000, 0x5A);
    d.Flows().ImageChannel().OnImageControl(frame.data(), static_cast<int32_t>(frame.size()));
    // The record claims 5000 bytes; a frame too short for its fields is not read.
    d.Flows().ImageChannel().OnImageControl(frame.data(), 20);
    const std::vector<SentAck> acks = Acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].length, 1472u);
    EXPECT_EQ(Events(Access::PostedToImage(d)), std::vector<uint32_t>{q2imagemsg::kMsgFrameBegin});
}

TEST_F(Q2ImageFixture, TheAcknowledgementIsOfferedAgainUntilTaken)
{
    CDetectorQ2& d = Create(12);
    Access::ParkImageMachine(d, q2state::kImageReceiving);
    // The first two sends take 10 bytes each, so the 34-byte acknowledgement is offered as 34,
    // then 24, then 14, and the third send takes the rest.
    Link().ScriptSends(SimChannel::Image, 10, 2);
    Control(1, 0x22, 1);
    const std::vector<SimSentRecord> sent = Link().Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].offered, 34);
    EXPECT_EQ(sent[1].offered, 24);
    EXPECT_EQ(sent[2].offered, 14);
    EXPECT_EQ(sent[2].result, 14);
}

// Both requests are made ahead and have taken effect once the next begin is handled. The delay
// report is used up by the first begin, so frame 2 brings no second event 1008.
TEST_F(Q2ImageFixture, ABeginReportsTheExposureDelayOnceAndAResetRequestEmptiesTheComposer)
{
    CDetectorQ2& d = Create(12);
    Access::ParkImageMachine(d, q2state::kImageReceiving);
    d.Shared().exposureDelayMs = 750;
    d.Flows().ImageChannel().RequestExposureDelayReport();
    Control(1, 0x22, 1);
    Control(1, 0x22, 2);
    const std::vector<RecordedEvent> delays = m_client.EventsOf(1008);
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_EQ(delays[0].param1, 750);

    Packets(0x22, 2, {3});
    EXPECT_EQ(d.Flows().ImageChannel().Composer().MainInUse(), 1);
    d.Flows().ImageChannel().RequestComposerReset();
    Control(1, 0x22, 3);
    // Zero also shows that the begin of frame 3 takes no slot by itself; the one slot in use
    // before belonged to frame 2 and went with the reset.
    EXPECT_EQ(d.Flows().ImageChannel().Composer().MainInUse(), 0);
}

// --- Q2_FSM_II actions -------------------------------------------------------

TEST_F(Q2ImageFixture, ExpectedImagesAreCountedAndTheBufferlessPanelAborts)
{
    CDetectorQ2& d = Create(12);
    Access::ParkImageMachine(d, q2state::kImageIdle);
    Access::SetImageMessage(d, q2imagemsg::kMsgExposureAnnounced, 2, 0);
    d.Flows().ImageChannel().AddExpectedImages();
    EXPECT_EQ(d.Flows().ImageChannel().Composer().ExpectedImages(), 2);
    d.Flows().ImageChannel().DropExpectedImage();
    EXPECT_EQ(d.Flows().ImageChannel().Composer().ExpectedImages(), 1);
    EXPECT_EQ(m_client.CountOf(1011), 1u);
    EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::Image transfer aborted since no transmission buffer in panel"));
    // The count travels as an unsigned word and is read back as signed. With one image still
    // expected, 1 - 5 would give -4, but the count stops at 0, while the log line keeps the -5 as
    // received.
    Access::SetImageMessage(d, q2imagemsg::kMsgExposureAnnounced, static_cast<uint32_t>(-5), 0);
    d.Flows().ImageChannel().AddExpectedImages();
    EXPECT_EQ(d.Flows().ImageChannel().Composer().ExpectedImages(), 0);
    EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::Excepted Images += -5"));
}

// The message names a frame the composer does not hold. The pass must still end with its one
// message, since the image machine goes idle on it.
TEST_F(Q2ImageFixture, PopImagesPostsAllDeliveredEvenWhenItDeliveredNothing)
{
    CDetectorQ2& d = Create(12);
    Access::ParkImageMachine(d, q2state::kImageReceiving);
    Access::SetImageMessage(d, q2imagemsg::kMsgFrameComplete, 0xAB22, 0);
    d.Flows().ImageChannel().PopImages();
    EXPECT_EQ(Events(Access::PostedToImage(d)), std::vector<uint32_t>{q2imagemsg::kMsgAllDelivered});
}

TEST_F(Q2ImageFixture, AnIncompleteHeadHoldsTheFramesBehindItUntilItsPacketArrives)
{
    CDetectorQ2& d = Create(12);
    Access::ParkImageMachine(d, q2state::kImageReceiving);
    SendFrame(0x22, 1, 0, 11, {5});
    SendFrame(0x22, 2, 0, 12);
    Access::SetImageMessage(d, q2imagemsg::kMsgFrameComplete, 0xAB22, 2);
    d.Flows().ImageChannel().PopImages();
    // Frame 2 is whole and is the one the message names, yet it waits: delivery starts at the
    // oldest frame and stops at the first incomplete one, so both slots stay in use.
    EXPECT_EQ(Calibration().FrameCount(), 0);
    EXPECT_EQ(d.Flows().ImageChannel().Composer().MainInUse(), 2);
    // The late packet completes the head; both go out in order.
    const std::vector<WirePacket> packets = PacketsOf(m_full, 1);
    // Packet 5 is the one left out of frame 1, and 0 means it was accepted. No new message is set,
    // so the second pass runs on the one naming frame 2 and still starts with frame 1.
    EXPECT_EQ(d.Flows().ImageChannel().AddImagePacket(1, 0xAB22, packets[5].rowCode, 5, packets[5].bytes), 0);
    d.Flows().ImageChannel().PopImages();
    const std::vector<SimCaliFrame> frames = Calibration().Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(uint32_t{frames[0].info.frameNumber}, 1u);
    EXPECT_EQ(uint32_t{frames[0].info.imageId}, 11u);
    EXPECT_EQ(uint32_t{frames[1].info.frameNumber}, 2u);
    EXPECT_TRUE(d.Flows().ImageChannel().Composer().IsIdle());
}

// Frame 1 is the incomplete head and frames 2 to 7 are the six behind it, which makes seven slots.
// The pass gives up one frame, leaving six, although frame 2 at the new head is incomplete too.
TEST_F(Q2ImageFixture, SequenceModeDropsAnIncompleteHeadOnceSixFramesWait)
{
    CDetectorQ2& d = Create(12);
    Access::ParkImageMachine(d, q2state::kImageReceiving);
    d.Modes().Install(d.MakeMode<SequenceAcquire>());
    SendFrame(0x22, 1, 0, 0, {0});
    for (uint16_t f = 2; f <= 7; ++f) Packets(0x22, f, {0});
    EXPECT_EQ(d.Flows().ImageChannel().Composer().MainInUse(), 7);
    Access::SetImageMessage(d, q2imagemsg::kMsgFrameComplete, 0xAB22, 1);
    d.Flows().ImageChannel().PopImages();
    EXPECT_EQ(d.Flows().ImageChannel().Composer().MainInUse(), 6);
    EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::Pop incomplete image in sequence acquring mode..."));
}

TEST_F(Q2ImageFixture, SilenceWhileReceivingResetsTheChannel)
{
    CDetectorQ2& d = Create(12);
    Access::ParkImageMachine(d, q2state::kImageReceiving);
    // The fake tick runs while the frame is out; the detector is made and
    // destroyed on the real one.
    struct FakeTick {
        // Tied to a local object, so the real clock is back when the test body ends, before the
        // fixture is taken down.
        FakeTick() { platform::FakeClock::Enable(1000); }
        ~FakeTick() { platform::FakeClock::Disable(); }
    } fakeTick;
    d.Flows().ImageChannel().SetImageWaitMs(30000);
    SendFrame(0x22, 1, 0, 0, {2});
    EXPECT_EQ(d.Flows().ImageChannel().CheckNoImage(), 0);
    // The limit itself is not yet a time-out. The frame came at tick 1000, so at 31000 exactly
    // 30000 ms have passed and the check returns 0; at 31001 it returns 1 and posts the no-image
    // message.
    platform::FakeClock::Advance(30000);
    EXPECT_EQ(d.Flows().ImageChannel().CheckNoImage(), 0);
    platform::FakeClock::Advance(1);
    EXPECT_EQ(d.Flows().ImageChannel().CheckNoImage(), 1);
    EXPECT_EQ(Events(Access::PostedToImage(d)).back(), q2imagemsg::kMsgNoImage);
    EXPECT_EQ(d.Flows().ImageChannel().ResetImageChannel(), 1);
    EXPECT_TRUE(d.Flows().ImageChannel().Composer().IsIdle());
    EXPECT_EQ(m_client.CountOf(1003), 1u);
    EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::Acquiring: No Image timeout: 30000"));
}

// --- Whole frames through the image machine, the plug-in and the output -------

/// The record the plug-in must receive, built from the layout.
std::vector<uint8_t> ExpectedRecord(uint32_t frame, uint32_t kind, uint16_t line, uint8_t status, uint32_t imageId,
                                    uint32_t delay)
{
    // Bytes not written below stay 0 and are compared as well, so a stray value anywhere in the
    // 128 bytes fails the test.
    std::vector<uint8_t> r(128, 0);
    const auto put = [&](size_t at, uint32_t v, int bytes) {
        // Lowest byte first: a delay of 300 is 0x012C and is stored as 2C 01 00 00 at offsets 8 to
        // 11.
        for (int i = 0; i < bytes; ++i) r[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, frame, 4);
    put(4, kind, 4);
    put(8, delay, 4);
    put(12, line, 2);
    r[28] = status;
    // Offset 55 is not a multiple of four, so the number is written byte by byte like the others
    // and takes offsets 55 to 58.
    put(55, imageId, 4);
    return r;
}

// Copies the whole structure, so comparing it with the expected record checks its size and layout
// along with its values.
std::vector<uint8_t> InfoBytes(const FpdCaliFrameInfo& info)
{
    std::vector<uint8_t> b(sizeof(info));
    std::memcpy(b.data(), &info, sizeof(info));
    return b;
}

// Keeps the order of the properties, which makes the comparisons below check the order of the tags
// as well as their presence.
std::vector<int32_t> Ids(const RecordedEvent& e)
{
    std::vector<int32_t> ids;
    for (const FpdAttrEntry& p : e.properties) ids.push_back(p.id);
    return ids;
}

struct PathCase {
    const char* name;
    int32_t product;
};

class Q2ImagePathTest : public Q2ImageFixture, public ::testing::WithParamInterface<PathCase> {};

// Here the image machine is not parked but runs by itself, so the test waits for its states and
// for client events instead of calling PopImages.
TEST_P(Q2ImagePathTest, PreviewAndFullFrameGoOutExactlyAndInOrder)
{
    CDetectorQ2& d = Create(GetParam().product);
    d.Shared().exposureDelayMs = 300;
    ASSERT_TRUE(WaitUntil([&] { return Access::ImageMachine(d)->CurrentState() == 7; }));
    SendFrame(0x11, 21, 120, 900);
    // The preview must be out before the full frame is sent, which fixes the order of the two
    // image events.
    ASSERT_TRUE(m_client.WaitFor(1002));
    SendFrame(0x22, 21, 120, 900);
    ASSERT_TRUE(m_client.WaitFor(1001));

    const std::vector<RecordedEvent> images = [&] {
        std::vector<RecordedEvent> out;
        for (RecordedEvent& e : m_client.Events())
            if (e.hasImage) out.push_back(e);
        return out;
    }();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].eventId, 1002);
    EXPECT_EQ(images[0].width, m_preview.width);
    EXPECT_EQ(images[0].height, m_preview.height);
    EXPECT_EQ(images[0].pixels, ImageOf(m_preview, 21));
    // The image keeps its size tags beside 258; the output adds 306 last.
    EXPECT_EQ(Ids(images[0]), (std::vector<int32_t>{258, 256, 257, 32779, 32793, 306}));
    EXPECT_EQ(images[0].Property(32779)->value.intValue, 120);
    EXPECT_EQ(images[0].Property(32793)->value.intValue, 900);

    EXPECT_EQ(images[1].eventId, 1001);
    EXPECT_EQ(images[1].width, m_full.width);
    EXPECT_EQ(images[1].pixels, ImageOf(m_full, 21));
    EXPECT_EQ(Ids(images[1]), (std::vector<int32_t>{258, 256, 257, 271, 272, 32780, 32769, 32772, 32779, 32792, 32791,
                                                    40964, 32787, 32788, 32793, 306}));
    EXPECT_EQ(images[1].Property(32769)->value.intValue, 21);
    EXPECT_EQ(images[1].Property(32772)->value.intValue, 300);
    // NormalAcquire outside cycle acquisition: no exposure line, status "none".
    EXPECT_EQ(images[1].Property(32779)->value.intValue, 0xFFFF);
    // The record holds this status as the byte 0xFF, which read as a signed byte is the -1 seen
    // here.
    EXPECT_EQ(images[1].Property(32792)->value.intValue, -1);
    EXPECT_EQ(images[1].Property(32791)->value.intValue, GetParam().product);
    EXPECT_EQ(std::string(images[1].Property(271)->value.text), "Zelmar");

    // The records the plug-in received, byte for byte.
    const std::vector<SimCaliFrame> frames = Calibration().Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(InfoBytes(frames[0].info), ExpectedRecord(21, 0x11, 120, 2, 900, 0));
    EXPECT_EQ(InfoBytes(frames[1].info), ExpectedRecord(21, 0xAB22, 0xFFFF, 0xFF, 900, 300));
    // The machine saw all delivered and went idle.
    EXPECT_TRUE(WaitUntil([&] { return Access::ImageMachine(d)->CurrentState() == 2; }));
}

const PathCase kPathCases[] = {{"SingleDriveProduct12", 12}, {"DualDriveProduct6", 6}};
INSTANTIATE_TEST_SUITE_P(Products, Q2ImagePathTest, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Q2ImageFixture, HostilePacketsAreRefusedAndNoFrameWithHolesIsDelivered)
{
    CDetectorQ2& d = Create(6);
    ASSERT_TRUE(WaitUntil([&] { return Access::ImageMachine(d)->CurrentState() == 7; }));
    Control(1, 0x22, 1);
    const std::vector<WirePacket> packets = PacketsOf(m_full, 1);
    std::vector<uint8_t> longer = packets[0].bytes;
    longer.resize(longer.size() + 2);
    EXPECT_EQ(d.Flows().ImageChannel().AddImagePacket(1, 0xAB22, 0xFFFF, 0, packets[0].bytes), 25);
    // An odd row code just past twice the height, so the range check is tested close to its edge
    // and not only with 0xFFFF.
    EXPECT_EQ(d.Flows().ImageChannel().AddImagePacket(1, 0xAB22, static_cast<uint16_t>(2 * m_full.height + 1), 0, packets[0].bytes), 25);
    EXPECT_EQ(d.Flows().ImageChannel().AddImagePacket(1, 0xAB22, 0, 0xFFFF, packets[0].bytes), 25);
    EXPECT_EQ(d.Flows().ImageChannel().AddImagePacket(1, 0xAB22, 0, 0, longer), 16);
    EXPECT_EQ(d.Flows().ImageChannel().AddImagePacket(1, 0xAB22, 0, 0, std::span<const uint8_t>(packets[0].bytes).first(3)), 16);
    EXPECT_EQ(d.Flows().ImageChannel().AddImagePacket(1, 0xAB12, 0, 0, packets[0].bytes), 16);
    // Packet 0 never came whole: the frame stays incomplete.
    for (size_t i = 1; i < packets.size(); ++i)
        EXPECT_EQ(d.Flows().ImageChannel().AddImagePacket(1, 0xAB22, packets[i].rowCode, packets[i].packetNo, packets[i].bytes), 0);
    // The refused packets carried number 0 or 0xFFFF, and none of them may count as packet 0. The
    // end therefore finds the frame one packet short and is marked 1.
    Control(2, 0x22, 1);
    EXPECT_EQ(Acks().back().byte24, 1);
    // Six calls were refused above but the composer counts five, so a refusal code returned by
    // AddImagePacket does not always mean a higher count here.
    EXPECT_EQ(d.Flows().ImageChannel().Composer().RefusedPackets(), 5u);
    EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::Image packet refused with 25"));
    EXPECT_EQ(Calibration().FrameCount(), 0);
    EXPECT_TRUE(m_client.EventsOf(1001).empty());
}

} // namespace

} // namespace q2
