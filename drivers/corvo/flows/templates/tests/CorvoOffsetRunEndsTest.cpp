// An offset generation through both Corvo plug-ins, SimCalibration and the
// strict simulated panel on the fake tick, as the calibration plug-in drives
// it or leaves it waiting: the stand-in's own run succeeds with its template;
// a plug-in that never asks for a dark frame fails the task with 22 after
// the one bound of every driver's offset generation, the log naming what did
// not come; an abort or a disconnect while the run waits ends it there,
// cancelled once, the plug-in's generation aborted, and the next exposure's
// frame is that acquisition's image and makes no template.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoAcquireFixture.h"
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

INSTANTIATE_TEST_SUITE_P(Builds, CorvoOffsetRunEndsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "V2" : "V1"; });

} // namespace

} // namespace corvoconnecttest

} // namespace corvo
