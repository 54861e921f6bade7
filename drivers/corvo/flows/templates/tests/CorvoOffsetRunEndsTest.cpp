// An offset generation through both Corvo plug-ins, SimCalibration and the
// strict simulated panel on the fake tick, as the calibration plug-in drives
// it or leaves it waiting: the stand-in's own run succeeds with its template;
// a plug-in that never asks for a dark frame fails the task with 22 after
// the one bound of every driver's offset generation, the log naming what did
// not come; an abort or a disconnect while the run waits ends it there,
// cancelled once, the plug-in's generation aborted, and the next exposure's
// frame is that acquisition's image and makes no template. An abort or a
// disconnect at any point of a run (in the pause before the plug-in's first
// request, between its dark frames, while it takes the last one) ends the run
// within a second, writes nothing and leaves the earlier template as it was;
// one that comes once the template is written finds the run finished, and the
// detector it leaves reconnects at once.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoAcquireFixture.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/shared/calibration/OffsetRunWatch.h"
#include "fpd/FpdResult.h"
#include "framework/util/FileSystem.h"
#include "testing/EventRecorder.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvoconnecttest {

namespace {

/// An offset generation as the calibration plug-in drives it.
struct PlugInDrivenRunRow {
    const char* name;
    /// The plug-in's run as a test scripts it; none: the plug-in's own.
    std::optional<SimCaliOffsetRun> script;
    int32_t endEvent;
    int32_t code;
    /// The one alarm line the run's end writes, or null.
    const char* stalledLine;
};

SimCaliOffsetRun RunOf(int32_t frames, bool requestsFrames)
{
    SimCaliOffsetRun run;
    run.totalFrames = frames;
    run.requestsFrames = requestsFrames;
    return run;
}

const PlugInDrivenRunRow kPlugInDrivenRuns[] = {
    {"TheStandInsOwnRun", std::nullopt, 4, 0, nullptr},
    {"APlugInThatNeverAsksForADarkFrame", RunOf(2, false), 5, fpd::kTaskTimeout,
     "CDetectorQ2::Offset generation: no dark-frame request from the calibration plug-in within 30000 ms, the run "
     "ends\n"},
};

/// How the client ends a running offset generation.
struct RunEndingRow {
    const char* name;
    /// Cmd_Disconnect (then a new connect), else Abort().
    bool disconnect;
    /// The plug-in asks for no dark frame (the run waits on it), else it
    /// asks for each, and the end comes while its dark capture is answered.
    bool plugInSilent;
};

const RunEndingRow kRunEndings[] = {
    {"AbortWhileThePlugInIsAwaited", false, true},
    {"DisconnectWhileThePlugInIsAwaited", true, true},
    {"DisconnectWhileADarkFrameIsAwaited", true, false},
};

/// Where in a run of two requested dark frames the client cuts it.
enum class CutAt : uint8_t {
    kBeforeFirstRequest, ///< in the pause before the plug-in prepares the run
    kBetweenFrames,      ///< after the first dark frame, while the next capture's cycle runs
    kLastStep,           ///< while the plug-in takes the last dark frame
    kTemplateWritten,    ///< once the plug-in has written the template
};

struct RunCutRow {
    const char* name;
    /// Cmd_Disconnect, else Abort().
    bool disconnect;
    CutAt at;
};

const RunCutRow kRunCuts[] = {
    {"AbortBeforeThePlugInsFirstRequest", false, CutAt::kBeforeFirstRequest},
    {"AbortBetweenDarkFrames", false, CutAt::kBetweenFrames},
    {"AbortWhileThePlugInTakesTheLastFrame", false, CutAt::kLastStep},
    {"DisconnectBeforeThePlugInsFirstRequest", true, CutAt::kBeforeFirstRequest},
    {"DisconnectBetweenDarkFrames", true, CutAt::kBetweenFrames},
    {"DisconnectWhileThePlugInTakesTheLastFrame", true, CutAt::kLastStep},
};

const RunCutRow kCutsAfterTheTemplate[] = {
    {"AbortOnceTheTemplateIsWritten", false, CutAt::kTemplateWritten},
    {"DisconnectOnceTheTemplateIsWritten", true, CutAt::kTemplateWritten},
};

/// How long a cut run may take to end, in fake ms of settled steps.
constexpr uint32_t kCutEndsWithinMs = 1000;
/// An abort that finds nothing left to abort: the run ends at its own pace
/// (the panel's cycle after the template, then the switch back).
constexpr uint32_t kRunFinishesWithinMs = 10000;

class CorvoOffsetRunEndsTest : public CorvoAcquireTest {
protected:
    CorvoOffsetRunEndsTest() { client.copyPixels = false; }
    size_t OffsetEnds()
    {
        size_t n = 0;
        for (const RecordedEvent& e : Events())
            n += e.eventId >= 4 && e.eventId <= 6 && e.param1 == ids::Cmd_OffsetGeneration ? 1 : 0;
        return n;
    }
    size_t Calls(const std::string& call)
    {
        size_t n = 0;
        for (const std::string& c : Calibration().Calls()) n += c == call ? 1 : 0;
        return n;
    }
    std::string OffsetTemplate() { return Calibration().TemplateDir() + "offset.tpl"; }
    std::string OffsetTemplateText()
    {
        std::ifstream in(OffsetTemplate(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    /// Whether the template holds `text` (compared here: a template is
    /// megabytes, too long for a failure's message).
    bool TemplateIs(const std::string& text) { return OffsetTemplateText() == text; }
    /// A template of an earlier run, which a cut run leaves as it is.
    bool WriteEarlierTemplate()
    {
        if (!CreateDirectories(Calibration().TemplateDir().c_str())) return false;
        std::ofstream out(OffsetTemplate(), std::ios::binary | std::ios::trunc);
        out << kEarlierTemplate;
        return static_cast<bool>(out);
    }
    /// The run has reached `at` and stays there while the client cuts it.
    bool Reached(CutAt at)
    {
        ISimCalibrationControl& calibration = Calibration();
        switch (at) {
        case CutAt::kBeforeFirstRequest:
            return MachineState() == static_cast<int32_t>(corvostate::kBetweenCycleImages) &&
                   Calls("PrepareOffsetGeneration()") == 0;
        case CutAt::kBetweenFrames:
            return MachineState() == static_cast<int32_t>(corvostate::kBetweenCycleImages) &&
                   calibration.FrameCount() == 1 && Sent(q2::Q2CMD_PREOFFSET_TEMP_CAP).size() == 2;
        case CutAt::kLastStep: return calibration.HeldCorrections() > 0;
        case CutAt::kTemplateWritten: return Calls("OffsetGeneration()") == 1;
        }
        return false;
    }
    /// A run of two requested dark frames, cut by the client at `row.at`.
    void StartAndCut(const RunCutRow& row)
    {
        ISimCalibrationControl& calibration = Calibration();
        calibration.ScriptOffsetRun(RunOf(2, true));
        if (row.at == CutAt::kLastStep) calibration.HoldCorrectionsFrom(calibration.FrameCount() + 1);
        ASSERT_EQ(Invoke(ids::Cmd_OffsetGeneration), 1);
        ASSERT_TRUE(PluginSteps().RunUntil([&] { return Reached(row.at); }, 30000)) << Log();
        // Well inside the 3-s pause, or the cycle of the capture that brings no frame.
        if (row.at == CutAt::kBeforeFirstRequest || row.at == CutAt::kBetweenFrames) {
            ASSERT_TRUE(PluginSteps().Run(1000));
            ASSERT_TRUE(Reached(row.at)) << Log();
        }
        m_abortsBeforeCut = Calls("AbortCalibration()");
        if (row.disconnect) {
            ASSERT_EQ(Invoke(ids::Cmd_Disconnect), 1);
        } else {
            ASSERT_EQ(detector->Abort(), row.at == CutAt::kTemplateWritten ? fpd::kStateError : 1);
        }
        if (row.at == CutAt::kLastStep) calibration.HoldCorrections(false);
        const bool cut = row.disconnect || row.at != CutAt::kTemplateWritten;
        ASSERT_TRUE(PluginSteps().RunUntil(
            [&] { return Ended(ids::Cmd_OffsetGeneration) && (!row.disconnect || Ended(ids::Cmd_Disconnect)); },
            cut ? kCutEndsWithinMs : kRunFinishesWithinMs))
            << Log();
    }
    /// After a disconnect (what is left of the run given four seconds to
    /// show) the three states agree and the connect is taken at once; then
    /// the detector is Ready and the plug-in idle, and after an abort what is
    /// left of the run has had four seconds to show.
    void BackToReady(bool reconnect)
    {
        if (reconnect) {
            ASSERT_TRUE(PluginSteps().Run(4000));
            EXPECT_EQ(MachineState(), static_cast<int32_t>(corvostate::kDisconnected)) << Log();
            EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);
            EXPECT_EQ(Attr(ids::Attr_ConnState), 0);
            ASSERT_EQ(Invoke(ids::Cmd_Connect), 1) << Log();
            ASSERT_TRUE(PluginSteps().RunUntil(
                [&] { return Attr(ids::Attr_FsmState) == static_cast<int32_t>(corvostate::kSearching); }, 1000));
            AnswerScan();
            ASSERT_TRUE(PluginSteps().RunUntil([&] { return Ended(ids::Cmd_Connect); }, 30000)) << Log();
            ASSERT_TRUE(Succeeded(ids::Cmd_Connect)) << Log();
        }
        ASSERT_TRUE(PluginSteps().RunUntil([&] { return InReady() && Calibration().WaitDelivered(0); }, 10000))
            << Log();
        if (!reconnect) {
            ASSERT_TRUE(PluginSteps().Run(4000));
        }
        EXPECT_TRUE(InReady()) << "Busy by itself\n" << Log();
    }
    /// The next shot gets its own frame and nothing else; no run's end
    /// comes again, none without a command, and the template stays
    /// `templateText`.
    void NextShotIsItsOwn(const std::string& templateText)
    {
        ISimCalibrationControl& calibration = Calibration();
        const size_t eventsBefore = Events().size();
        const int32_t shot = calibration.FrameCount();
        ASSERT_EQ(Invoke(ids::Cmd_StartAcq), 1);
        ASSERT_TRUE(PluginSteps().RunUntil([&] { return Ended(ids::Cmd_StartAcq) && InReady(); }, 60000)) << Log();
        EXPECT_TRUE(Succeeded(ids::Cmd_StartAcq)) << Log();
        ASSERT_TRUE(PluginSteps().RunUntil([&] { return !FrameEventsFrom(Events()).empty(); }, 5000)) << Log();
        ASSERT_TRUE(PluginSteps().Run(1000));
        ASSERT_EQ(calibration.FrameCount(), shot + 1);
        const std::vector<RecordedEvent> frames = FrameEventsFrom(Events());
        ASSERT_EQ(frames.size(), 1u) << Log();
        const FpdAttrEntry* number = frames[0].Property(ids::Enm_ImageTag_FrameNo);
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->value.intValue,
                  static_cast<int32_t>(calibration.Frames()[static_cast<size_t>(shot)].info.frameNumber));
        EXPECT_TRUE(TemplateIs(templateText)) << "the template changed after the run";
        EXPECT_EQ(OffsetEnds(), 1u) << Log();
        const std::vector<RecordedEvent> events = Events();
        for (size_t n = 0; n < events.size(); ++n) {
            const RecordedEvent& e = events[n];
            if (e.eventId >= 4 && e.eventId <= 6) {
                EXPECT_NE(e.param1, 0) << "an end without a command\n" << Log();
            }
            if (n >= eventsBefore && e.eventId >= 4 && e.eventId <= 6) {
                EXPECT_EQ(e.param1, ids::Cmd_StartAcq) << "after the shot's start: " << e.eventId << ":" << e.param1;
            }
        }
    }

    static constexpr const char* kEarlierTemplate = "the template of an earlier run";
    size_t m_abortsBeforeCut = 0;
};

TEST_P(CorvoOffsetRunEndsTest, APlugInDrivenRunEndsOnceWithItsOutcome)
{
    for (const PlugInDrivenRunRow& row : kPlugInDrivenRuns) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Ready());
        ISimCalibrationControl& calibration = Calibration();
        ASSERT_FALSE(PathExists(OffsetTemplate()));
        if (row.script) calibration.ScriptOffsetRun(*row.script);
        ASSERT_EQ(Invoke(ids::Cmd_OffsetGeneration), 1);
        ASSERT_TRUE(PluginSteps().RunUntil([&] { return Ended(ids::Cmd_OffsetGeneration) && InReady(); },
                                           3 * drv::kOffsetRunStepMs))
            << Log();
        ASSERT_TRUE(PluginSteps().Run(1000));
        EXPECT_EQ(OffsetEnds(), 1u) << Log();
        if (row.endEvent == 4) {
            EXPECT_TRUE(Succeeded(ids::Cmd_OffsetGeneration)) << Log();
        } else {
            EXPECT_EQ(FailedWith(ids::Cmd_OffsetGeneration), row.code) << Log();
        }
        EXPECT_EQ(PathExists(OffsetTemplate()), row.endEvent == 4);
        EXPECT_EQ(Attr(ids::Attr_OffsetValidityState), row.endEvent == 4 ? 1 : 0);
        EXPECT_EQ(MachineState(), static_cast<int32_t>(corvostate::kReady));
        if (row.stalledLine != nullptr) {
            EXPECT_EQ(Occurrences(Log(), row.stalledLine), 1u) << Log();
            EXPECT_GE(Calls("AbortCalibration()"), 1u);
        }
        DestroyNow();
    }
}

