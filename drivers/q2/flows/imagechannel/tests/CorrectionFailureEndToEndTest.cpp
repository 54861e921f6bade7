// Frames the calibration plug-in fails to correct, or keeps, through
// Brisa.so, SimConnection, SimCalibration and the simulated panel on the
// fake tick: each such frame is reported lost (Evt_ImageAbandoned with its
// number, and the log line that names its cause once), before its task
// ends; a stream that lost one ends with 29, a single shot whose image was
// lost with 3001, and a lost preview alone leaves its task a success. A
// frame the plug-in keeps past the end's longest wait is lost to its
// acquisition: reported then, and dropped when the plug-in gives it back,
// never an image after its task's end nor one of the next acquisition's; a
// frame kept for less is waited for and delivered in its task; the frames
// that waited behind the kept one are reported lost with it, before the
// task's end, and never once the plug-in lets go. A single
// shot that ends without that wait while the plug-in keeps its frames
// leaves them given up, logged but not reported (its task has ended): at
// the stop's end when it is stopped, at the time-out's when its finish
// never came; back after that, before or during the next acquisition,
// they reach no client. A row without a failure is the control.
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

/// Brisa connected to its panel, with the calibration plug-in's control.
class CalibratedPanelTest : public Q2FlowTest {
protected:
    void SetUp() override
    {
        Q2FlowTest::SetUp();
        ASSERT_TRUE(Create());
        ASSERT_TRUE(ConnectToPanel());
        ASSERT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
        calibration = fpdtest::SimCalibrationControlOf(m_calibrationLib);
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

class CorrectionFailureTest : public CalibratedPanelTest,
                              public ::testing::WithParamInterface<CorrectionFailureCase> {};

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
    // The log names the cause once a frame (a preview and its image share
    // a number): a failed correction is not a full buffer.
    for (int32_t frameNo : lost) {
        const std::string number = std::to_string(frameNo);
        EXPECT_EQ(Occurrences(Log(), "CDetectorQ2::Correction failed, FrameNo:" + number + "\n"),
                  static_cast<size_t>(std::count(lost.begin(), lost.end(), frameNo)))
            << "no log line, or more than one, for frame " << frameNo;
        EXPECT_FALSE(Contains(Log(), "Image buffer is full, FrameNo:" + number)) << frameNo;
    }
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

/// How the acquisition ends.
enum class Ending {
    kItsEnd,   ///< the panel's finish: the end waits for the frames in the plug-in
    kStop,     ///< Cmd_StopAcq once the shot's frames are all with the plug-in (no finish comes)
    kNoFinish, ///< no finish comes: the finish time-out fails the task (22)
};

/// How the plug-in is slow with a frame.
enum class Slowness {
    kTakesLate,   ///< CorrectImage keeps the image machine waiting before it takes the frame
    kAnswersLate, ///< the frame is taken at once and answered late
};

struct LateCorrectionCase {
    const char* name;
    int32_t cmd;
    /// The stream's frame count; 0 for a single shot (a preview, then its image).
    int32_t frames;
    /// The streamed frame (index, previews included) from which on the
    /// plug-in is slow, until the test lets it go.
    size_t held;
    Slowness slowness;
    /// Let go only once the task has ended (the end's wait ran out, or it
    /// ended without it), and once the next acquisition's frames have come;
    /// else within the wait (a stopped row: right after the stop, before
    /// the next acquisition starts).
    bool pastTheBound;
    /// The held frame's correction fails once let go.
    bool fails;
    int32_t endEvent;
    int32_t endCode;
    /// The streamed frames reported lost before the task's end: those in
    /// the plug-in when the wait ran out.
    std::vector<size_t> lostAtEnd;
    /// Then those that waited behind the held one and were not handed on:
    /// reported before the task's end too, never once the plug-in lets go.
    std::vector<size_t> lostWaiting;
    /// Stopped, the task of `cmd` ends with `endEvent` and the stop's
    /// succeeds.
    Ending ending = Ending::kItsEnd;
    /// Ended without the wait: the streamed frames still in the plug-in,
    /// given up at the stop's end or at the time-out's.
    std::vector<size_t> givenUpEarlier{};
};

void PrintTo(const LateCorrectionCase& c, std::ostream* out) { *out << c.name; }

class LateCorrectionTest : public CalibratedPanelTest, public ::testing::WithParamInterface<LateCorrectionCase> {
protected:
    int32_t Start(const LateCorrectionCase& c)
    {
        if (c.frames == 0) return Invoke(c.cmd);
        FpdParam count{};
        count.kind = FpdParamKind_Value;
        count.value = MakeIntValue(c.frames);
        return detector->Invoke(c.cmd, &count, 1);
    }
    /// The streamed frames of one acquisition: previews and images.
    static size_t FramesOf(const LateCorrectionCase& c) { return c.frames > 0 ? static_cast<size_t>(c.frames) : 2u; }
    /// The frame numbers of the images and previews among `events`.
    static std::vector<int32_t> FrameNumbers(const std::vector<RecordedEvent>& events, int32_t eventId)
    {
        std::vector<int32_t> numbers;
        for (const RecordedEvent& e : events) {
            if (e.eventId != eventId) continue;
            const FpdAttrEntry* frameNo = e.Property(ids::Enm_ImageTag_FrameNo);
            // A preview carries no frame number: its image id tells it.
            const FpdAttrEntry* imageId = e.Property(ids::Enm_ImageTag_ImageID);
            numbers.push_back(frameNo != nullptr ? frameNo->value.intValue
                                                 : (imageId != nullptr ? imageId->value.intValue : -1));
        }
        return numbers;
    }
    static std::vector<int32_t> Reported(const std::vector<RecordedEvent>& events)
    {
        std::vector<int32_t> numbers;
        for (const RecordedEvent& e : events)
            if (e.eventId == ids::Evt_ImageAbandoned) numbers.push_back(e.param1);
        return numbers;
    }
};

TEST_P(LateCorrectionTest, AFrameNotBackInTimeIsLostToItsAcquisitionAndReachesNoLaterOne)
{
    const LateCorrectionCase& c = GetParam();
    m_streamedBase = panel->StreamedFrames().size();
    const int32_t first = calibration->FrameCount();
    const int32_t held = first + static_cast<int32_t>(c.held);
    if (c.slowness == Slowness::kTakesLate)
        calibration->HoldCorrectionsFrom(held);
    else
        calibration->HoldAnswersFrom(held);
    struct Release {
        ISimCalibrationControl* calibration;
        ~Release() { calibration->HoldCorrections(false); }
    } release{calibration};
    if (c.fails) calibration->ScriptFrame({.frameIndex = held, .ok = false});
    // The shot's finish does not come: a stop or the finish time-out ends it.
    if (c.ending != Ending::kItsEnd) panel->AddFault(SimQ2Fault::NoPushes(0x02));
    ASSERT_EQ(Start(c), fpd::kPending);
    ASSERT_TRUE(RunUntil([&] { return calibration->HeldCorrections() == 1; }, 40000)) << Log();
    // A plug-in that takes the frame late holds the image machine's thread.
    const SettledTickSteps whileHeld = StepsWithout(c.slowness == Slowness::kTakesLate ? 1 : 0);
    if (c.ending != Ending::kItsEnd) {
        if (c.ending == Ending::kStop) {
            ASSERT_TRUE(whileHeld.RunUntil(
                [&] { return calibration->FrameCount() == first + static_cast<int32_t>(FramesOf(c)); }, 40000))
                << Log();
            ASSERT_EQ(Invoke(ids::Cmd_StopAcq), fpd::kPending);
            ASSERT_TRUE(whileHeld.RunUntil([&] { return Ended(ids::Cmd_StopAcq) && Ended(c.cmd); }, 60000)) << Log();
        } else {
            ASSERT_TRUE(whileHeld.RunUntil([&] { return Ended(c.cmd); }, 60000)) << Log();
        }
        if (!c.pastTheBound) {
            // Back after the end, before anything else starts.
            calibration->HoldCorrections(false);
            ASSERT_TRUE(calibration->WaitDelivered(20000));
            ASSERT_TRUE(Run(300));
        }
    } else if (!c.pastTheBound) {
        // The plug-in keeps the frame for 2 s of the end's wait of 5 s.
        ASSERT_TRUE(whileHeld.Run(2000));
        calibration->HoldCorrections(false);
        ASSERT_TRUE(RunUntilEnded(c.cmd, 60000)) << Log();
    } else {
        ASSERT_TRUE(whileHeld.RunUntil([&] { return Ended(c.cmd); }, 60000)) << Log();
    }
    if (c.ending == Ending::kStop) {
        EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{ids::Evt_TaskSucceed, ids::Cmd_StopAcq, fpd::kOk},
                                                        {c.endEvent, c.cmd, c.endCode}}));
    } else {
        EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{c.endEvent, c.cmd, c.endCode}}));
    }
    const std::vector<SimQ2StreamedFrame> streamed = Streamed();
    ASSERT_EQ(streamed.size(), FramesOf(c));
    const auto numbersOf = [&](const std::vector<size_t>& indexes) {
        std::vector<int32_t> numbers;
        for (size_t index : indexes) numbers.push_back(streamed[index].frameNo);
        return numbers;
    };
    // In the plug-in when the wait ran out, or waiting behind the held
    // frame: reported by number, before the end.
    const std::vector<RecordedEvent> atEnd = Events();
    std::vector<size_t> lostBeforeTheEnd = c.lostAtEnd;
    lostBeforeTheEnd.insert(lostBeforeTheEnd.end(), c.lostWaiting.begin(), c.lostWaiting.end());
    EXPECT_EQ(Reported(atEnd), numbersOf(lostBeforeTheEnd)) << Log();
    const auto endAt = std::find_if(atEnd.begin(), atEnd.end(), [](const RecordedEvent& e) {
        return e.eventId >= ids::Evt_TaskSucceed && e.eventId <= ids::Evt_TaskCanceled;
    });
    EXPECT_TRUE(std::none_of(endAt, atEnd.end(),
                             [](const RecordedEvent& e) { return e.eventId == ids::Evt_ImageAbandoned; }))
        << "a loss reported after the task's end";
    for (size_t i = 0; i < lostBeforeTheEnd.size(); ++i) {
        const int32_t frameNo = numbersOf(lostBeforeTheEnd)[i];
        const char* cause = i < c.lostAtEnd.size() ? "Not back from the calibration plug-in in time"
                                                   : "Not handed to the calibration plug-in before its acquisition ended";
        const std::string line = std::string("CDetectorQ2::") + cause + ", FrameNo:" + std::to_string(frameNo) + "\n";
        EXPECT_EQ(Occurrences(Log(), line), 1u) << Log();
        EXPECT_FALSE(Contains(Log(), "Image buffer is full, FrameNo:" + std::to_string(frameNo)));
    }
    const size_t imagesInTask = client.CountOf(ids::Evt_Image) + client.CountOf(ids::Evt_PreviewImage);

    // The next acquisition, while the plug-in still keeps the frame: its
    // frames wait behind it, and the held frame comes back in its course.
    ForgetEvents();
    const size_t nextBase = panel->StreamedFrames().size();
    ASSERT_EQ(Start(c), fpd::kPending);
    if (c.pastTheBound) {
        ASSERT_TRUE(whileHeld.RunUntil([&] { return panel->StreamedFrames().size() >= nextBase + FramesOf(c); },
                                       40000))
            << Log();
        calibration->HoldCorrections(false);
    }
    ASSERT_TRUE(RunUntilEnded(c.cmd, 60000)) << Log();
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{ids::Evt_TaskSucceed, c.cmd, fpd::kOk}})) << Log();
    ASSERT_TRUE(calibration->WaitDelivered(20000));
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 5000));
    std::vector<SimQ2StreamedFrame> next = panel->StreamedFrames();
    next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(nextBase));
    ASSERT_EQ(next.size(), FramesOf(c));
    std::vector<int32_t> nextImages;
    std::vector<int32_t> nextPreviews;
    for (const SimQ2StreamedFrame& frame : next)
        (frame.stream == SimQ2Stream::Preview ? nextPreviews : nextImages)
            .push_back(frame.stream == SimQ2Stream::Preview ? static_cast<int32_t>(frame.imageId) : frame.frameNo);
    // Its images are exactly its own, and none of the first acquisition's
    // came after that one's end.
    const std::vector<RecordedEvent> after = Events();
    EXPECT_EQ(FrameNumbers(after, ids::Evt_Image), nextImages);
    EXPECT_EQ(FrameNumbers(after, ids::Evt_PreviewImage), nextPreviews);
    // Nothing is reported once the plug-in lets go: not the frames that
    // waited behind the held one, nor any of the next acquisition's.
    EXPECT_EQ(Reported(after), std::vector<int32_t>{}) << Log();
    // Still in the plug-in when the acquisition ended without the wait:
    // given up by number, once a frame (a preview and its image share a
    // number), and not reported.
    const std::vector<int32_t> givenUp = numbersOf(c.givenUpEarlier);
    for (int32_t frameNo : givenUp) {
        const std::string line = "CDetectorQ2::Frame of an earlier acquisition still in the calibration plug-in "
                                 "given up, FrameNo:" +
                                 std::to_string(frameNo) + "\n";
        EXPECT_EQ(Occurrences(Log(), line), static_cast<size_t>(std::count(givenUp.begin(), givenUp.end(), frameNo)))
            << Log();
    }
    const bool withoutTheWait = c.ending != Ending::kItsEnd;
    if (c.pastTheBound || withoutTheWait) {
        for (int32_t frameNo : numbersOf(withoutTheWait ? c.givenUpEarlier : c.lostAtEnd))
            EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Frame back from the calibration plug-in after its acquisition "
                                        "gave it up, FrameNo:" +
                                            std::to_string(frameNo) + ", dropped"))
                << frameNo;
    }
    if (withoutTheWait) {
        // The shot's images are those back before its end, however late
        // the others come.
        EXPECT_EQ(imagesInTask, FramesOf(c) - c.givenUpEarlier.size());
    } else if (!c.pastTheBound) {
        // Kept within the wait: every frame delivered in its own task.
        EXPECT_EQ(imagesInTask, FramesOf(c));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateCorrectionTest,
    ::testing::Values(
        LateCorrectionCase{"StreamLastFrameTakenLate", ids::Cmd_ForceContinuousAcq, 3, 2, Slowness::kTakesLate, true,
                           false, ids::Evt_TaskFailed, fpd::kFrameLost, {2}, {}},
        LateCorrectionCase{"StreamMiddleFrameAnsweredLate", ids::Cmd_ForceContinuousAcq, 3, 1,
                           Slowness::kAnswersLate, true, false, ids::Evt_TaskFailed, fpd::kFrameLost, {1, 2}, {}},
        LateCorrectionCase{"StreamMiddleFrameTakenLate", ids::Cmd_ForceContinuousAcq, 3, 1, Slowness::kTakesLate, true,
                           false, ids::Evt_TaskFailed, fpd::kFrameLost, {1}, {2}},
        LateCorrectionCase{"SingleShotPreviewTakenLate", ids::Cmd_StartAcq, 0, 0, Slowness::kTakesLate, true, false,
                           ids::Evt_TaskFailed, fpd::kCaliGeneralError, {0}, {1}},
        LateCorrectionCase{"SingleShotImageTakenLateThenFailed", ids::Cmd_StartAcq, 0, 1, Slowness::kTakesLate, true,
                           true, ids::Evt_TaskFailed, fpd::kCaliGeneralError, {1}, {}},
        LateCorrectionCase{"ForcedSingleImageAnsweredLate", ids::Cmd_ForceSingleAcq, 0, 1, Slowness::kAnswersLate,
                           true, false, ids::Evt_TaskFailed, fpd::kCaliGeneralError, {1}, {}},
        LateCorrectionCase{"SingleShotImageTakenWithinTheWait", ids::Cmd_StartAcq, 0, 1, Slowness::kTakesLate, false,
                           false, ids::Evt_TaskSucceed, fpd::kOk, {}, {}},
        LateCorrectionCase{"StreamFrameAnsweredWithinTheWait", ids::Cmd_ForceContinuousAcq, 3, 1,
                           Slowness::kAnswersLate, false, false, ids::Evt_TaskSucceed, fpd::kOk, {}, {}},
        LateCorrectionCase{"StoppedShotPreviewKeptBackInTheNext", ids::Cmd_StartAcq, 0, 0, Slowness::kAnswersLate,
                           true, false, ids::Evt_TaskCanceled, fpd::kOk, {}, {}, Ending::kStop, {0, 1}},
        LateCorrectionCase{"StoppedShotImageKeptBackInTheNext", ids::Cmd_StartAcq, 0, 1, Slowness::kAnswersLate,
                           true, false, ids::Evt_TaskCanceled, fpd::kOk, {}, {}, Ending::kStop, {1}},
        LateCorrectionCase{"StoppedShotImageKeptBackBeforeTheNext", ids::Cmd_StartAcq, 0, 1, Slowness::kAnswersLate,
                           false, false, ids::Evt_TaskCanceled, fpd::kOk, {}, {}, Ending::kStop, {1}},
        LateCorrectionCase{"TimedOutShotImageKeptBackInTheNext", ids::Cmd_StartAcq, 0, 1, Slowness::kAnswersLate,
                           true, false, ids::Evt_TaskFailed, fpd::kTaskTimeout, {}, {}, Ending::kNoFinish, {1}},
        LateCorrectionCase{"TimedOutShotImageKeptBackBeforeTheNext", ids::Cmd_StartAcq, 0, 1, Slowness::kAnswersLate,
                           false, false, ids::Evt_TaskFailed, fpd::kTaskTimeout, {}, {}, Ending::kNoFinish, {1}}),
    [](const ::testing::TestParamInfo<LateCorrectionCase>& info) { return std::string(info.param.name); });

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
