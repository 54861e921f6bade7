// The receive path for image packets, through OnPacket of a detector whose
// machine is parked in kAcquiring (its posts recorded) on a frame of 4 packets
// of 8 pixels: the pick-up of a complete frame, the frames a single, a
// two-frame and a continuous acquisition accept, hostile packets and
// frames, the retransfer of a lost packet and its busy answers, the
// prefixes without retransfer, a template frame with lost packets, and a
// frame completed while the previous one is still with the machine.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/proto/Q1Frame.h"
#include "drivers/q1/tests/Q1AnswerFrames.h"
#include "drivers/q1/tests/Q1DetectorFixture.h"
#include "drivers/q1/tests/Q1ImagePackets.h"
#include "drivers/q1/tests/Q1TestAccess.h"
#include "framework/images/IImageComposer.h"
#include "testing/Polling.h"
#include "testing/TextChecks.h"

namespace q1 {

namespace {

using namespace q1test;

constexpr int32_t kPixelsPerPacket = 8;
constexpr int32_t kPackets = 4;

struct SentRequest {
    uint8_t cmd;
    std::vector<uint8_t> payload;
};

class Q1ImageReceptionTest : public Q1DetectorTest {
protected:
    void SetUp() override
    {
        Create();
        Park(ids::Enm_State_Busy, q1state::kAcquiring);
        CDetectorQ1TestAccess::LinkSeam(*m_detector).send = [this](CQ1Request& request) {
            const uint8_t* p = request.Packet() + 10;
            m_sent.push_back({request.Cmd(), std::vector<uint8_t>(p, p + request.PayloadLength())});
            return true;
        };
        SetInt(ids::Attr_Prod_DriveMode, 0);
        SetInt(ids::Attr_Prod_BitDepth, 16);
        SetInt(ids::Attr_Prod_DataBytesPerPacket, kPixelsPerPacket * 2);
        SetInt(ids::Attr_Prod_TotalPacketNumber, kPackets);
        SetInt(ids::Attr_Width, 8);
        SetInt(ids::Attr_Height, 4);
        SetInt(ids::Cfg_RetransferCount, 3);
        m_detector->InitImgComposer();
        m_detector->SetAcquisition(1, 1);
    }

    void Deliver(const std::vector<uint8_t>& frame)
    {
        m_detector->OnPacket(frame.data(), static_cast<int32_t>(frame.size()), 0);
    }

    /// The packets of frame `frame` but those in `lost`.
    void SendFrame(uint16_t frame, const std::set<int32_t>& lost = {}, uint16_t prefix = Enm_Q1Prefix_Image22)
    {
        for (int32_t p = 0; p < kPackets; ++p)
            if (lost.count(p) == 0) Deliver(ImagePacket(prefix, frame, static_cast<uint16_t>(p), kPixelsPerPacket));
    }

    std::vector<uint32_t> PostedMessages()
    {
        std::vector<uint32_t> messages;
        for (const Posted& p : Posts()) messages.push_back(p.message);
        return messages;
    }

    void ExpectFramePixels(uint16_t frame)
    {
        const CDetectorQ1::Image& image = m_detector->Flows().ImageChannel().CurrentImage();
        ASSERT_EQ(image.Width(), 8);
        ASSERT_EQ(image.Height(), 4);
        for (int32_t i = 0; i < 32; ++i)
            ASSERT_EQ(image.Pixels()[i], TestPixel(frame, static_cast<uint16_t>(i / 8), i % 8)) << i;
    }

    IImageComposer& Composer()
    {
        IImageComposer* composer = m_detector->Composer();
        if (composer == nullptr) throw std::runtime_error("no composer");
        return *composer;
    }

