// The calibration plug-in's frames and dark-frame requests: which corrected
// frames reach the client, which a generation keeps, and which requests post
// which message after their pause on the process tick.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <memory>
#include <vector>

#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoDetectorFixture.h"
#include "fpd/FpdCaliFrameInfo.h"
#include "platform/clock/TickClock.h"

namespace corvo {
namespace corvotest {
namespace {

class CorvoCorrectedFramesTest : public CorvoDetectorTest {
protected:
    void SetUp() override
    {
        ASSERT_NE(Create(), nullptr);
        ParkMachine(corvostate::kReady);
        m_width = Read(ids::Attr_Width);
        m_height = Read(ids::Attr_Height);
        m_detector->Shared().imageWidth.store(m_width);
        m_detector->Shared().imageHeight.store(m_height);
        m_pixels.resize(static_cast<size_t>(m_width) * m_height);
        for (size_t i = 0; i < m_pixels.size(); ++i) m_pixels[i] = static_cast<uint16_t>(i * 3);
    }
    void Finish(uint32_t kind, uint32_t frame)
    {
        FpdCaliFrameInfo info{};
        info.frameKind = kind;
        info.frameNumber = frame;
        m_detector->CorrectFinished(true, m_pixels.data(), static_cast<int32_t>(m_pixels.size() * 2), &info);
    }

