// Frames the calibration plug-in fails to correct, through Brisa.so,
// SimConnection, SimCalibration and the simulated panel on the fake tick:
// each such frame is reported lost (Evt_ImageAbandoned with its number, and
// the log line), before its task ends; a stream that lost one ends with 29,
// a single shot whose image was lost with 3001, and a lost preview alone
// leaves its task a success. A row without a failure is the control.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "fpd/FpdResult.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/Polling.h"
#include "testing/TextChecks.h"

namespace q2 {

namespace q2flow {
namespace {

struct CorrectionFailureCase {
    const char* name;
    int32_t cmd;
    /// The stream's frame count; 0 for a single shot (a preview, then its image).
    int32_t frames;
    /// The frames the plug-in fails, as indexes of the frames the panel
    /// streamed (in the order it streamed them, previews included): the
    /// order in which they reach the plug-in.
    std::vector<size_t> failing;
    size_t images; ///< Evt_Image
    int32_t endEvent;
    int32_t endCode;
};

void PrintTo(const CorrectionFailureCase& c, std::ostream* out) { *out << c.name; }

class CorrectionFailureTest : public Q2FlowTest, public ::testing::WithParamInterface<CorrectionFailureCase> {
protected:
    void SetUp() override
    {
        Q2FlowTest::SetUp();
        ASSERT_TRUE(Create());
        ASSERT_TRUE(ConnectToPanel());
        ASSERT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
        m_calibrationLib.Load("SimCalibration.so");
        auto find = reinterpret_cast<SimCalibrationControlFn>(m_calibrationLib.Symbol(kSimCalibrationControlExport));
        ASSERT_NE(find, nullptr);
        calibration = find(nullptr);
        ASSERT_NE(calibration, nullptr);
        calibration->SetFrameRecordLimit(0);
        // The cleared exposure's delay: its final answer and frames follow at once.
        ASSERT_EQ(SetInt(ids::Cfg_ClearAcqParam_DelayTime, 0), fpd::kOk);
        ForgetEvents();
    }

    std::vector<SimQ2StreamedFrame> Streamed()
    {
        std::vector<SimQ2StreamedFrame> frames = panel->StreamedFrames();
        frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(std::min(m_streamedBase, frames.size())));
        return frames;
    }

    ISimCalibrationControl* calibration = nullptr;
    sysutil::sysdll m_calibrationLib;
    size_t m_streamedBase = 0;
};

TEST_P(CorrectionFailureTest, EveryFailedFrameIsReportedAndTheTaskEndsWithItsCode)
{
    const CorrectionFailureCase& c = GetParam();
    m_streamedBase = panel->StreamedFrames().size();
    const int32_t first = calibration->FrameCount();
    for (size_t index : c.failing) {
        SimCaliFrameScript script;
        script.frameIndex = first + static_cast<int32_t>(index);
        script.ok = false;
        calibration->ScriptFrame(script);
    }
    if (c.frames > 0) {
        FpdParam count{};
        count.kind = FpdParamKind_Value;
        count.value = MakeIntValue(c.frames);
        ASSERT_EQ(detector->Invoke(c.cmd, &count, 1), fpd::kPending);
    } else {
        ASSERT_EQ(Invoke(c.cmd), fpd::kPending);
    }
    ASSERT_TRUE(RunUntilEnded(c.cmd, 40000));
    const std::vector<SimQ2StreamedFrame> streamed = Streamed();
    // Every frame streamed went to the plug-in and came back from it (the
    // client's events then arrive in real time).
    ASSERT_TRUE(calibration->WaitDelivered(10000));
    ASSERT_EQ(calibration->FrameCount() - first, static_cast<int32_t>(streamed.size()));
    std::vector<int32_t> lost;
    for (size_t index : c.failing) {
        ASSERT_LT(index, streamed.size());
        lost.push_back(streamed[index].frameNo);
    }
    size_t previews = 0;
    for (size_t i = 0; i < streamed.size(); ++i)
        if (streamed[i].stream == SimQ2Stream::Preview &&
            std::find(c.failing.begin(), c.failing.end(), i) == c.failing.end())
            ++previews;
    EXPECT_TRUE(WaitWhileGrowing(
        [&] {
            return client.CountOf(ids::Evt_Image) + client.CountOf(ids::Evt_PreviewImage) +
                   client.CountOf(ids::Evt_ImageAbandoned);
        },
        streamed.size()))
        << "each frame streamed an image or a report";

    std::vector<int32_t> reported;
    for (const RecordedEvent& e : Events())
        if (e.eventId == ids::Evt_ImageAbandoned) reported.push_back(e.param1);
    EXPECT_EQ(reported, lost) << "each failed frame reported once, with its number";
    EXPECT_EQ(client.CountOf(ids::Evt_Image), c.images);
    EXPECT_EQ(client.CountOf(ids::Evt_PreviewImage), previews);
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{c.endEvent, c.cmd, c.endCode}}));
    for (int32_t frameNo : lost)
        EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Correction failed, FrameNo:" + std::to_string(frameNo)))
            << "no log line for frame " << frameNo;
    // The reports came before the task's end.
    const std::vector<RecordedEvent> events = Events();
    size_t lastReport = 0;
    size_t end = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].eventId == ids::Evt_ImageAbandoned) lastReport = i;
        if (events[i].eventId >= ids::Evt_TaskSucceed && events[i].eventId <= ids::Evt_TaskCanceled) end = i;
    }
    if (!lost.empty()) {
        EXPECT_GT(end, lastReport);
    }
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 5000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);

    // The next acquisition is not charged with an earlier one's failures.
    ForgetEvents();
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_StartAcq));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{ids::Evt_TaskSucceed, ids::Cmd_StartAcq, fpd::kOk}}));
}

