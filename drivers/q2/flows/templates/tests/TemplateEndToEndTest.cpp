// The calibration template runs through Brisa.so on the simulated panel and
// the simulated calibration plug-in, on the fake tick: the offset run with
// the dark frames the plug-in asks for, its failures, the gain run with the
// panel's make flow and an acquisition inside it, and the aborts by state.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "drivers/shared/calibration/OffsetRunWatch.h"
#include "fpd/FpdResult.h"
#include "fpd/ICalibrationEventSink.h"
#include "framework/util/FileSystem.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/EventRecorder.h"
#include "testing/SimCalibrationLookup.h"
#include "testing/TextChecks.h"

namespace q2 {

namespace q2flow {
namespace {

constexpr int32_t kSwPostOffset = 0x20000;
constexpr int32_t kHwPreOffset = 0x1;
constexpr uint8_t kWriteRomT = 0x76;
constexpr uint8_t kSingle = 0x02;
constexpr uint8_t kPrepSingleTime = 0x06;
constexpr uint8_t kPreOffsetCapture = 0x25;
constexpr uint8_t kEnterSpecialFlow = 0xC5;
constexpr uint8_t kQuitSpecialFlow = 0xC6;
/// The frame kind of a preview in the plug-in's frame record.
constexpr uint32_t kPreviewKind = 0x11;

FpdParam IntParam(int32_t value)
{
    FpdParam param{};
    param.kind = FpdParamKind_Value;
    param.value = MakeIntValue(value);
    return param;
}

/// The make-flow request of `kind`: flow 2 (template making), the kind, 255 x 0xFF.
std::vector<uint8_t> MakeFlowPayload(uint8_t kind)
{
    std::vector<uint8_t> payload = {2, kind};
    payload.resize(257, 0xFF);
    return payload;
}

class TemplateFlowTest : public Q2FlowTest {
protected:
    void SetUp() override
    {
        Q2FlowTest::SetUp();
        // A loaded machine may take a little longer than the fixture waits
        // to settle the new detector in kDisconnected.
        const bool created = Create();
        ASSERT_NE(detector, nullptr);
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(created || RunUntilState(q2state::kDisconnected, 3000));
        calibration = fpdtest::SimCalibrationControlOf(m_calibrationLib);
        ASSERT_NE(calibration, nullptr);
        ASSERT_TRUE(ConnectToPanel());
        // No preview of a pre-offset dark capture: it would reach the plug-in
        // as a dark frame of its own. A capture whose answer tells of a
        // preview (SINGLE, PREP_SINGLE_TIME) still sends it, first.
        SimQ2Settings settings = panel->Settings();
        settings.sendPreview = false;
        // A dark frame follows its capture's last answer by its read-out, as
        // the offset run's states expect.
        settings.readoutMs = 100;
        panel->SetSettings(settings);
        ForgetEvents();
        const FpdParam option = IntParam(kSwPostOffset);
        FpdParam params[] = {option};
        ASSERT_EQ(detector->Invoke(ids::Cmd_SetCorrectOption, params, 1), fpd::kPending);
        ASSERT_TRUE(RunUntilEnded(ids::Cmd_SetCorrectOption));
        ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 1000));
        ASSERT_EQ(Attr(ids::Attr_CurrentCorrectOption), kSwPostOffset);
        ForgetEvents();
        panel->ClearLog();
    }

    int32_t InvokeInt(int32_t cmd, std::vector<int32_t> values)
    {
        std::vector<FpdParam> params;
        for (int32_t v : values) params.push_back(IntParam(v));
        return detector->Invoke(cmd, params.data(), static_cast<int32_t>(params.size()));
    }

    /// The payloads of the requests of `command` the driver sent since ClearLog.
    std::vector<std::vector<uint8_t>> Payloads(uint8_t command)
    {
        std::vector<std::vector<uint8_t>> out;
        for (const SimQ2LogEntry& e : FromDriver())
            if (e.command == command) out.push_back(e.payload);
        return out;
    }

    /// The last task event of `cmd`.
    TaskEvent LastEnd(int32_t cmd)
    {
        TaskEvent last{0, 0, 0};
        for (const TaskEvent& e : TaskEvents())
            if (e.id >= 4 && e.id <= 6 && e.param1 == cmd) last = e;
        return last;
    }

    bool RunUntilState(uint32_t state, uint32_t maxMs)
    {
        return RunUntil([&] { return static_cast<uint32_t>(Attr(ids::Attr_FsmState)) == state; }, maxMs);
    }

    /// The calibration plug-in's calls whose name begins with `prefix`.
    std::vector<std::string> CalibrationCalls(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& call : calibration->Calls())
            if (call.rfind(prefix, 0) == 0) out.push_back(call);
        return out;
    }

    /// The frame events since ForgetEvents, from the `from`th event on, are
    /// one shot's, of the exposure whose preview was the plug-in's frame
    /// `preview` and whose full frame the next one: its preview, then its image.
    void ExpectOneShotsFrames(int32_t preview, size_t from = 0)
    {
        const std::vector<RecordedEvent> frames = FrameEventsFrom(Events(), from);
        ASSERT_EQ(frames.size(), 2u) << Log();
        EXPECT_EQ(frames[0].eventId, ids::Evt_PreviewImage);
        EXPECT_EQ(frames[1].eventId, ids::Evt_Image);
        const std::vector<SimCaliFrame> seen = calibration->Frames();
        ASSERT_GT(seen.size(), static_cast<size_t>(preview + 1));
        const SimCaliFrame& full = seen[static_cast<size_t>(preview + 1)];
        EXPECT_EQ(seen[static_cast<size_t>(preview)].info.frameKind, kPreviewKind);
        EXPECT_EQ(seen[static_cast<size_t>(preview)].info.imageId, full.info.imageId);
        const FpdAttrEntry* frameNo = frames[1].Property(ids::Enm_ImageTag_FrameNo);
        ASSERT_NE(frameNo, nullptr);
        EXPECT_EQ(frameNo->value.intValue, static_cast<int32_t>(full.info.frameNumber));
        for (const RecordedEvent& e : frames) {
            const FpdAttrEntry* imageId = e.Property(ids::Enm_ImageTag_ImageID);
            ASSERT_NE(imageId, nullptr);
            EXPECT_EQ(imageId->value.intValue, static_cast<int32_t>(full.info.imageId));
        }
    }