    int32_t m_width = 0;
    int32_t m_height = 0;
    std::vector<uint16_t> m_pixels;
};

TEST_F(CorvoCorrectedFramesTest, NormalFrameReachesTheClientTagged)
{
    m_detector->Modes().Install(std::make_unique<FakeAcquireMode>(1));
    Finish(0xAB22, 61);
    ASSERT_TRUE(m_client.WaitFor(1001));
    const RecordedEvent image = m_client.EventsOf(1001).front();
    EXPECT_EQ(image.pixels, m_pixels);
    ASSERT_NE(image.Property(ids::Enm_ImageTag_Maker), nullptr);
    EXPECT_STREQ(image.Property(ids::Enm_ImageTag_Maker)->value.text, "Zelmar");
    ASSERT_NE(image.Property(ids::Enm_ImageTag_FrameNo), nullptr);
    EXPECT_EQ(image.Property(ids::Enm_ImageTag_FrameNo)->value.intValue, 61);
}

// The client's callback holds the first frame while ten more arrive: the
// output takes nine and the tenth is counted as dropped and reported to the
// client with Evt_ImageAbandoned and its number, not lost unseen.
TEST_F(CorvoCorrectedFramesTest, FrameRefusedByAFullOutputIsCountedAsDroppedAndReported)
{
    std::latch release(1);
    std::atomic<bool> inCallback{false};
    m_client.onEvent = [&](const RecordedEvent& event) {
        if (event.eventId != 1001 || inCallback.exchange(true)) return;
        release.wait();
    };
    Finish(0xAB22, 100);
    ASSERT_TRUE(WaitUntil([&] { return inCallback.load(); }));
    for (uint32_t frame = 101; frame <= 109; ++frame) Finish(0xAB22, frame);
    EXPECT_EQ(m_detector->Shared().droppedFrames.load(), 0);
    // Its report waits for the held callback: the frame comes on a thread
    // of its own, as from the calibration plug-in.
    std::thread refused([&] { Finish(0xAB22, 110); });
    ASSERT_TRUE(WaitUntil([&] { return m_detector->Shared().droppedFrames.load() == 1; }));
    EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::Image buffer is full, FrameNo:110"));
    release.count_down();
    refused.join();
    ASSERT_TRUE(m_client.WaitFor(1001, 10));
    ASSERT_TRUE(m_client.WaitFor(1011));
    const std::vector<RecordedEvent> lost = m_client.EventsOf(1011);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].param1, 110);
}

TEST_F(CorvoCorrectedFramesTest, FreeSyncPreviewOnlySubFlowDropsPreviews)
{
    m_detector->Modes().Install(std::make_unique<FakeAcquireMode>(1));
    m_detector->WriteAttrInt(ids::Attr_UROM_TriggerMode, 5);
    m_detector->WriteAttrInt(ids::Attr_UROM_FreesyncSubFlow, 3);
    Finish(0xAB11, 3);
    Finish(0xAB22, 4); // a full frame still goes out, after the preview
    ASSERT_TRUE(m_client.WaitFor(1001));
    EXPECT_EQ(m_client.CountOf(1002), 0u);
}

TEST_F(CorvoCorrectedFramesTest, GainGenerationKeepsOnlyTheLastFrame)
{
    m_detector->Modes().Install(std::make_unique<FakeAcquireMode>(5));
    Finish(0xAB22, 1);
    m_pixels[0] = 0xBEEF;
    Finish(0xAB22, 2);
    EXPECT_EQ(m_detector->ImageRing().Count(), 1u);
    EXPECT_EQ(m_detector->ImageRing().Front().Pixels()[0], 0xBEEF);
    EXPECT_EQ(m_client.CountOf(1001), 0u);
}

TEST_F(CorvoCorrectedFramesTest, ShortFrameIsNotReadPastItsEnd)
{
    m_detector->Modes().Install(std::make_unique<FakeAcquireMode>(1));
    FpdCaliFrameInfo info{};
    info.frameKind = 0xAB22;
    m_detector->CorrectFinished(true, m_pixels.data(), 8, &info); // four pixels
    ASSERT_TRUE(m_client.WaitFor(1001));
    const RecordedEvent image = m_client.EventsOf(1001).front();
    ASSERT_EQ(image.pixels.size(), m_pixels.size());
    EXPECT_EQ(image.pixels[3], m_pixels[3]);
    EXPECT_EQ(image.pixels[4], 0);
}

// A frame the plug-in answers "not ok" (or without pixels) is reported lost
// with its number in every mode that hands frames on: to the client or to a
// gain run, which then keeps nothing. An offset run's frames are the
// plug-in's to count: none is reported.
struct FailedFrameRow {
    const char* name;
    int32_t mode;
    bool ok;          ///< the plug-in's flag (true: the pixels are missing)
    bool reported;
};

class CorvoFailedCorrectionTest : public CorvoCorrectedFramesTest,
                                  public ::testing::WithParamInterface<FailedFrameRow> {};

TEST_P(CorvoFailedCorrectionTest, IsReportedLostUnlessAnOffsetRunTakesIt)
{
    const FailedFrameRow& row = GetParam();
    m_detector->Modes().Install(std::make_unique<FakeAcquireMode>(row.mode));
    FpdCaliFrameInfo info{};
    info.frameKind = 0xAB22;
    info.frameNumber = 77;
    m_detector->CorrectFinished(row.ok, row.ok ? nullptr : m_pixels.data(),
                                static_cast<int32_t>(m_pixels.size() * 2), &info);
    EXPECT_EQ(m_detector->Shared().failedCorrections.load(), row.reported ? 1 : 0);
    EXPECT_EQ(m_detector->Shared().droppedFrames.load(), row.reported ? 1 : 0);
    EXPECT_EQ(Contains(m_dir->Log(), "CDetectorQ2::Correction failed, FrameNo:77"), row.reported);
    if (row.reported) {
        ASSERT_TRUE(m_client.WaitFor(ids::Evt_ImageAbandoned));
        EXPECT_EQ(m_client.EventsOf(ids::Evt_ImageAbandoned).front().param1, 77);
    } else {
        EXPECT_EQ(m_client.CountOf(ids::Evt_ImageAbandoned), 0u);
    }
    EXPECT_EQ(m_client.CountOf(ids::Evt_Image), 0u);
    EXPECT_EQ(m_detector->ImageRing().Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, CorvoFailedCorrectionTest,
                         ::testing::Values(FailedFrameRow{"Normal", 1, false, true},
                                           FailedFrameRow{"NormalWithoutPixels", 1, true, true},
                                           FailedFrameRow{"Sequence", 3, false, true},
                                           FailedFrameRow{"GainRun", 5, false, true},
                                           FailedFrameRow{"OffsetRun", 4, false, false}),
                         [](const ::testing::TestParamInfo<FailedFrameRow>& info) { return info.param.name; });

TEST_F(CorvoCorrectedFramesTest, UnknownDarkRequestPostsNothing)
{
    EXPECT_TRUE(m_detector->RequestDarkImage(0, 5));
    EXPECT_TRUE(PostedIds().empty());
    EXPECT_EQ(m_detector->Shared().darkRequestValue.load(), 0);
}

TEST_F(CorvoCorrectedFramesTest, OffsetDarkRequestPostsAfterItsPause)
{
    m_detector->Modes().Install(std::make_unique<FakeAcquireMode>(4));
    uint32_t waited = 0;
    OnMovingFakeTick([&] {
        const uint32_t start = platform::GetTickCount();
        EXPECT_TRUE(m_detector->RequestDarkImage(7, 0));
        waited = platform::TicksSince(start);
    });
    EXPECT_GE(waited, 500u);
    EXPECT_EQ(PostedIds(), std::vector<uint32_t>{corvomsg::kMsgDarkForOffsetCapture});
    EXPECT_EQ(m_detector->Shared().darkRequestValue.load(), 7);
}

} // namespace
} // namespace corvotest
} // namespace corvo