TEST_F(CorrectionFailureTest, AnImageNotBackInTimeFailsItsShotAndIsChargedToNoLaterOne)
{
    // The plug-in holds the shot's image (it then fails it) past the
    // longest wait of the shot's end: the fate of the image is not known,
    // so the shot is no success; the image's failure, reported when it
    // comes, is not the next shot's.
    const int32_t first = calibration->FrameCount();
    calibration->HoldCorrectionsFrom(first + 1);
    struct Release {
        ISimCalibrationControl* calibration;
        ~Release() { calibration->HoldCorrections(false); }
    } release{calibration};
    SimCaliFrameScript script;
    script.frameIndex = first + 1;
    script.ok = false;
    calibration->ScriptFrame(script);
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_StartAcq, 40000));
    EXPECT_EQ(calibration->HeldCorrections(), 1);
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{ids::Evt_TaskFailed, ids::Cmd_StartAcq, fpd::kCaliGeneralError}}));
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Acquisition ended with 1 frames not back from the calibration plug-in"));
    calibration->HoldCorrections(false);
    ASSERT_TRUE(calibration->WaitDelivered(10000));
    ASSERT_TRUE(WaitUntil([&] { return client.CountOf(ids::Evt_ImageAbandoned) == 1; }));
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 5000));

    ForgetEvents();
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_StartAcq));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{ids::Evt_TaskSucceed, ids::Cmd_StartAcq, fpd::kOk}}));
    ASSERT_TRUE(WaitUntil([&] { return client.CountOf(ids::Evt_Image) == 1; }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CorrectionFailureTest,
    ::testing::Values(
        CorrectionFailureCase{"StreamOneFrameFails", ids::Cmd_ForceContinuousAcq, 4, {1}, 3, ids::Evt_TaskFailed,
                              fpd::kFrameLost},
        CorrectionFailureCase{"StreamEveryFrameFails", ids::Cmd_ForceContinuousAcq, 3, {0, 1, 2}, 0,
                              ids::Evt_TaskFailed, fpd::kFrameLost},
        CorrectionFailureCase{"SingleShotCorrected", ids::Cmd_StartAcq, 0, {}, 1, ids::Evt_TaskSucceed, fpd::kOk},
        CorrectionFailureCase{"SingleShotImageFails", ids::Cmd_StartAcq, 0, {1}, 0, ids::Evt_TaskFailed,
                              fpd::kCaliGeneralError},
        CorrectionFailureCase{"ForcedSingleImageFails", ids::Cmd_ForceSingleAcq, 0, {1}, 0, ids::Evt_TaskFailed,
                              fpd::kCaliGeneralError},
        CorrectionFailureCase{"TimedClearImageFails", ids::Cmd_ClearAcq, 0, {1}, 0, ids::Evt_TaskFailed,
                              fpd::kCaliGeneralError},
        CorrectionFailureCase{"SingleShotPreviewFails", ids::Cmd_StartAcq, 0, {0}, 1, ids::Evt_TaskSucceed,
                              fpd::kOk},
        CorrectionFailureCase{"SingleShotBothFail", ids::Cmd_StartAcq, 0, {0, 1}, 0, ids::Evt_TaskFailed,
                              fpd::kCaliGeneralError}),
    [](const ::testing::TestParamInfo<CorrectionFailureCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace q2flow

} // namespace q2