    /// Cmd_GainInit through the make flow into the gain run state.
    void OpenGainRun()
    {
        ASSERT_EQ(Invoke(ids::Cmd_GainInit), fpd::kPending);
        ASSERT_TRUE(RunUntilEnded(ids::Cmd_GainInit, 20000));
        ASSERT_TRUE(RunUntilState(q2state::kGainTemplate, 5000));
    }

    ISimCalibrationControl* calibration = nullptr;

private:
    sysutil::sysdll m_calibrationLib;
};

TEST_F(TemplateFlowTest, OffsetRunCapturesTheRequestedDarkFramesAndRestoresTheOption)
{
    SimCaliOffsetRun run;
    run.totalFrames = 2;
    run.types = {1, 0};
    calibration->ScriptOffsetRun(run);
    ASSERT_EQ(Invoke(ids::Cmd_OffsetGeneration), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_OffsetGeneration, 60000)) << Log();
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_OffsetGeneration, 0}}));
    ASSERT_TRUE(RunUntilState(q2state::kReady, 2000));
    EXPECT_EQ(Attr(ids::Attr_OffsetValidityState), 1);
    EXPECT_EQ(Attr(ids::Attr_OffsetValidFrames), 2);
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), kSwPostOffset);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    // The first capture and the type-0 request's, each 1000 ms; the panel's
    // free-sync sub-flow 1 makes the type-1 request's the bare capture.
    const std::vector<std::vector<uint8_t>> prep(2, std::vector<uint8_t>{0x03, 0xE8});
    EXPECT_EQ(Payloads(kPrepSingleTime), prep);
    ASSERT_EQ(Payloads(kPreOffsetCapture).size(), 1u);
    EXPECT_EQ(Payloads(kPreOffsetCapture)[0], (std::vector<uint8_t>{0, 0})) << "no payload, as it goes on the wire";
    EXPECT_EQ(Commands().size(), 3u) << "nothing else was sent";
    EXPECT_EQ(calibration->RequestResults(), (std::vector<bool>{true, true}));
    const std::vector<std::string> calls = calibration->Calls();
    const auto at = [&](const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    EXPECT_LT(at("SetCorrectOption(0)"), at("PrepareOffsetGeneration()"));
    EXPECT_LT(at("PrepareOffsetGeneration()"), at("OffsetGeneration()"));
    ASSERT_FALSE(CalibrationCalls("SetCorrectOption").empty());
    EXPECT_EQ(CalibrationCalls("SetCorrectOption").back(), "SetCorrectOption(131072)");
    EXPECT_EQ(panel->Violations(), std::vector<std::string>{});
}

/// A task that captures on a panel whose previews are off, and that leaves
/// the image channel idle once it ended.
struct CaptureWithoutPreviews {
    const char* name;
    int32_t cmd;
    /// The panel's request that captures, sent by the task at least once.
    uint8_t capture;
};

std::ostream& operator<<(std::ostream& out, const CaptureWithoutPreviews& c) { return out << c.name; }

class CaptureWithoutPreviewsTest : public TemplateFlowTest,
                                   public ::testing::WithParamInterface<CaptureWithoutPreviews> {};

// Every image a capture's answers tell the image channel of arrives, with
// the panel's previews off too: once the task ended, the next offset
// generation starts at once (no "last image not transmitted") and the
// channel never waits out its no-image time for an image that is not coming.
TEST_P(CaptureWithoutPreviewsTest, LeavesTheImageChannelIdle)
{
    const CaptureWithoutPreviews& c = GetParam();
    // Every dark frame the plug-in asks for is a PREP_SINGLE_TIME capture.
    SimCaliOffsetRun run;
    run.totalFrames = 2;
    run.types = {fpd::kDarkForOffset};
    calibration->ScriptOffsetRun(run);
    ASSERT_EQ(Invoke(c.cmd), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(c.cmd, 60000)) << Log();
    EXPECT_EQ(LastEnd(c.cmd), (TaskEvent{4, c.cmd, 0}));
    ASSERT_TRUE(RunUntilState(q2state::kReady, 5000));
    EXPECT_FALSE(Payloads(c.capture).empty());

    calibration->ScriptOffsetRun(run);
    ForgetEvents();
    ASSERT_EQ(Invoke(ids::Cmd_OffsetGeneration), fpd::kPending) << "the image channel is idle";
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_OffsetGeneration, 60000)) << Log();
    EXPECT_EQ(LastEnd(ids::Cmd_OffsetGeneration), (TaskEvent{4, ids::Cmd_OffsetGeneration, 0}));
    ASSERT_TRUE(RunUntilState(q2state::kReady, 5000));
    // Past the channel's no-image time (30 s) after the last frame.
    ASSERT_TRUE(Run(35000));
    for (const RecordedEvent& e : Events()) EXPECT_NE(e.eventId, ids::Evt_AcqTimeout) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    PreviewsOff, CaptureWithoutPreviewsTest,
    ::testing::Values(CaptureWithoutPreviews{"OffsetGeneration", ids::Cmd_OffsetGeneration, kPrepSingleTime},
                      CaptureWithoutPreviews{"ForceSingleAcq", ids::Cmd_ForceSingleAcq, kSingle}),
    [](const ::testing::TestParamInfo<CaptureWithoutPreviews>& info) { return std::string(info.param.name); });

struct OffsetFailure {
    const char* name;
    std::function<void(ISimQ2PanelControl&, ISimCalibrationControl&)> arrange;
    int32_t code;
};

std::ostream& operator<<(std::ostream& out, const OffsetFailure& c) { return out << c.name; }

class OffsetFailureTest : public TemplateFlowTest, public ::testing::WithParamInterface<OffsetFailure> {};

TEST_P(OffsetFailureTest, EndsWithTheCodeAndTheOptionBack)
{
    SimCaliOffsetRun run;
    run.totalFrames = 1;
    calibration->ScriptOffsetRun(run);
    GetParam().arrange(*panel, *calibration);
    ASSERT_EQ(Invoke(ids::Cmd_OffsetGeneration), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_OffsetGeneration, 60000));
    EXPECT_EQ(LastEnd(ids::Cmd_OffsetGeneration), (TaskEvent{5, ids::Cmd_OffsetGeneration, GetParam().code}));
    ASSERT_TRUE(RunUntilState(q2state::kReady, 5000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Attr(ids::Attr_OffsetValidityState), 0) << "no template was made";
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), kSwPostOffset);
}