    std::vector<SentRequest> m_sent;
};

TEST_F(Q1ImageReceptionTest, CompleteFrameBecomesTheCurrentImage)
{
    SendFrame(5);
    EXPECT_EQ(Posts(), (std::vector<Posted>{{q1msg::kMsgFrameComplete, 0, 0}}));
    ExpectFramePixels(5);
    EXPECT_EQ(m_detector->Flows().ImageChannel().CurrentFrameInfo().frameNumber, 5u);
    EXPECT_EQ(m_detector->Flows().ImageChannel().CurrentFrameInfo().frameKind, 0xAB22u);
    EXPECT_TRUE(m_detector->Flows().ImageChannel().ImagePending());
    EXPECT_FALSE(Composer().IsInUse());
    EXPECT_TRUE(m_sent.empty());
    EXPECT_TRUE(Contains(Log(), "Original Image received: Prefix = 0xab22, FrameNo = 5, SubframeNo = 1, "
                                    "packetslost = 0/4 "));
}

struct FrameCountCase {
    const char* name;
    int32_t mode;
    bool acq2;
    std::vector<uint16_t> prefixes; // one frame each, numbered 1, 2, ...
    size_t framesPosted;
    uint32_t extraDropped;
    uint32_t pendingDropped;
};

class Q1FrameCountTest : public Q1ImageReceptionTest, public ::testing::WithParamInterface<FrameCountCase> {};

TEST_P(Q1FrameCountTest, AcceptsTheFramesItsAcquisitionExpects)
{
    const FrameCountCase& c = GetParam();
    m_detector->SetAcquisition(c.mode, c.mode == 7 ? 7 : 1);
    if (c.acq2) {
        SetInt(ids::Attr_UROM_PrepCapMode, 1);
        SetInt(ids::Attr_UROM_TriggerMode, 3);
    }
    for (size_t i = 0; i < c.prefixes.size(); ++i) SendFrame(static_cast<uint16_t>(i + 1), {}, c.prefixes[i]);
    EXPECT_EQ(PostedMessages(), std::vector<uint32_t>(c.framesPosted, q1msg::kMsgFrameComplete));
    EXPECT_EQ(m_detector->Flows().ImageChannel().ExtraFramesDropped(), c.extraDropped);
    EXPECT_EQ(m_detector->Flows().ImageChannel().PendingFramesDropped(), c.pendingDropped);
    ExpectFramePixels(1);
}

constexpr uint16_t k21 = Enm_Q1Prefix_Image21;
constexpr uint16_t k22 = Enm_Q1Prefix_Image22;

INSTANTIATE_TEST_SUITE_P(
    Table, Q1FrameCountTest,
    ::testing::Values(FrameCountCase{"SingleDropsTheSecond", 1, false, {k22, k22}, 1, 1, 0},
                      // The first sub-frame is picked when the second ends;
                      // the machine takes the second from the composer.
                      FrameCountCase{"Acq2DropsTheThird", 3, true, {k21, k22, k22}, 1, 1, 0},
                      // Continuous: every frame is taken; one completed while
                      // the first is still with the machine waits behind it.
                      FrameCountCase{"ContinuousTakesEvery", 7, false, {k22, k22}, 1, 0, 0}),
    [](const ::testing::TestParamInfo<FrameCountCase>& info) { return std::string(info.param.name); });

TEST_F(Q1ImageReceptionTest, AContinuousFrameCompletedBeforeTheNextWaitWaitsAndTheStreamGoesOn)
{
    // The machine hands frame 1 on (kImageReceived) and asks for the next frame's
    // wait (kMsgNextFrame). A frame completed before that wait begins would find no
    // row for its kMsgFrameComplete in kImageReceived: it waits instead, and the next wait
    // hands it to the machine before the frame after it.
    m_detector->SetAcquisition(7, 7);
    SendFrame(1);
    EXPECT_EQ(PostedMessages(), std::vector<uint32_t>{q1msg::kMsgFrameComplete});
    m_detector->Flows().Acquisition().EnterImage();
    EXPECT_EQ(PostedMessages(), std::vector<uint32_t>{q1msg::kMsgNextFrame});

    SendFrame(2);
    EXPECT_TRUE(PostedMessages().empty()) << "a 46 posted into state 24 is lost";
    EXPECT_EQ(m_detector->Flows().ImageChannel().PendingFramesDropped(), 0u);

    m_detector->Flows().Acquisition().NextFrame(); // kAcquiring again: frame 2 goes to the machine
    EXPECT_EQ(PostedMessages(), std::vector<uint32_t>{q1msg::kMsgFrameComplete});
    ExpectFramePixels(2);
    EXPECT_TRUE(m_detector->Flows().ImageChannel().ImagePending());
    m_detector->Flows().Acquisition().EnterImage();
    EXPECT_EQ(PostedMessages(), std::vector<uint32_t>{q1msg::kMsgNextFrame});
    m_detector->Flows().Acquisition().NextFrame(); // nothing waits: the next frame's wait
    EXPECT_TRUE(PostedMessages().empty());
    EXPECT_FALSE(m_detector->Flows().ImageChannel().ImagePending());
    SendFrame(3);
    EXPECT_EQ(PostedMessages(), std::vector<uint32_t>{q1msg::kMsgFrameComplete});
    ExpectFramePixels(3);
}

TEST_F(Q1ImageReceptionTest, ContinuousFramesBehindALateCorrectionWaitInOrderUpToTheBoundAndTheRestAreReported)
{
    // Frame 1 is with the machine (its plug-in late); the next eight wait,
    // the tenth and eleventh find the backlog full: dropped, counted,
    // logged and reported (Evt_ImageAbandoned with the frame number).
    constexpr uint16_t kLast = 11;
    m_detector->SetAcquisition(7, 7);
    for (uint16_t frame = 1; frame <= kLast; ++frame) SendFrame(frame);
    EXPECT_EQ(PostedMessages(), std::vector<uint32_t>{q1msg::kMsgFrameComplete});
    EXPECT_EQ(m_detector->Flows().ImageChannel().PendingFramesDropped(), 2u);
    // Events reach the client on their delivery thread.
    ASSERT_TRUE(WaitUntil([&] { return m_client.EventsOf(1011).size() >= 2; }));
    const std::vector<RecordedEvent> reported = m_client.EventsOf(1011);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].param1, 10);
    EXPECT_EQ(reported[1].param1, 11);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ1::Image buffer is full, FrameNo:10"));
    // The machine takes them in the panel's order, each once.
    for (uint16_t frame = 1; frame <= 9; ++frame) {
        ExpectFramePixels(frame);
        EXPECT_EQ(m_detector->Flows().ImageChannel().CurrentFrameInfo().frameNumber, frame);
        m_detector->Flows().Acquisition().EnterImage();
        EXPECT_EQ(PostedMessages(), std::vector<uint32_t>{q1msg::kMsgNextFrame});
        m_detector->Flows().Acquisition().NextFrame();
        EXPECT_EQ(PostedMessages(), std::vector<uint32_t>(frame < 9 ? 1 : 0, q1msg::kMsgFrameComplete)) << frame;
    }
    EXPECT_FALSE(m_detector->Flows().ImageChannel().ImagePending());
}

