// The acquiring state's actions on frames from the simulated panel: lost
// packets asked for again and the frame handed to the mode pixel-exact,
// packets that never come bounded by the retransfer count and ending in the
// no-image handling, a held frame completed as an orphan, the slots handed to
// the mode once each in order, and the no-image watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/flows/imagechannel/CorvoImageChannelFlow.h"
#include "drivers/corvo/tests/CorvoImageFixture.h"
#include "drivers/q2/proto/Q2Command.h"
#include "platform/clock/TickClock.h"

namespace corvo {
namespace corvotest {
namespace {

class CorvoAcquiringTest : public CorvoImageTest {
protected:
    void SetUp() override
    {
        CorvoImageTest::SetUp();
        if (HasFatalFailure()) return;
        auto mode = std::make_unique<FakeAcquireMode>(1, FakeAcquireMode::Keep::kBytes);
        m_mode = mode.get();
        m_detector->Modes().Preset(std::move(mode)); // in place of the first Normal mode
        m_detector->Shared().currentCommand.store(ids::Cmd_StartAcq);
    }

    /// The packet re-requests the panel received: {first, last}.
    std::vector<std::pair<int32_t, int32_t>> Rerequests()
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const SimCorvoLogEntry& entry : Requests())
            if (entry.command == q2::Q2CMD_REPLENISH && entry.payload.size() >= 4)
                out.emplace_back((entry.payload[0] << 8) | entry.payload[1], (entry.payload[2] << 8) | entry.payload[3]);
        return out;
    }
    /// The panel re-sends packets `packets` of frame `frame` and closes them
    /// with an end frame.
    void Resend(uint16_t frame, const std::vector<int32_t>& packets)
    {
        const Geometry g = FullGeometry();
        Bytes stream;
        for (int32_t k : packets) {
            const Bytes packet = Packet(g, 0xAB22, frame, k);
            stream.insert(stream.end(), packet.begin(), packet.end());
        }
        if (!stream.empty()) panel->PushRaw(stream);
        panel->PushRaw(Control(2, 0x22, frame));
        ASSERT_TRUE(Quiet());
    }
    bool PostedOf(const std::vector<uint32_t>& posted, uint32_t id)
    {
        return std::find(posted.begin(), posted.end(), id) != posted.end();
    }

    FakeAcquireMode* m_mode = nullptr;
};

TEST_F(CorvoAcquiringTest, PacketsLostOnceAreAskedForAndTheFrameReachesTheMode)
{
    SendFrame(0x22, 12, {10, 11, 12});
    EXPECT_TRUE(PostedOf(PostedIds(), corvomsg::kMsgFrameComplete));
    EXPECT_TRUE(m_detector->Flows().ImageChannel().CompleteFrame());
    ASSERT_TRUE(Quiet());
    EXPECT_EQ(Rerequests(), (std::vector<std::pair<int32_t, int32_t>>{{8, 12}}));
    Resend(12, {10, 11, 12});
    EXPECT_TRUE(PostedOf(PostedIds(), corvomsg::kMsgImageCompleteCycleGoesOn));
    m_detector->Flows().ImageChannel().StartCalibration();
    const std::vector<FakeAcquireMode::Frame> frames = m_mode->Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].number, 12);
    EXPECT_EQ(frames[0].kind, 0xAB22);
    const std::vector<uint16_t> expected = Expected(FullGeometry(), 12);
    ASSERT_EQ(frames[0].bytes.size(), expected.size() * 2);
    EXPECT_EQ(std::memcmp(frames[0].bytes.data(), expected.data(), frames[0].bytes.size()), 0);
}

TEST_F(CorvoAcquiringTest, PacketsThatNeverComeAreAskedForRetransferCountTimes)
{
    m_detector->WriteAttrInt(ids::Cfg_RetransferCount, 2);
    SendFrame(0x22, 12, {10});
    for (int32_t cycle = 0; cycle < 2; ++cycle) {
        ASSERT_TRUE(m_detector->Flows().ImageChannel().CompleteFrame()) << cycle;
        ASSERT_TRUE(Quiet());
        Resend(12, {}); // lost again
    }
    PostedIds();
    EXPECT_FALSE(m_detector->Flows().ImageChannel().CompleteFrame());
    EXPECT_TRUE(PostedOf(PostedIds(), corvomsg::kMsgNoImage));
    ASSERT_TRUE(Quiet());
    EXPECT_EQ(Rerequests().size(), 2u);
    m_client.Clear();
    EXPECT_TRUE(m_detector->Flows().ImageChannel().OnNoImage());
    EXPECT_EQ(m_client.CountOf(1003), 1u);
    const std::vector<FsmMessage> posted = CorvoDetectorTest::Posted();
    const auto failed = std::find_if(posted.begin(), posted.end(),
                                     [](const FsmMessage& m) { return m.message == corvomsg::kMsgTaskFailed; });
    ASSERT_NE(failed, posted.end());
    EXPECT_EQ(failed->Data(), static_cast<uint32_t>(ids::Cmd_StartAcq));
    EXPECT_EQ(failed->DataEx(), 22u);
    EXPECT_EQ(m_detector->Shared().currentCommand.load(), 0);
}