INSTANTIATE_TEST_SUITE_P(
    Offset, OffsetFailureTest,
    ::testing::Values(
        OffsetFailure{"FirstAnswerBusy",
                      [](ISimQ2PanelControl& p, ISimCalibrationControl&) {
                          p.AddFault(SimQ2Fault::ResultByte(kPrepSingleTime, 0x86, {4}));
                      },
                      1021},
        OffsetFailure{"ThirdAnswerMissing",
                      [](ISimQ2PanelControl& p, ISimCalibrationControl&) {
                          p.AddFault(SimQ2Fault::Silent(kPrepSingleTime, 2, 2));
                      },
                      fpd::kTaskTimeout},
        OffsetFailure{"PrepareRefused",
                      [](ISimQ2PanelControl&, ISimCalibrationControl& c) {
                          c.FailOperation("PrepareOffsetGeneration", 3003);
                      },
                      3003},
        OffsetFailure{"GenerationRefused",
                      [](ISimQ2PanelControl&, ISimCalibrationControl& c) {
                          c.FailOperation("OffsetGeneration", 3004);
                      },
                      3004}),
    [](const ::testing::TestParamInfo<OffsetFailure>& info) { return std::string(info.param.name); });

/// An offset run whose dark frame the plug-in answers only after the run
/// has ended.
struct LateDarkFrame {
    const char* name;
    /// The plug-in's refusal of the template; 0: it is made.
    int32_t refused;
    /// The answer comes while the next single shot's frame waits behind it,
    /// else before that shot starts.
    bool backInTheNextShot;
};

std::ostream& operator<<(std::ostream& out, const LateDarkFrame& c) { return out << c.name; }

class LateDarkFrameTest : public TemplateFlowTest, public ::testing::WithParamInterface<LateDarkFrame> {};

// An offset run's dark frame is the plug-in's alone, whenever it comes back:
// one answered after the run ended (made or refused, the run's mode left)
// is dropped with its number in the log, reaches the client neither as an
// image nor as a lost frame, and the next shot's image is exactly its own.
TEST_P(LateDarkFrameTest, ReachesNoClient)
{
    const LateDarkFrame& c = GetParam();
    SimCaliOffsetRun run;
    run.totalFrames = 1;
    calibration->ScriptOffsetRun(run);
    if (c.refused != 0) calibration->FailOperation("OffsetGeneration", c.refused);
    // The run's first capture sends its preview to the plug-in (its full
    // frame is skipped); the pre-offset dark capture's frame follows.
    const int32_t preview = calibration->FrameCount();
    const int32_t dark = preview + 1;
    calibration->HoldAnswersFrom(dark);
    struct Release {
        ISimCalibrationControl* calibration;
        ~Release() { calibration->HoldCorrections(false); }
    } release{calibration};
    ForgetEvents();
    ASSERT_EQ(Invoke(ids::Cmd_OffsetGeneration), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_OffsetGeneration, 60000)) << Log();
    EXPECT_EQ(LastEnd(ids::Cmd_OffsetGeneration),
              (TaskEvent{c.refused != 0 ? 5 : 4, ids::Cmd_OffsetGeneration, c.refused}));
    ASSERT_TRUE(RunUntilState(q2state::kReady, 5000));
    ASSERT_EQ(calibration->FrameCount(), dark + 1);
    ASSERT_EQ(calibration->HeldCorrections(), 1) << "the dark frame's answer is still in the plug-in";
    EXPECT_EQ(calibration->Frames()[static_cast<size_t>(preview)].info.frameKind, kPreviewKind);
    const uint32_t darkNo = calibration->Frames()[static_cast<size_t>(dark)].info.frameNumber;
    if (!c.backInTheNextShot) {
        calibration->HoldCorrections(false);
        ASSERT_TRUE(calibration->WaitDelivered(20000));
        ASSERT_TRUE(Run(500));
    }
    // Only the first capture's preview, shown as the client's previews are.
    const std::vector<RecordedEvent> runFrames = FrameEventsFrom(Events());
    ASSERT_EQ(runFrames.size(), 1u) << Log();
    EXPECT_EQ(runFrames[0].eventId, ids::Evt_PreviewImage);

    ForgetEvents();
    ASSERT_EQ(Invoke(ids::Cmd_ForceSingleAcq), fpd::kPending);
    if (c.backInTheNextShot) {
        // The shot's preview and full frame taken, their answers behind the dark frame's.
        ASSERT_TRUE(RunUntil([&] { return calibration->FrameCount() == dark + 3; }, 30000)) << Log();
        calibration->HoldCorrections(false);
    }
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_ForceSingleAcq, 30000)) << Log();
    EXPECT_EQ(LastEnd(ids::Cmd_ForceSingleAcq), (TaskEvent{4, ids::Cmd_ForceSingleAcq, 0}));
    ASSERT_TRUE(calibration->WaitDelivered(20000));
    ASSERT_TRUE(RunUntilState(q2state::kReady, 5000));
    ASSERT_TRUE(Run(500));
    ASSERT_EQ(calibration->FrameCount(), dark + 3);
    ExpectOneShotsFrames(dark + 1);
    EXPECT_EQ(Occurrences(Log(), "CDetectorQ2::Frame of an offset run back from the calibration plug-in after the "
                                 "run ended, FrameNo:" +
                                     std::to_string(darkNo) + ", dropped\n"),
              1u)
        << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Offset, LateDarkFrameTest,
    ::testing::Values(LateDarkFrame{"RefusedBackBeforeTheNextShot", fpd::kOpenFileFailed, false},
                      LateDarkFrame{"MadeBackInTheNextShot", 0, true}),
    [](const ::testing::TestParamInfo<LateDarkFrame>& info) { return std::string(info.param.name); });

