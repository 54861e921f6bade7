// The image output of a detector whose machine is parked (its posts
// recorded): the calibration plug-in's corrected frames by acquisition type
// and outcome, the held images and their limit, a preview delivered at
// once, a frame shorter than the image, the dark-frame requests, and the
// delivery of the held images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/proto/Q1Frame.h"
#include "drivers/q1/tests/Q1DetectorFixture.h"

namespace q1 {

namespace {

using namespace q1test;

class Q1ImageOutputTest : public Q1DetectorTest {
protected:
    void SetUp() override
    {
        Create();
        Park(ids::Enm_State_Busy, q1state::kImageReceived);
        SetInt(ids::Attr_Width, 4);
        SetInt(ids::Attr_Height, 2);
        for (uint16_t i = 0; i < 8; ++i) m_pixels[i] = static_cast<uint16_t>(100 + i);
        m_info.frameNumber = 17;
        m_info.frameKind = Enm_Q1Prefix_Image22;
        m_info.averageValue = 33;
        m_info.centreValue = 44;
        m_info.correctFlag = 0x10001;
    }

    void Correct(bool ok, int32_t bytes = 16) { m_detector->CorrectFinished(ok, m_pixels, bytes, &m_info); }

    uint16_t m_pixels[8]{};
    FpdCaliFrameInfo m_info{};
};

struct CorrectCase {
    const char* name;
    int32_t type;
    bool ok;
    int32_t bytes;
    /// kMsgNone: nothing posted.
    uint32_t message;
    size_t held;
    /// The frame reported lost (Evt_ImageAbandoned with its number, and the
    /// log line of its failed correction) and the acquisition's correction
    /// noted as failed.
    bool lost;
    /// The first sub-frame of the two-frame flow.
    bool firstSubFrame = false;
};

class Q1CorrectFinishedTest : public Q1ImageOutputTest, public ::testing::WithParamInterface<CorrectCase> {};

TEST_P(Q1CorrectFinishedTest, PostsByTypeAndHoldsTheImage)
{
    const CorrectCase& c = GetParam();
    if (c.firstSubFrame) {
        SetInt(ids::Attr_UROM_PrepCapMode, ids::Enm_PrepCapMode_Acq2);
        SetInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Prep);
        m_info.frameKind = Enm_Q1Prefix_Image21;
    }
    m_detector->SetAcquisition(c.type == 7 ? 7 : 2, c.type);
    Correct(c.ok, c.bytes);
    if (c.message == q1msg::kMsgNone) {
        EXPECT_TRUE(Posts().empty());
    } else {
        EXPECT_EQ(Posts(), (std::vector<Posted>{{c.message, 0, 0}}));
    }
    EXPECT_EQ(m_detector->Flows().ImageChannel().HeldImageCount(), c.held);
    EXPECT_TRUE(Contains(Log(), "Correct process finished"));
    const std::vector<RecordedEvent> lost = m_client.EventsOf(1011);
    EXPECT_EQ(lost.size(), c.lost ? 1u : 0u);
    if (!lost.empty()) {
        EXPECT_EQ(lost[0].param1, 17);
    }
    // The cause once, and no full buffer: the buffer was not full.
    EXPECT_EQ(Occurrences(Log(), "CDetectorQ1::Correction failed, FrameNo:17,"), c.lost ? 1u : 0u);
    EXPECT_FALSE(Contains(Log(), "Image buffer is full, FrameNo:17"));
    EXPECT_EQ(m_detector->Flows().ImageChannel().CorrectionFailed(), c.lost);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Q1CorrectFinishedTest,
    ::testing::Values(CorrectCase{"SingleDelivered", 1, true, 16, q1msg::kMsgImageDelivered, 1, false},
                      CorrectCase{"GainDelivered", 11, true, 16, q1msg::kMsgGainImageDelivered, 1, false},
                      CorrectCase{"DefectDelivered", 20, true, 16, q1msg::kMsgDefectImageDelivered, 1, false},
                      CorrectCase{"SingleFailed", 1, false, 16, q1msg::kMsgCorrectionFailed, 0, true},
                      CorrectCase{"StreamFrameFailed", 7, false, 16, q1msg::kMsgCorrectionFailed, 0, true},
                      CorrectCase{"PostOffsetDarkFailed", 9, false, 16, q1msg::kMsgCorrectionFailed, 0, true},
                      // The second sub-frame ends the task, and fails it.
                      CorrectCase{"FirstSubFrameFailed", 15, false, 16, q1msg::kMsgNone, 0, true, true},
                      CorrectCase{"FirstSubFrameDelivered", 15, true, 16, q1msg::kMsgNone, 1, false, true},
                      // The template flows' failures are theirs to report; the
                      // offset flow takes its next dark frame.
                      CorrectCase{"GainFailed", 19, false, 16, q1msg::kMsgGainImageFailed, 0, false},
                      CorrectCase{"DefectFailed", 13, false, 16, q1msg::kMsgDefectImageFailed, 0, false},
                      CorrectCase{"OffsetDarkFailed", 10, false, 16, q1msg::kMsgCorrectionFailed, 0, false},
                      // Fewer bytes than the image: never read past them.
                      CorrectCase{"ShortFrameFails", 1, true, 15, q1msg::kMsgCorrectionFailed, 0, true}),
    [](const ::testing::TestParamInfo<CorrectCase>& info) { return std::string(info.param.name); });

TEST_F(Q1ImageOutputTest, HeldImagesCarryTheirPropertiesAndASixthIsDropped)
{
    m_detector->SetAcquisition(1, 1);
    for (int i = 0; i < 6; ++i) Correct(true);
    EXPECT_EQ(m_detector->Flows().ImageChannel().HeldImageCount(), 5u);
    EXPECT_EQ(Posts().size(), 6u);
    // The sixth is not lost unseen: the client hears of it, by its number.
    const std::vector<RecordedEvent> dropped = m_client.EventsOf(1011);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].param1, 17);
    m_detector->Flows().ImageChannel().FlushPreviousImages();
    EXPECT_EQ(m_detector->Flows().ImageChannel().HeldImageCount(), 0u);
    ASSERT_TRUE(m_client.WaitFor(1001, 5));
    const RecordedEvent image = m_client.EventsOf(1001).front();
    EXPECT_EQ(image.pixels, std::vector<uint16_t>(m_pixels, m_pixels + 8));
    ASSERT_NE(image.Property(ids::Enm_ImageTag_FrameNo), nullptr);
    EXPECT_EQ(image.Property(ids::Enm_ImageTag_FrameNo)->value.intValue, 17);
    EXPECT_EQ(std::string(image.Property(ids::Enm_ImageTag_Maker)->value.text), "Zelmar");
    EXPECT_EQ(image.Property(ids::Enm_ImageTag_AvgValue)->value.intValue, 33);
    EXPECT_EQ(image.Property(ids::Enm_ImageTag_CenterValue)->value.intValue, 44);
    EXPECT_EQ(image.Property(ids::Enm_ImageTag_CorrectFlag)->value.intValue, 0x10001);
    ASSERT_NE(image.Property(ids::Enm_ImageTag_Model), nullptr);
}