TEST_F(Q1ImageReceptionTest, HostilePacketsWriteNothing)
{
    // A pixel count that is not the packet size (from the frame's length),
    // and packet numbers past the frame.
    Deliver(ImagePacket(k22, 5, 0, kPixelsPerPacket - 1));
    Deliver(ImagePacket(k22, 5, 0, kPixelsPerPacket + 3));
    Deliver(ImagePacket(k22, 5, kPackets, kPixelsPerPacket));
    Deliver(ImagePacket(k22, 5, 0xFFFF, kPixelsPerPacket));
    std::vector<uint8_t> cut = ImagePacket(k22, 5, 1, kPixelsPerPacket);
    cut.resize(11);
    Deliver(cut);
    EXPECT_FALSE(Composer().IsInUse());
    EXPECT_TRUE(Posts().empty());
    // The frame still completes from good packets.
    SendFrame(5);
    EXPECT_EQ(PostedMessages(), std::vector<uint32_t>{q1msg::kMsgFrameComplete});
    ExpectFramePixels(5);
}

TEST_F(Q1ImageReceptionTest, FrameOfAnotherSizeIsReleasedNotDelivered)
{
    SetInt(ids::Attr_Height, 5); // the composer still holds 8 x 4
    SendFrame(5);
    EXPECT_TRUE(Posts().empty());
    EXPECT_FALSE(Composer().IsInUse());
    EXPECT_EQ(Occurrences(Log(), "Received image size not correct, FrameNo = 5"), 1);
    // Nothing is left to refuse again.
    EXPECT_FALSE(m_detector->Flows().ImageChannel().PickImage());
    EXPECT_EQ(Occurrences(Log(), "Received image size not correct"), 1);
}

TEST_F(Q1ImageReceptionTest, LostPacketIsAskedForAndCompletesTheFrame)
{
    SendFrame(5, {2});
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0].cmd, kQ1CmdReplenish);
    EXPECT_EQ(m_sent[0].payload, (std::vector<uint8_t>{0, 1, 0, 5, 0, 2, 0, 2}));
    EXPECT_EQ(m_detector->Flows().ImageChannel().Retransfer().State(), kRetransRunning);
    EXPECT_TRUE(Posts().empty());
    Deliver(ImagePacket(k22, 5, 2, kPixelsPerPacket));
    EXPECT_EQ(PostedMessages(), std::vector<uint32_t>{q1msg::kMsgFrameComplete});
    ExpectFramePixels(5);
    EXPECT_EQ(m_detector->Flows().ImageChannel().Retransfer().State(), kRetransIdle);
}