// The offset mode clears the panel's pre-offset through the correction
// chain; a panel that refuses the ROM write leaves the option set, and the
// run does not start.
TEST_F(TemplateFlowTest, OffsetRunFailsWhenThePanelKeepsItsHardwareOffset)
{
    ForgetEvents();
    ASSERT_EQ(InvokeInt(ids::Cmd_SetCorrectOption, {kHwPreOffset}), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_SetCorrectOption));
    ASSERT_EQ(LastEnd(ids::Cmd_SetCorrectOption), (TaskEvent{4, ids::Cmd_SetCorrectOption, 0}));
    ASSERT_TRUE(RunUntilState(q2state::kReady, 2000));
    ForgetEvents();
    panel->ClearLog();
    panel->AddFault(SimQ2Fault::ResultByte(kWriteRomT, 0xC2));
    ASSERT_EQ(Invoke(ids::Cmd_OffsetGeneration), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_OffsetGeneration, 20000));
    EXPECT_EQ(LastEnd(ids::Cmd_OffsetGeneration), (TaskEvent{5, ids::Cmd_OffsetGeneration, fpd::kPreconditionFailed}));
    ASSERT_TRUE(RunUntilState(q2state::kReady, 5000));
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), kHwPreOffset);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_TRUE(Payloads(kPrepSingleTime).empty()) << "no dark capture";
}

TEST_F(TemplateFlowTest, GainRunGoesThroughTheMakeFlowAndDeliversItsImageOnReturn)
{
    OpenGainRun();
    EXPECT_EQ(Payloads(kEnterSpecialFlow), std::vector<std::vector<uint8_t>>{MakeFlowPayload(1)});
    EXPECT_EQ(LastEnd(ids::Cmd_GainInit), (TaskEvent{4, ids::Cmd_GainInit, 0}));
    EXPECT_EQ(Attr(ids::Attr_CurrentTransaction), 1);
    EXPECT_EQ(Attr(ids::Attr_State), 2) << "busy for the run";

    ForgetEvents();
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_StartAcq, 30000));
    // The image goes out on the output thread once the run state is back;
    // each tick step waits for that thread to call back or rest.
    ASSERT_TRUE(RunUntil([&] {
        for (const RecordedEvent& e : Events())
            if (e.eventId == 1001) return true;
        return false;
    }, 30000)) << Log();
    ASSERT_TRUE(RunUntilState(q2state::kGainTemplate, 2000));

    EXPECT_EQ(InvokeInt(ids::Cmd_GainGeneration, {}), fpd::kOk);
    EXPECT_EQ(Attr(ids::Attr_GainValidityState), 1);

    ForgetEvents();
    ASSERT_EQ(Invoke(ids::Cmd_FinishGenerationProcess), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_FinishGenerationProcess, 20000));
    EXPECT_EQ(LastEnd(ids::Cmd_FinishGenerationProcess), (TaskEvent{4, ids::Cmd_FinishGenerationProcess, 0}));
    ASSERT_TRUE(RunUntilState(q2state::kReady, 2000));
    EXPECT_EQ(Payloads(kQuitSpecialFlow), std::vector<std::vector<uint8_t>>{MakeFlowPayload(1)});
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), kSwPostOffset);
    EXPECT_EQ(Attr(ids::Attr_CurrentTransaction), 0);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(panel->Violations(), std::vector<std::string>{});
}

TEST_F(TemplateFlowTest, AGainRunImageThePlugInFailsIsReportedLostAndTheRunGoesOn)
{
    // The run's acquisition keeps its end (the selection of the image is
    // where the run fails); the image that will not come is reported.
    OpenGainRun();
    SimCaliFrameScript script;
    script.frameIndex = calibration->FrameCount() + 1; // behind the shot's preview
    script.ok = false;
    calibration->ScriptFrame(script);
    ForgetEvents();
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_StartAcq, 30000));
    ASSERT_TRUE(calibration->WaitDelivered(10000));
    ASSERT_TRUE(RunUntil([&] {
        for (const RecordedEvent& e : Events())
            if (e.eventId == ids::Evt_ImageAbandoned) return true;
        return false;
    }, 5000));
    ASSERT_TRUE(RunUntilState(q2state::kGainTemplate, 2000));
    std::vector<int32_t> reported;
    size_t images = 0;
    for (const RecordedEvent& e : Events()) {
        if (e.eventId == ids::Evt_ImageAbandoned) reported.push_back(e.param1);
        if (e.eventId == ids::Evt_Image) ++images;
    }
    const std::vector<SimQ2StreamedFrame> streamed = panel->StreamedFrames();
    ASSERT_FALSE(streamed.empty());
    EXPECT_EQ(reported, std::vector<int32_t>{streamed.back().frameNo});
    EXPECT_EQ(images, 0u);
    EXPECT_EQ(LastEnd(ids::Cmd_StartAcq), (TaskEvent{4, ids::Cmd_StartAcq, 0}));
}

TEST_F(TemplateFlowTest, ARejectedMakeFlowStillOpensTheGainRun)
{
    panel->AddFault(SimQ2Fault::ResultByte(kEnterSpecialFlow, 0x86, {4}));
    OpenGainRun();
    EXPECT_EQ(LastEnd(ids::Cmd_GainInit), (TaskEvent{4, ids::Cmd_GainInit, 0}));
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Try enter template make flow failed, ErrCode:1021."));
}

/// Where the abort comes, and what makes the run reach that state.
struct AbortCase {
    const char* name;
    int32_t cmd;                 ///< the run's command
    int32_t atState;             ///< Q2_FSM's state when the abort comes
    std::function<void(ISimQ2PanelControl&, ISimCalibrationControl&)> arrange;
    bool restoreRefused;         ///< the plug-in refuses the option restore
};

std::ostream& operator<<(std::ostream& out, const AbortCase& c) { return out << c.name; }