TEST_F(Q1ImageOutputTest, PreviewGoesOutAtOnceAndPostsNothing)
{
    m_detector->SetAcquisition(1, 1);
    m_info.frameKind = Enm_Q1Prefix_Preview;
    Correct(true);
    EXPECT_TRUE(Posts().empty());
    EXPECT_EQ(m_detector->Flows().ImageChannel().HeldImageCount(), 0u);
    EXPECT_TRUE(m_client.WaitFor(1002));
}

struct DarkCase {
    const char* name;
    int32_t type;
    bool answer;
    uint32_t darkType;
};

class Q1DarkImageTest : public Q1ImageOutputTest, public ::testing::WithParamInterface<DarkCase> {};

TEST_P(Q1DarkImageTest, AsksForTheDarkFrameOfItsType)
{
    const DarkCase& c = GetParam();
    SetInt(ids::Cfg_PostOffsetStart_DelayTime, 0);
    m_detector->SetAcquisition(1, c.type);
    EXPECT_EQ(m_detector->RequestDarkImage(0x10123, 0), c.answer);
    EXPECT_EQ(m_detector->Flows().Acquisition().DelayTime(), 0x0123);
    if (c.answer) {
        EXPECT_EQ(Posts(), (std::vector<Posted>{{q1msg::kMsgStartAcquisition, 2, c.darkType}}));
    } else {
        EXPECT_TRUE(Posts().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Q1DarkImageTest,
                         ::testing::Values(DarkCase{"Single", 1, true, 9}, DarkCase{"PanelStarted", 5, true, 9},
                                           DarkCase{"Gain", 11, true, 12}, DarkCase{"Defect", 13, true, 14},
                                           DarkCase{"Continuous", 7, false, 0}),
                         [](const ::testing::TestParamInfo<DarkCase>& info) { return std::string(info.param.name); });

} // namespace

} // namespace q1