TEST_F(CorvoAcquiringTest, AHeldFrameCompletedByItsResendGoesOutAsOrphan)
{
    SendFrame(0x22, 40, {3});
    m_detector->Shared().orphanPending.store(true);
    const Geometry g = FullGeometry();
    panel->PushRaw(Packet(g, 0xAB22, 40, 3)); // its end frame is lost
    ASSERT_TRUE(Quiet());
    PostedIds();
    EXPECT_FALSE(m_detector->Flows().ImageChannel().CompleteFrame());
    ASSERT_TRUE(m_client.WaitFor(1012));
    const RecordedEvent image = m_client.EventsOf(1012).front();
    EXPECT_EQ(image.pixels, Expected(g, 40));
    ASSERT_NE(image.Property(ids::Enm_ImageTag_FrameNo), nullptr);
    EXPECT_EQ(image.Property(ids::Enm_ImageTag_FrameNo)->value.intValue, 40);
    EXPECT_NE(image.Property(ids::Enm_ImageTag_FpdSerialNo), nullptr);
    EXPECT_TRUE(PostedOf(PostedIds(), corvomsg::kMsgAcquisitionFinished));
}

TEST_F(CorvoAcquiringTest, Acq2SlotsGoToTheModeOnceInOrder)
{
    m_detector->WriteAttrInt(ids::Attr_UROM_PrepCapMode, 1);
    m_detector->WriteAttrInt(ids::Attr_UROM_TriggerMode, 3);
    m_detector->WriteAttrInt(ids::Attr_UROM_HWOffsetType, 0);
    m_detector->WriteAttrInt(ids::Cfg_Acq2SubFlow, 0);
    SendFrame(0x21, 100);
    SendFrame(0x22, 101);
    m_detector->Flows().ImageChannel().StartCalibration();
    m_detector->Flows().ImageChannel().StartCalibration();
    const std::vector<FakeAcquireMode::Frame> frames = m_mode->Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].number, 100);
    EXPECT_EQ(frames[0].kind, 0xAB21);
    EXPECT_EQ(frames[1].number, 101);
    EXPECT_EQ(frames[1].kind, 0xAB22);
}

// A complete frame in slot 1 that the machine has not yet handed on when
// the panel begins the next frame: kept in the normal flow (the panel may
// begin at once after the acknowledgement), cleared by a dark-first set's
// first frame.
struct NextBeginCase {
    const char* name;
    int32_t triggerMode;
    uint8_t nextKind;
    size_t handedOn;
};
void PrintTo(const NextBeginCase& c, std::ostream* os) { *os << c.name; }

class CorvoNextBeginTest : public CorvoAcquiringTest, public ::testing::WithParamInterface<NextBeginCase> {};

TEST_P(CorvoNextBeginTest, AFrameNotYetHandedOnMeetsTheNextFramesBegin)
{
    const NextBeginCase& c = GetParam();
    m_detector->WriteAttrInt(ids::Attr_UROM_TriggerMode, c.triggerMode);
    m_detector->WriteAttrInt(ids::Attr_UROM_HWOffsetType, 0);
    SendFrame(0x22, 5);
    SendControl(1, c.nextKind, 6);
    m_detector->Flows().ImageChannel().StartCalibration();
    const std::vector<FakeAcquireMode::Frame> frames = m_mode->Frames();
    ASSERT_EQ(frames.size(), c.handedOn);
    if (c.handedOn != 0) {
        EXPECT_EQ(frames[0].number, 5);
        // Taken once: the next begin now clears it, and it is not handed again.
        SendControl(1, c.nextKind, 7);
        m_detector->Flows().ImageChannel().StartCalibration();
        EXPECT_EQ(m_mode->Frames().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CorvoNextBeginTest,
                         ::testing::Values(NextBeginCase{"NormalSecondFrame", 2, 0x22, 1},
                                           NextBeginCase{"NormalPreview", 2, 0x11, 1},
                                           NextBeginCase{"DarkFirstSet", 5, 0x21, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CorvoAcquiringTest, NoImageWithinTheTimeoutPostsTheNoImageMessage)
{
    m_detector->Shared().noImageTimeout.store(1000);
    m_detector->Shared().lastImageTick.store(platform::GetTickCount());
    m_detector->Flows().ImageChannel().MonitorAcquiring();
    EXPECT_FALSE(PostedOf(PostedIds(), corvomsg::kMsgNoImage));
    m_detector->Shared().lastImageTick.store(platform::GetTickCount() - 5000);
    m_detector->Flows().ImageChannel().MonitorAcquiring();
    EXPECT_TRUE(PostedOf(PostedIds(), corvomsg::kMsgNoImage));
}

} // namespace
} // namespace corvotest
} // namespace corvo