class AbortTest : public TemplateFlowTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(AbortTest, EndsCancelledWithTheOptionBack)
{
    const AbortCase& c = GetParam();
    SimCaliOffsetRun run;
    run.totalFrames = 2;
    calibration->ScriptOffsetRun(run);
    c.arrange(*panel, *calibration);
    ASSERT_EQ(Invoke(c.cmd), fpd::kPending);
    ASSERT_TRUE(RunUntilState(c.atState, 20000));
    if (c.restoreRefused) calibration->FailOperation("SetCorrectOption", 3010);
    const uint32_t abortTick = platform::GetTickCount();
    ASSERT_EQ(detector->Abort(), fpd::kPending);
    ASSERT_TRUE(RunUntil([&] { return LastEnd(c.cmd).id == 6; }, 30000)) << Log();
    const uint32_t cancelledAfter = platform::GetTickCount() - abortTick;
    ASSERT_TRUE(RunUntilState(q2state::kReady, 2000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Attr(ids::Attr_CurrentTransaction), 0);
    if (c.restoreRefused) {
        EXPECT_GE(cancelledAfter, 3000u) << "kCalibrationAborted gives up after its limit";
        EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Recover correction setting failed."));
    } else {
        EXPECT_EQ(CalibrationCalls("SetCorrectOption").back(), "SetCorrectOption(131072)");
        EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), kSwPostOffset);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ByState, AbortTest,
    ::testing::Values(
        // Aborted while the dark capture is answered: taken at the wait's next look.
        AbortCase{"OffsetIn40", ids::Cmd_OffsetGeneration, 40,
                  [](ISimQ2PanelControl& p, ISimCalibrationControl&) {
                      SimQ2Settings settings = p.Settings();
                      settings.exposureReadyMs = 1000;
                      p.SetSettings(settings);
                  },
                  false},
        AbortCase{"GainIn43", ids::Cmd_GainInit, 43, [](ISimQ2PanelControl&, ISimCalibrationControl&) {}, false},
        // Aborted while the make flow is entered: carried out on entering kGainTemplate.
        AbortCase{"GainIn46", ids::Cmd_GainInit, 46,
                  [](ISimQ2PanelControl& p, ISimCalibrationControl&) {
                      p.AddFault(SimQ2Fault::Late(kEnterSpecialFlow, 1000));
                  },
                  false},
        AbortCase{"GainIn43RestoreRefused", ids::Cmd_GainInit, 43, [](ISimQ2PanelControl&, ISimCalibrationControl&) {},
                  true}),
    [](const ::testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.name); });


/// The ends of `cmd`'s task (Evt_TaskSucceed, Evt_TaskFailed, Evt_TaskCanceled)
/// among `events`.
size_t TaskEnds(const std::vector<RecordedEvent>& events, int32_t cmd)
{
    size_t n = 0;
    for (const RecordedEvent& e : events) n += e.eventId >= 4 && e.eventId <= 6 && e.param1 == cmd ? 1 : 0;
    return n;
}

/// An offset generation as the calibration plug-in drives it.
struct PlugInDrivenRun {
    const char* name;
    /// The plug-in's run as a test scripts it; none: the plug-in's own.
    std::optional<SimCaliOffsetRun> script;
    /// The panel's read-out of a dark frame after its capture's last answer.
    uint32_t readoutMs;
    int32_t endEvent;
    int32_t code;
    /// The one alarm line the run's end writes, or null.
    const char* stalledLine;
};

std::ostream& operator<<(std::ostream& out, const PlugInDrivenRun& c) { return out << c.name; }

SimCaliOffsetRun RunOf(int32_t frames, bool requestsFrames)
{
    SimCaliOffsetRun run;
    run.totalFrames = frames;
    run.requestsFrames = requestsFrames;
    return run;
}

class PlugInDrivenRunTest : public TemplateFlowTest, public ::testing::WithParamInterface<PlugInDrivenRun> {};

// Whatever the plug-in does, the generation ends, once: with success and the
// template when it drives the run (the stand-in's own run, and one whose dark
// frames come before the driver has taken their capture's last answer), or,
// when it never asks for a dark frame, failed with 22 after the one bound,
// the line naming what did not come.
TEST_P(PlugInDrivenRunTest, EndsOnceWithItsOutcome)
{
    const PlugInDrivenRun& c = GetParam();
    SimQ2Settings settings = panel->Settings();
    settings.readoutMs = c.readoutMs;
    panel->SetSettings(settings);
    const std::string offsetTemplate = calibration->TemplateDir() + "offset.tpl";
    ASSERT_FALSE(PathExists(offsetTemplate));
    if (c.script) calibration->ScriptOffsetRun(*c.script);
    ASSERT_EQ(Invoke(ids::Cmd_OffsetGeneration), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_OffsetGeneration, 2 * drv::kOffsetRunStepMs)) << Log();
    ASSERT_TRUE(RunUntilState(q2state::kReady, 5000)) << Log();
    ASSERT_TRUE(Run(1000));
    EXPECT_EQ(TaskEnds(Events(), ids::Cmd_OffsetGeneration), 1u) << Log();
    EXPECT_EQ(LastEnd(ids::Cmd_OffsetGeneration), (TaskEvent{c.endEvent, ids::Cmd_OffsetGeneration, c.code})) << Log();
    EXPECT_EQ(PathExists(offsetTemplate), c.endEvent == 4);
    EXPECT_EQ(Attr(ids::Attr_OffsetValidityState), c.endEvent == 4 ? 1 : 0);
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), kSwPostOffset);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    if (c.stalledLine != nullptr) {
        EXPECT_EQ(Occurrences(Log(), c.stalledLine), 1u) << Log();
        EXPECT_FALSE(CalibrationCalls("AbortCalibration").empty());
    } else {
        EXPECT_FALSE(Contains(Log(), "Offset generation: no dark")) << Log();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Offset, PlugInDrivenRunTest,
    ::testing::Values(
        PlugInDrivenRun{"TheStandInsOwnRun", std::nullopt, 100, 4, 0, nullptr},
        PlugInDrivenRun{"DarkFramesAheadOfTheirCapturesLastAnswer", RunOf(3, true), 0, 4, 0, nullptr},
        PlugInDrivenRun{"APlugInThatNeverAsksForADarkFrame", RunOf(2, false), 100, 5, fpd::kTaskTimeout,
                        "CDetectorQ2::Offset generation: no dark-frame request from the calibration plug-in within "
                        "30000 ms, the run ends\n"}),
    [](const ::testing::TestParamInfo<PlugInDrivenRun>& info) { return std::string(info.param.name); });

/// How the client ends a running offset generation.
struct RunEnding {
    const char* name;
    /// Cmd_Disconnect (then a new connect), else Abort().
    bool disconnect;
    /// The plug-in asks for no dark frame (the run waits on it), else it
    /// asks for each, and the end comes while the run waits on the panel.
    bool plugInSilent;
};