TEST_P(CorvoOffsetRunEndsTest, AnAbortOrDisconnectEndsTheRunOnceAndTheNextExposureIsItsOwn)
{
    for (const RunEndingRow& row : kRunEndings) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Ready());
        ISimCalibrationControl& calibration = Calibration();
        calibration.ScriptOffsetRun(RunOf(2, !row.plugInSilent));
        ASSERT_EQ(Invoke(ids::Cmd_OffsetGeneration), 1);
        const uint32_t waitingIn = row.plugInSilent ? corvostate::kOffsetWaitingDark : corvostate::kPreOffsetCapture;
        ASSERT_TRUE(PluginSteps().RunUntil([&] { return MachineState() == static_cast<int32_t>(waitingIn); }, 20000))
            << Log();
        const size_t abortsBefore = Calls("AbortCalibration()");
        if (row.disconnect) {
            ASSERT_EQ(Invoke(ids::Cmd_Disconnect), 1);
            ASSERT_TRUE(PluginSteps().RunUntil([&] { return Ended(ids::Cmd_Disconnect); }, 5000)) << Log();
        } else {
            ASSERT_EQ(detector->Abort(), 1);
        }
        ASSERT_TRUE(PluginSteps().RunUntil([&] { return Ended(ids::Cmd_OffsetGeneration); }, 5000)) << Log();
        EXPECT_NE(FindEvent(6, ids::Cmd_OffsetGeneration), nullptr) << Log();
        EXPECT_GT(Calls("AbortCalibration()"), abortsBefore);
        if (row.disconnect) {
            ASSERT_TRUE(StartConnect());
            AnswerScan();
            ASSERT_TRUE(PluginSteps().RunUntil([&] { return Ended(ids::Cmd_Connect); }, 30000)) << Log();
        }
        ASSERT_TRUE(PluginSteps().RunUntil([&] { return InReady() && calibration.WaitDelivered(0); }, 10000)) << Log();

        const int32_t shot = calibration.FrameCount();
        ASSERT_EQ(Invoke(ids::Cmd_StartAcq), 1);
        ASSERT_TRUE(PluginSteps().RunUntil([&] { return Ended(ids::Cmd_StartAcq) && InReady(); }, 60000)) << Log();
        EXPECT_TRUE(Succeeded(ids::Cmd_StartAcq)) << Log();
        ASSERT_TRUE(PluginSteps().RunUntil([&] { return !FrameEventsFrom(Events()).empty(); }, 5000)) << Log();
        ASSERT_TRUE(PluginSteps().Run(1000));
        ASSERT_EQ(calibration.FrameCount(), shot + 1);
        const std::vector<RecordedEvent> frames = FrameEventsFrom(Events());
        ASSERT_EQ(frames.size(), 1u) << Log();
        EXPECT_EQ(frames[0].eventId, ids::Evt_Image);
        const FpdAttrEntry* number = frames[0].Property(ids::Enm_ImageTag_FrameNo);
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->value.intValue,
                  static_cast<int32_t>(calibration.Frames()[static_cast<size_t>(shot)].info.frameNumber));
        EXPECT_FALSE(PathExists(OffsetTemplate())) << "the exposure's frame made a template";
        EXPECT_EQ(Attr(ids::Attr_OffsetValidityState), 0);
        EXPECT_EQ(OffsetEnds(), 1u) << Log();
        DestroyNow();
    }
}

