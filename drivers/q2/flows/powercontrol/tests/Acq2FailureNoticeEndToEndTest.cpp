// An ACQ2 acquisition that the panel fails by its notice ("execute timeout"
// or "transfer aborted", the finish push of ACQ2 with its detail byte)
// while the calibration plug-in keeps the acquisition's frames, through
// Brisa.so, SimConnection, SimCalibration and the simulated panel on the
// fake tick: the task fails once with the notice's code, the frames still
// in the plug-in are given up at the failure (logged by number, not
// reported lost) and reach no client when the plug-in gives them back, and
// the next ACQ2 acquisition gets exactly its own images.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "fpd/FpdResult.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/Polling.h"
#include "testing/SimCalibrationLookup.h"
#include "testing/TextChecks.h"

namespace q2 {

namespace q2flow {
// Names of their own: the program's sources compile in unity batches.
namespace acq2_failure_notice {

/// The panel block's fields that make its acquisitions ACQ2 captures.
constexpr size_t kOffTriggerMode = 58;
constexpr size_t kOffPrepCapMode = 90; ///< followed by SelfCapEnable
constexpr uint8_t kTriggerPrep = 3;
constexpr uint8_t kCmdAcq2 = 0x26;
constexpr uint8_t kPushFinish = 0xEB;

struct NoticeCase {
    const char* name;
    /// The notice's detail byte, and the code the task fails with.
    uint8_t detail;
    int32_t code;
    /// The frame the plug-in keeps, and every one behind it: 0 the
    /// preview, 1 the image.
    size_t kept;
};

void PrintTo(const NoticeCase& c, std::ostream* out) { *out << c.name; }

/// Brisa connected to a panel whose acquisitions are ACQ2 captures (PREP
/// trigger, ACQ2 capture mode, self-capture on), with the calibration
/// plug-in's control.
class Acq2FailureNoticeTest : public Q2FlowTest, public ::testing::WithParamInterface<NoticeCase> {
protected:
    void SetUp() override
    {
        Q2FlowTest::SetUp();
        ASSERT_TRUE(panel->SetBlockBytes(SimQ2Block::All, kOffTriggerMode, {kTriggerPrep}));
        ASSERT_TRUE(panel->SetBlockBytes(SimQ2Block::All, kOffPrepCapMode, {1, 1}));
        ASSERT_TRUE(Create());
        ASSERT_TRUE(ConnectToPanel());
        ASSERT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
        calibration = fpdtest::SimCalibrationControlOf(m_calibrationLib);
        ASSERT_NE(calibration, nullptr);
        calibration->SetFrameRecordLimit(0);
        // The exposure's delay: its final answer and frames follow at once.
        ASSERT_EQ(SetInt(ids::Cfg_ClearAcqParam_DelayTime, 0), fpd::kOk);
        ForgetEvents();
    }

    void TearDown() override
    {
        if (calibration != nullptr) calibration->HoldCorrections(false);
        Q2FlowTest::TearDown();
    }

    /// Images of every kind the client received since the last ForgetEvents.
    size_t Images() { return CountSince(ids::Evt_Image) + CountSince(ids::Evt_PreviewImage); }
    size_t CountSince(int32_t eventId)
    {
        size_t n = 0;
        for (const RecordedEvent& e : Events())
            if (e.eventId == eventId) ++n;
        return n;
    }