std::ostream& operator<<(std::ostream& out, const RunEnding& c) { return out << c.name; }

class RunEndingTest : public TemplateFlowTest, public ::testing::WithParamInterface<RunEnding> {};

// The generation ends there, cancelled once, the plug-in's generation
// aborted; the next exposure's frame is that acquisition's image and makes
// no template.
TEST_P(RunEndingTest, EndsTheRunOnceAndTheNextExposureIsItsOwn)
{
    const RunEnding& c = GetParam();
    const std::string offsetTemplate = calibration->TemplateDir() + "offset.tpl";
    calibration->ScriptOffsetRun(RunOf(2, !c.plugInSilent));
    ASSERT_EQ(Invoke(ids::Cmd_OffsetGeneration), fpd::kPending);
    // Waiting on the plug-in, or for the dark frame the plug-in asked for.
    const uint32_t waitingIn = c.plugInSilent ? q2state::kOffsetGenerating : q2state::kDarkCaptureRequested;
    ASSERT_TRUE(RunUntilState(waitingIn, 20000)) << Log();
    const size_t abortsBefore = CalibrationCalls("AbortCalibration").size();
    if (c.disconnect) {
        ASSERT_EQ(Invoke(ids::Cmd_Disconnect), fpd::kPending);
        ASSERT_TRUE(RunUntilEnded(ids::Cmd_Disconnect, 5000)) << Log();
        ASSERT_TRUE(RunUntilState(q2state::kDisconnected, 2000));
    } else {
        ASSERT_EQ(detector->Abort(), fpd::kPending);
    }
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_OffsetGeneration, 5000)) << Log();
    EXPECT_EQ(LastEnd(ids::Cmd_OffsetGeneration), (TaskEvent{6, ids::Cmd_OffsetGeneration, 0}));
    EXPECT_GT(CalibrationCalls("AbortCalibration").size(), abortsBefore);
    if (c.disconnect) {
        ASSERT_TRUE(ConnectToPanel()) << Log();
    }
    ASSERT_TRUE(RunUntilState(q2state::kReady, 10000)) << Log();
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), kSwPostOffset);

    // The plug-in done with the run (a request it made may sleep on the tick).
    ASSERT_TRUE(RunUntil([&] { return calibration->WaitDelivered(0); }, 5000));
    const int32_t shot = calibration->FrameCount();
    const size_t shotEvents = Events().size(); // after the run's first preview
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_StartAcq, 30000)) << Log();
    EXPECT_EQ(LastEnd(ids::Cmd_StartAcq), (TaskEvent{4, ids::Cmd_StartAcq, 0}));
    ASSERT_TRUE(calibration->WaitDelivered(20000));
    ASSERT_TRUE(RunUntil([&] { return !FrameEventsFrom(Events(), shotEvents).empty(); }, 5000)) << Log();
    ASSERT_TRUE(Run(2000));
    ASSERT_EQ(calibration->FrameCount(), shot + 2) << "the shot's preview and full frame";
    ExpectOneShotsFrames(shot, shotEvents);
    EXPECT_FALSE(PathExists(offsetTemplate)) << "the exposure's frame made a template";
    EXPECT_EQ(Attr(ids::Attr_OffsetValidityState), 0);
    EXPECT_EQ(TaskEnds(Events(), ids::Cmd_OffsetGeneration), 1u) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Offset, RunEndingTest,
    ::testing::Values(RunEnding{"AbortWhileThePlugInIsAwaited", false, true},
                      RunEnding{"DisconnectWhileThePlugInIsAwaited", true, true},
                      RunEnding{"DisconnectWhileADarkFrameIsAwaited", true, false}),
    [](const ::testing::TestParamInfo<RunEnding>& info) { return std::string(info.param.name); });

/// Where in an offset generation the client cuts it.
enum class RunPoint {
    /// The first capture's frame skipped, the driver's pause before the
    /// plug-in prepares its run: before the plug-in's first request. The
    /// capture's preview is still in the plug-in, answered after the end.
    kStart,
    /// A frame in the plug-in, the next one asked for and captured: its
    /// frame still to come from the panel.
    kBetweenFrames,
    /// All frames but the last in the plug-in, the last one captured: its
    /// frame, which would end the run with the template, still to come.
    kLastStep,
};

struct CutOffsetRun {
    const char* name;
    /// Cmd_Disconnect (then a new connect), else Abort().
    bool disconnect;
    RunPoint point;
};

std::ostream& operator<<(std::ostream& out, const CutOffsetRun& c) { return out << c.name; }

class CutOffsetRunTest : public TemplateFlowTest, public ::testing::WithParamInterface<CutOffsetRun> {
protected:
    /// The calls of the plug-in from the `from`th on.
    std::vector<std::string> CallsFrom(size_t from)
    {
        std::vector<std::string> calls = calibration->Calls();
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())));
        return calls;
    }
};