TEST_P(CorvoOffsetRunEndsTest, ACutRunEndsAtOnceWritesNothingAndLeavesNothingBehind)
{
    for (const RunCutRow& row : kRunCuts) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Ready());
        ASSERT_TRUE(WriteEarlierTemplate());
        StartAndCut(row);
        if (HasFatalFailure()) return;
        EXPECT_NE(FindEvent(6, ids::Cmd_OffsetGeneration), nullptr) << Log();
        EXPECT_EQ(OffsetEnds(), 1u) << Log();
        EXPECT_GT(Calls("AbortCalibration()"), m_abortsBeforeCut);
        EXPECT_EQ(Calls("OffsetGeneration()"), 0u);
        EXPECT_TRUE(TemplateIs(kEarlierTemplate)) << "the earlier template was not kept";
        EXPECT_EQ(Attr(ids::Attr_OffsetValidityState), 0);
        BackToReady(row.disconnect);
        if (HasFatalFailure()) return;
        NextShotIsItsOwn(kEarlierTemplate);
        if (HasFatalFailure()) return;
        DestroyNow();
    }
}

TEST_P(CorvoOffsetRunEndsTest, ACutOnceTheTemplateIsWrittenFindsTheRunFinished)
{
    for (const RunCutRow& row : kCutsAfterTheTemplate) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Ready());
        ASSERT_TRUE(WriteEarlierTemplate());
        StartAndCut(row);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(Succeeded(ids::Cmd_OffsetGeneration)) << Log();
        EXPECT_EQ(OffsetEnds(), 1u) << Log();
        const std::string written = OffsetTemplateText();
        EXPECT_FALSE(TemplateIs(kEarlierTemplate)) << "the run wrote no template";
        EXPECT_EQ(Attr(ids::Attr_OffsetValidityState), 1);
        BackToReady(row.disconnect);
        if (HasFatalFailure()) return;
        NextShotIsItsOwn(written);
        if (HasFatalFailure()) return;
        DestroyNow();
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, CorvoOffsetRunEndsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "V2" : "V1"; });

} // namespace

} // namespace corvoconnecttest

} // namespace corvo