TEST_F(Q1ImageReceptionTest, BusyAnswerResendsTheRetransferRequestNotTheLastCommand)
{
    SendFrame(5, {1});
    ASSERT_EQ(m_sent.size(), 1u);
    CQ1RequestT<kQ1CmdImageDone> other;
    m_detector->SendCmd(other);
    Deliver(AnswerFrame(0x86, kQ1CmdReplenish));
    Deliver(AnswerFrame(0x86, kQ1CmdReplenish));
    ASSERT_EQ(m_sent.size(), 4u);
    for (size_t i : {2u, 3u}) {
        EXPECT_EQ(m_sent[i].cmd, kQ1CmdReplenish) << i;
        EXPECT_EQ(m_sent[i].payload, m_sent[0].payload) << i;
    }
}

struct NoRetransferCase {
    const char* name;
    uint16_t prefix;
    int32_t count;
    int32_t mode;
};

class Q1NoRetransferTest : public Q1ImageReceptionTest, public ::testing::WithParamInterface<NoRetransferCase> {};

TEST_P(Q1NoRetransferTest, IncompleteFrameIsDeliveredAsComposed)
{
    const NoRetransferCase& c = GetParam();
    SetInt(ids::Cfg_RetransferCount, c.count);
    m_detector->SetAcquisition(c.mode, c.mode == 7 ? 7 : 1);
    SendFrame(5, {1}, c.prefix);
    EXPECT_TRUE(m_sent.empty());
    EXPECT_EQ(PostedMessages(), std::vector<uint32_t>{q1msg::kMsgFrameComplete});
    EXPECT_EQ(m_detector->Flows().ImageChannel().CurrentImage().Pixels()[8], 0); // packet 1 never came
    EXPECT_TRUE(Contains(Log(), "packetslost finally = 1"));
}

INSTANTIATE_TEST_SUITE_P(Table, Q1NoRetransferTest,
                         ::testing::Values(NoRetransferCase{"Prefix33", Enm_Q1Prefix_Image33, 3, 1},
                                           NoRetransferCase{"CountZero", k22, 0, 1},
                                           NoRetransferCase{"Continuous", k22, 3, 7}),
                         [](const ::testing::TestParamInfo<NoRetransferCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Q1ImageReceptionTest, TemplateFrameWithLostPacketsFails)
{
    SetInt(ids::Cfg_RetransferCount, 0);
    m_detector->SetAcquisition(2, 11);
    SendFrame(5, {3});
    // The last packet never came: the frame ends by the machine's gap
    // time-out, which calls the frame end.
    m_detector->Flows().ImageChannel().OnFrameEnd();
    EXPECT_EQ(Posts(), (std::vector<Posted>{{q1msg::kMsgAcquisitionFailed, 31, 0}}));
    EXPECT_TRUE(Contains(Log(), "Template image acquiring failed, because of packet lost"));
}

} // namespace

} // namespace q1

namespace q1 {

namespace {

using namespace q1test;

struct TotalTimeoutCase {
    const char* name;
    bool wrongSizeFrame; // a frame started and was refused; else none started
};

class Q1TotalTimeoutTest : public Q1ImageReceptionTest, public ::testing::WithParamInterface<TotalTimeoutCase> {
protected:
    void TearDown() override
    {
        platform::FakeClock::Disable();
        Q1ImageReceptionTest::TearDown();
    }
};

TEST_P(Q1TotalTimeoutTest, FailsOnceWith22WhenNothingIsDelivered)
{
    if (GetParam().wrongSizeFrame) {
        SetInt(ids::Attr_Height, 5);
        SendFrame(5);
    }
    ASSERT_TRUE(Posts().empty());
    platform::FakeClock::Enable(50000);
    SetInt(ids::Cfg_TotalAcqTimeout, 100);
    m_detector->Steps().Restart();
    platform::FakeClock::Advance(101);
    for (int tick = 0; tick < 3; ++tick) m_detector->Flows().Acquisition().WaitAcquire();
    EXPECT_EQ(Posts(), (std::vector<Posted>{{q1msg::kMsgAcquisitionFailed, 22, 0}}));
    EXPECT_EQ(Occurrences(Log(), "Acquiring: total acquiring timeout = 101 ms"), 1);
    EXPECT_LE(Occurrences(Log(), "Received image size not correct"), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, Q1TotalTimeoutTest,
                         ::testing::Values(TotalTimeoutCase{"NoFrameStarted", false},
                                           TotalTimeoutCase{"WrongSizeFrame", true}),
                         [](const ::testing::TestParamInfo<TotalTimeoutCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

} // namespace q1