// An offset generation cut anywhere ends there: once, cancelled, before the
// step under way is carried out (no frame of the capture in flight comes
// first, the plug-in is not prepared nor asked for its template), with the
// plug-in's generation aborted, the earlier template left as it was and the
// option back; nothing of the run follows, and the next shot's frames are
// its own.
TEST_P(CutOffsetRunTest, EndsOnceAtOnceAndWritesNothing)
{
    const CutOffsetRun& c = GetParam();
    const std::string offsetTemplate = calibration->TemplateDir() + "offset.tpl";
    const std::string earlier = "an earlier offset template";
    std::filesystem::create_directories(calibration->TemplateDir());
    {
        std::ofstream out(offsetTemplate, std::ios::binary);
        out << earlier;
    }
    const auto templateText = [&] {
        std::ifstream in(offsetTemplate, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const auto cut = [&] {
        if (c.disconnect) {
            ASSERT_EQ(Invoke(ids::Cmd_Disconnect), fpd::kPending);
        } else {
            ASSERT_EQ(detector->Abort(), fpd::kPending);
        }
    };
    // A capture's frame follows its answer by 2 s: a cut lands while it is
    // still to come.
    SimQ2Settings settings = panel->Settings();
    settings.readoutMs = 2000;
    panel->SetSettings(settings);
    const int32_t totalFrames = c.point == RunPoint::kLastStep ? 2 : 3;
    calibration->ScriptOffsetRun(RunOf(totalFrames, true));
    if (c.point == RunPoint::kStart) calibration->HoldAnswersFrom(calibration->FrameCount());
    struct Release {
        ISimCalibrationControl* calibration;
        ~Release() { calibration->HoldCorrections(false); }
    } release{calibration};
    const size_t streamedBefore = panel->StreamedFrames().size();
    ASSERT_EQ(Invoke(ids::Cmd_OffsetGeneration), fpd::kPending);

    size_t callsAtCut = 0;
    size_t streamedAtCut = 0;
    switch (c.point) {
    case RunPoint::kStart:
        // The first capture's preview and full frame are in; the plug-in is
        // not yet prepared.
        ASSERT_TRUE(RunUntil([&] {
            return panel->StreamedFrames().size() >= streamedBefore + 2 &&
                   static_cast<uint32_t>(Attr(ids::Attr_FsmState)) == q2state::kAcqStopped;
        }, 20000)) << Log();
        ASSERT_TRUE(CalibrationCalls("PrepareOffsetGeneration").empty());
        ASSERT_EQ(calibration->HeldCorrections(), 1) << "the capture's preview is answered later";
        callsAtCut = calibration->Calls().size();
        streamedAtCut = panel->StreamedFrames().size();
        cut();
        ASSERT_TRUE(RunUntilEnded(ids::Cmd_OffsetGeneration, 10000)) << Log();
        break;
    case RunPoint::kBetweenFrames:
    case RunPoint::kLastStep:
        // The second dark frame's capture answered, its frame not yet sent:
        // of three frames the run goes on after it, of two it ends with it.
        ASSERT_TRUE(RunUntil([&] {
            return Attr(ids::Attr_OffsetValidFrames) == 1 && Payloads(kPreOffsetCapture).size() == 2 &&
                   static_cast<uint32_t>(Attr(ids::Attr_FsmState)) == q2state::kAcqStopped;
        }, 40000)) << Log();
        callsAtCut = calibration->Calls().size();
        streamedAtCut = panel->StreamedFrames().size();
        cut();
        ASSERT_TRUE(RunUntilEnded(ids::Cmd_OffsetGeneration, 10000)) << Log();
        break;
    }
    // Nothing of the capture under way came before the end.
    EXPECT_EQ(panel->StreamedFrames().size(), streamedAtCut) << "the run's end waited for its capture's frame";
    if (c.disconnect) {
        ASSERT_TRUE(RunUntilEnded(ids::Cmd_Disconnect, 5000)) << Log();
        ASSERT_TRUE(RunUntilState(q2state::kDisconnected, 2000));
    }
    // The rest of the capture (its frame, the plug-in's answers) goes by.
    calibration->HoldCorrections(false);
    ASSERT_TRUE(RunUntil([&] { return calibration->WaitDelivered(0); }, 5000));
    ASSERT_TRUE(Run(4000));
    const std::vector<RecordedEvent> afterRun = Events();
    EXPECT_EQ(TaskEnds(afterRun, ids::Cmd_OffsetGeneration), 1u) << Log();
    EXPECT_EQ(LastEnd(ids::Cmd_OffsetGeneration), (TaskEvent{6, ids::Cmd_OffsetGeneration, 0}));
    // The run went no step further: neither prepared nor made, its
    // generation aborted.
    const std::vector<std::string> after = CallsFrom(callsAtCut);
    EXPECT_EQ(std::count(after.begin(), after.end(), "PrepareOffsetGeneration()"), 0) << Log();
    EXPECT_EQ(std::count(after.begin(), after.end(), "OffsetGeneration()"), 0) << Log();
    EXPECT_GE(std::count(after.begin(), after.end(), "AbortCalibration()"), 1) << Log();
    EXPECT_TRUE(templateText() == earlier) << "the earlier template was replaced";
    EXPECT_EQ(Attr(ids::Attr_OffsetValidityState), 0);
    // Nothing of the run after its end: no frame, no end of no one's, no
    // task of the detector's own.
    size_t endAt = 0;
    for (size_t i = 0; i < afterRun.size(); ++i)
        if (afterRun[i].eventId == 6 && afterRun[i].param1 == ids::Cmd_OffsetGeneration) endAt = i;
    EXPECT_TRUE(FrameEventsFrom(afterRun, endAt).empty()) << Log();
    for (size_t i = endAt + 1; i < afterRun.size(); ++i) {
        EXPECT_FALSE(afterRun[i].eventId >= 4 && afterRun[i].eventId <= 6 && afterRun[i].param1 == 0) << Log();
        EXPECT_NE(afterRun[i].eventId, ids::Evt_TaskStartedByDetector) << Log();
    }
    if (c.disconnect) {
        ASSERT_TRUE(ConnectToPanel()) << Log();
    }
    ASSERT_TRUE(RunUntilState(q2state::kReady, 10000)) << Log();
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), kSwPostOffset);

    // The next shot: its own preview and image, nothing else.
    const int32_t shot = calibration->FrameCount();
    const size_t shotEvents = Events().size();
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_StartAcq, 30000)) << Log();
    EXPECT_EQ(LastEnd(ids::Cmd_StartAcq), (TaskEvent{4, ids::Cmd_StartAcq, 0}));
    ASSERT_TRUE(calibration->WaitDelivered(20000));
    ASSERT_TRUE(RunUntil([&] { return FrameEventsFrom(Events(), shotEvents).size() >= 2; }, 5000)) << Log();
    ASSERT_TRUE(Run(2000));
    ASSERT_EQ(calibration->FrameCount(), shot + 2) << "the shot's preview and full frame";
    ExpectOneShotsFrames(shot, shotEvents);
    EXPECT_TRUE(templateText() == earlier) << "the earlier template was replaced";
    EXPECT_EQ(TaskEnds(Events(), ids::Cmd_OffsetGeneration), 1u) << Log();
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
}