    ISimCalibrationControl* calibration = nullptr;
    sysutil::sysdll m_calibrationLib;
};

TEST_P(Acq2FailureNoticeTest, TheTaskFailsOnceAndNothingOfItReachesTheClientAfterItsEnd)
{
    const NoticeCase& c = GetParam();
    // The panel sends the frames, but not its finish: its notice ends the
    // acquisitions instead.
    SimQ2Fault noFinish = SimQ2Fault::NoPushes(kCmdAcq2);
    noFinish.requests = 2;
    panel->AddFault(noFinish);
    const size_t base = panel->StreamedFrames().size();
    const int32_t first = calibration->FrameCount();
    calibration->HoldAnswersFrom(first + static_cast<int32_t>(c.kept));
    ASSERT_EQ(Invoke(ids::Cmd_Acq2), fpd::kPending);
    // The notice comes while the images are received (the frames on the
    // wire, the kept ones with the plug-in).
    ASSERT_TRUE(RunUntil(
        [&] {
            return Attr(ids::Attr_FsmState) == static_cast<int32_t>(q2state::kReceivingImages) &&
                   calibration->FrameCount() == first + 2 && calibration->HeldCorrections() == 1;
        },
        40000))
        << Log();
    ASSERT_TRUE(WaitUntil([&] { return Images() == c.kept; })) << Images();
    ASSERT_EQ(panel->StreamedFrames().size(), base + 2);

    panel->Push(kPushFinish, {kCmdAcq2, c.detail});
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Acq2)) << Log();
    ASSERT_TRUE(Run(300));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{ids::Evt_TaskFailed, ids::Cmd_Acq2, c.code}})) << Log();
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    // The frames still in the plug-in were given up at the failure, by
    // number (the preview and its image share one), and not reported.
    const std::vector<SimQ2StreamedFrame> streamed = panel->StreamedFrames();
    std::vector<int32_t> kept;
    for (size_t i = base + c.kept; i < base + 2; ++i) kept.push_back(streamed[i].frameNo);
    for (const int32_t frameNo : kept)
        EXPECT_EQ(Occurrences(Log(), "CDetectorQ2::Frame of an earlier acquisition still in the calibration plug-in "
                                     "given up, FrameNo:" +
                                         std::to_string(frameNo) + "\n"),
                  static_cast<size_t>(std::count(kept.begin(), kept.end(), frameNo)))
            << Log();

    // The plug-in gives them back after the end: dropped, no image and no loss.
    calibration->HoldCorrections(false);
    ASSERT_TRUE(calibration->WaitDelivered(20000));
    ASSERT_TRUE(Run(1000));
    EXPECT_EQ(Images(), c.kept) << "an image of the failed acquisition after its end";
    EXPECT_EQ(CountSince(ids::Evt_ImageAbandoned), 0u) << "given up, not reported lost";
    for (const int32_t frameNo : kept)
        EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Frame back from the calibration plug-in after its acquisition gave "
                                    "it up, FrameNo:" +
                                        std::to_string(frameNo) + ", dropped"))
            << frameNo;

    // The next ACQ2 acquisition gets exactly its own images, and its own
    // end (the same notice, after its images).
    ForgetEvents();
    ASSERT_EQ(Invoke(ids::Cmd_Acq2), fpd::kPending);
    ASSERT_TRUE(RunUntil(
        [&] {
            return Attr(ids::Attr_FsmState) == static_cast<int32_t>(q2state::kReceivingImages) &&
                   panel->StreamedFrames().size() == base + 4;
        },
        40000))
        << Log();
    ASSERT_TRUE(calibration->WaitDelivered(20000));
    ASSERT_TRUE(WaitUntil([&] { return Images() == 2; })) << Images();
    panel->Push(kPushFinish, {kCmdAcq2, c.detail});
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Acq2)) << Log();
    ASSERT_TRUE(Run(300));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{ids::Evt_TaskFailed, ids::Cmd_Acq2, c.code}})) << Log();
    const std::vector<SimQ2StreamedFrame> next = panel->StreamedFrames();
    std::vector<int32_t> images;
    for (const RecordedEvent& e : Events()) {
        if (e.eventId != ids::Evt_Image) continue;
        const FpdAttrEntry* frameNo = e.Property(ids::Enm_ImageTag_FrameNo);
        images.push_back(frameNo != nullptr ? frameNo->value.intValue : -1);
    }
    EXPECT_EQ(images, std::vector<int32_t>{next.at(base + 3).frameNo});
    EXPECT_EQ(CountSince(ids::Evt_PreviewImage), 1u);
    EXPECT_EQ(CountSince(ids::Evt_ImageAbandoned), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Acq2FailureNoticeTest,
    ::testing::Values(NoticeCase{"ExecuteTimeoutImageKept", 0xB2, fpd::kDetExecuteTimeout, 1},
                      NoticeCase{"ExecuteTimeoutPreviewKept", 0xB2, fpd::kDetExecuteTimeout, 0},
                      NoticeCase{"TransferAbortedImageKept", 0x8E, fpd::kTaskTimeout, 1}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

} // namespace acq2_failure_notice
} // namespace q2flow

} // namespace q2