INSTANTIATE_TEST_SUITE_P(
    Offset, CutOffsetRunTest,
    ::testing::Values(CutOffsetRun{"AbortAtTheStart", false, RunPoint::kStart},
                      CutOffsetRun{"AbortBetweenFrames", false, RunPoint::kBetweenFrames},
                      CutOffsetRun{"AbortAtTheLastStep", false, RunPoint::kLastStep},
                      CutOffsetRun{"DisconnectAtTheStart", true, RunPoint::kStart},
                      CutOffsetRun{"DisconnectBetweenFrames", true, RunPoint::kBetweenFrames},
                      CutOffsetRun{"DisconnectAtTheLastStep", true, RunPoint::kLastStep}),
    [](const ::testing::TestParamInfo<CutOffsetRun>& info) { return std::string(info.param.name); });

// An abort that comes once the run is making its template finds nothing to
// abort: the run ends as made, once, and the abort answers so.
TEST_F(TemplateFlowTest, AnAbortAfterTheTemplateIsMadeAnswersThatNothingRuns)
{
    const std::string offsetTemplate = calibration->TemplateDir() + "offset.tpl";
    calibration->ScriptOffsetRun(RunOf(1, true));
    ASSERT_EQ(Invoke(ids::Cmd_OffsetGeneration), fpd::kPending);
    // The template made; the run pauses before it puts the option back.
    ASSERT_TRUE(RunUntil([&] { return !CalibrationCalls("OffsetGeneration").empty(); }, 40000)) << Log();
    ASSERT_FALSE(Ended(ids::Cmd_OffsetGeneration));
    EXPECT_EQ(detector->Abort(), fpd::kStateError);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_OffsetGeneration, 10000)) << Log();
    ASSERT_TRUE(RunUntilState(q2state::kReady, 5000)) << Log();
    ASSERT_TRUE(Run(1000));
    EXPECT_EQ(TaskEnds(Events(), ids::Cmd_OffsetGeneration), 1u) << Log();
    EXPECT_EQ(LastEnd(ids::Cmd_OffsetGeneration), (TaskEvent{4, ids::Cmd_OffsetGeneration, 0}));
    EXPECT_TRUE(PathExists(offsetTemplate));
    EXPECT_EQ(Attr(ids::Attr_OffsetValidityState), 1);
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), kSwPostOffset);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
}

// Cmd_Disconnect once the offset run has begun to make its template.
struct LateDisconnect {
    const char* name;
    /// While the plug-in is still making the template, else once it is made
    /// (the run pausing before it puts the option back).
    bool whileMaking;
};

std::ostream& operator<<(std::ostream& out, const LateDisconnect& c) { return out << c.name; }

class LateDisconnectTest : public TemplateFlowTest, public ::testing::WithParamInterface<LateDisconnect> {};

// The run ends as made: once, succeeded, its template written, before the
// disconnect's own end; the detector is then disconnected as any other
// time, and connects again.
TEST_P(LateDisconnectTest, TheRunEndsAsMadeBeforeTheDisconnect)
{
    const LateDisconnect& c = GetParam();
    const std::string offsetTemplate = calibration->TemplateDir() + "offset.tpl";
    calibration->ScriptOffsetRun(RunOf(1, true));
    if (c.whileMaking) calibration->HoldOffsetGeneration(true);
    struct Release {
        ISimCalibrationControl* calibration;
        ~Release() { calibration->HoldOffsetGeneration(false); }
    } release{calibration};
    ASSERT_EQ(Invoke(ids::Cmd_OffsetGeneration), fpd::kPending);
    int32_t disconnect = 0;
    if (c.whileMaking) {
        // Q2_FSM's thread waits in the plug-in: the steps go on without it.
        ASSERT_TRUE(StepsWithout(1).RunUntil([&] { return calibration->HeldCorrections() == 1; }, 40000)) << Log();
        std::thread client([&] { disconnect = Invoke(ids::Cmd_Disconnect); });
        calibration->HoldOffsetGeneration(false);
        client.join();
    } else {
        ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_OffsetValidityState) == 1; }, 40000)) << Log();
        disconnect = Invoke(ids::Cmd_Disconnect);
    }
    EXPECT_EQ(disconnect, fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Disconnect, 10000)) << Log();
    ASSERT_TRUE(RunUntilState(q2state::kDisconnected, 2000)) << Log();
    ASSERT_TRUE(Run(4000));
    const std::vector<RecordedEvent> events = Events();
    EXPECT_EQ(TaskEnds(events, ids::Cmd_OffsetGeneration), 1u) << Log();
    EXPECT_EQ(LastEnd(ids::Cmd_OffsetGeneration), (TaskEvent{4, ids::Cmd_OffsetGeneration, 0})) << Log();
    EXPECT_EQ(LastEnd(ids::Cmd_Disconnect), (TaskEvent{4, ids::Cmd_Disconnect, 0})) << Log();
    const auto endOf = [&](int32_t cmd) {
        return std::find_if(events.begin(), events.end(), [&](const RecordedEvent& e) {
            return e.eventId >= 4 && e.eventId <= 6 && e.param1 == cmd;
        });
    };
    EXPECT_LT(endOf(ids::Cmd_OffsetGeneration), endOf(ids::Cmd_Disconnect)) << Log();
    EXPECT_EQ(CalibrationCalls("OffsetGeneration").size(), 1u);
    EXPECT_TRUE(PathExists(offsetTemplate));
    EXPECT_EQ(Attr(ids::Attr_OffsetValidityState), 1);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);
    EXPECT_EQ(Attr(ids::Attr_ConnState), ids::Enm_ConnState_Unknown);
    EXPECT_EQ(Attr(ids::Attr_CurrentTask), 0);

    ASSERT_TRUE(ConnectToPanel()) << Log();
    ASSERT_TRUE(RunUntilState(q2state::kReady, 10000)) << Log();
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_GT(Attr(ids::Attr_ConnState), ids::Enm_ConnState_NotConnected);
    EXPECT_EQ(TaskEnds(Events(), ids::Cmd_OffsetGeneration), 1u) << Log();
}

INSTANTIATE_TEST_SUITE_P(Offset, LateDisconnectTest,
                         ::testing::Values(LateDisconnect{"DisconnectWhileTheTemplateIsMade", true},
                                           LateDisconnect{"DisconnectOnceTheTemplateIsMade", false}),
                         [](const ::testing::TestParamInfo<LateDisconnect>& info) { return std::string(info.param.name); });

} // namespace
} // namespace q2flow

} // namespace q2
