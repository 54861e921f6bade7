// The dynamic templates on a detector whose main machine is parked: the
// dynamic modes (their settings file, plans, warm-ups, selections and stop
// steps), the start of a run by its event's data, the client's image
// selection, and the option change and ending actions. Each action runs on
// the test thread with the message it would be dispatched with.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/flows/templates/Q2TemplateFlow.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/modes/CreateDynamicDefectFile.h"
#include "drivers/q2/modes/CreateDynamicGainFile.h"
#include "drivers/q2/modes/CreateDynamicOffsetFile.h"
#include "drivers/q2/tests/Q2ImageFixture.h"
#include "fpd/FpdResult.h"
#include "framework/fsm/Fsm.h"

namespace q2 {

namespace {

using Access = CDetectorQ2TestAccess;

using namespace q2msg;

// Fixture for running the template actions one at a time. The main machine is parked, so what an
// action posts stays queued for Posted(). Requests to the panel end in m_sent and m_payloads, and
// calls to the calibration plug-in are read back through CallsNamed().
class Q2DynamicTest : public Q2ImageFixture {
protected:
    CDetectorQ2& Make()
    {
        CDetectorQ2& d = Create(12);
        Access::ParkMainMachine(d, q2state::kReady);
        Calibration().SetFrameRecordLimit(0);
        // The seam answers true for every request, so the flow sees each send as accepted. The
        // lambda writes to this fixture's members, so the detector must not send after the fixture
        // is gone.
        d.Link().Seam().send = [this](CQ2Request& request) {
            m_sent.push_back(request.Cmd());
            const uint8_t* payload = request.Packet() + CQ2Request::kPayloadOffset;
            // The bytes are copied out because the request belongs to the caller and the tests
            // compare the payload after the send has returned.
            m_payloads.emplace_back(payload, payload + request.PayloadLength());
            return true;
        };
        return d;
    }

    /// The message the parked main machine "dispatches".
    void Message(CDetectorQ2& d, uint32_t event, bool withData, uint32_t data = 0)
    {
        // The first field is 16 for a message with data and 8 for one without. The data word is
        // stored in both cases, so an action has to go by the first field to tell "no data" from
        // data 0.
        Access::MainMachine(d)->Block()->currentMessage = FsmMessage{withData ? 16u : 8u, event, data, 0};
    }

    /// Posted events but the progress events.
    std::vector<FsmMessage> Posted(CDetectorQ2& d)
    {
        std::vector<FsmMessage> out;
        // Reading takes the messages out of the queue: the offset test first reads one option
        // event, then only the two ending events. A bare Posted(d) in a test therefore discards
        // what the start has posted.
        for (const FsmMessage& m : Access::MessagesPostedToMain(d))
            if (m.message != kMsgDynamicProgress) out.push_back(m);
        return out;
    }
    std::vector<uint32_t> PostedEvents(CDetectorQ2& d)
    {
        std::vector<uint32_t> out;
        for (const FsmMessage& m : Posted(d)) out.push_back(m.message);
        return out;
    }

    // Matches at the start of the call text only, so "GainSelectCurrent" finds
    // "GainSelectCurrent(0,0)" whatever its arguments. The list is not cut at any mark and covers
    // the plug-in's whole call log.
    std::vector<std::string> CallsNamed(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& call : Calibration().Calls())
            if (call.rfind(prefix, 0) == 0) out.push_back(call);
        return out;
    }

    /// `n` frames into the current mode, one after the other as the image
    /// channel hands them on: each corrected one has come back (and the
    /// mode was told) before the next.
    void Frames(CDetectorQ2& d, int n)
    {
        const uint8_t pixels[4] = {1, 2, 3, 4};
        for (int i = 0; i < n; ++i) {
            // Current() is asked again for each frame because a frame can end the run and install
            // another mode. The frame number restarts at 0 with each call of Frames(), so a run
            // fed in several calls sees numbers repeat.
            d.Modes().Current()->OnImage(static_cast<uint16_t>(i), pixels, 4, 0xAB22, Q2FrameTag{});
            // A failed ASSERT leaves only this helper, and the test goes on with its next line.
            // For a dropped warm-up nothing is outstanding and the wait has to succeed at once.
            ASSERT_TRUE(Calibration().WaitDelivered(5000));
        }
    }

    /// The detector's work directory, with its trailing separator.
    std::string WorkDir() const { return m_dir->Path() + "/"; }

    // One entry per request, at the same index as its payload in m_payloads. Neither list is
    // cleared during a test, so expectations on m_sent cover all requests since Make().
    std::vector<uint8_t> m_sent;
    std::vector<std::vector<uint8_t>> m_payloads;
};

// --- "calib.ini" and the defect plan --------------------------------------

struct IniCase {
    const char* name;
    const char* ini; ///< null: no file
    int32_t lights;
    int32_t darks;
    // Expected SlotCount(3), two slots per frame because each light has its dark:
    // Cfg_FramesOfHighestDose=6 gives 12, and the 10 without the key stands for 5 frames.
    int32_t highestDoseSlots;
};

// The defect mode reads its settings when it is made and its plan needs
// nothing of the detector: these cases make the mode with a host that
// answers nothing.
class UnusedModeHost final : public IQ2ModeHost {
public:
    CLog* ModeLog() override { return nullptr; }
    int32_t ReadAttrInt(int32_t) override { return 0; }
    void WriteAttrInt(int32_t, int32_t) override {}
    void Post(uint32_t) override {}
    void PostWithData(uint32_t, uint32_t, uint32_t) override {}
    int32_t MachineState() override { return 0; }
    // The null plug-in is enough only while a case stays with construction, Plan() and the
    // getters. A case that feeds frames needs Q2DynamicTest instead.
    IFpdCalibration* CalibrationPlugin() override { return nullptr; }
    void HandToCalibration(const uint8_t*, int32_t, const FpdCaliFrameInfo&) override {}
    void EndOffsetRun() override {}
    uint32_t ExposureDelayMs() override { return 0; }
    int32_t RequestedFrames() override { return 0; }
    int32_t SetCorrectOption(int32_t) override { return 0; }
    bool IsAcq2Mode(bool) override { return false; }
    bool UsesFreeSyncOffset(bool) override { return false; }
    bool UsesSoftOffset() override { return false; }
    void SucceedTask() override {}
    void StopDynamicOffsetAcquire() override {}
    void StopAcquireForGain() override {}
    void StopAcquireForDefect() override {}
    void StopAcquireLightForDefect() override {}
};

class Q2DynamicDefectSettingsTest : public ::testing::TestWithParam<IniCase> {
protected:
    TestWorkDir m_dir;
    UnusedModeHost m_host;
};

TEST_P(Q2DynamicDefectSettingsTest, TheDefectModeTakesItsWarmUpsFromCalibIni)
{
    const IniCase& c = GetParam();
    // The file has to be written before the next line, since the constructor reads it. With a null
    // ini the directory has no file and the defaults apply: 2 lights, 5 darks, 5 frames at the
    // highest dose.
    if (c.ini != nullptr) m_dir.Write("calib.ini", c.ini);
    CreateDynamicDefectFile mode(m_host, m_dir.Path() + "/");
    EXPECT_EQ(mode.LightWarmUp(), c.lights);
    EXPECT_EQ(mode.DarkWarmUp(), c.darks);
    EXPECT_EQ(mode.SlotCount(3), c.highestDoseSlots);
    EXPECT_EQ(mode.SlotCount(0), 2);
    // The points are 0 to 3, and an index past them has no slots.
    EXPECT_EQ(mode.SlotCount(4), 0);
}

// Each key falls back to its default by itself, and keys of another section are ignored.
// Out-of-range values are clamped: -3 lights become 0, and 2000000000 frames become 65535, which
// doubled gives 0x1FFFE slots.
INSTANTIATE_TEST_SUITE_P(
    Q2, Q2DynamicDefectSettingsTest,
    ::testing::Values(IniCase{"NoFile", nullptr, 2, 5, 10},
                      IniCase{"IgnoreLightsOnly", "[defect]\r\nCfg_IgnoreLights=4\r\n", 4, 5, 10},
                      IniCase{"AllKeys", "[defect]\nCfg_IgnoreLights=3\nCfg_IgnoreDarks=7\nCfg_FramesOfHighestDose=6\n", 3, 7, 12},
                      IniCase{"OtherSection", "[offset]\nCfg_IgnoreLights=9\n", 2, 5, 10},
                      IniCase{"OutOfRange", "[defect]\nCfg_IgnoreLights=-3\nCfg_FramesOfHighestDose=2000000000\n", 0, 5, 0x1FFFE}),
    [](const ::testing::TestParamInfo<IniCase>& info) { return std::string(info.param.name); });

// With the default settings the four points have 2, 2, 2 and 10 slots. Point 2 thus starts at 2 +
// 2 = 4, and index 4 at the full sum of 16. Index 40 also stops at 16, and -1 starts at 0. A new
// Plan() replaces the one before it.
TEST(Q2DynamicDefectPlanTest, DefectPlanStartsAtTheSumOfThePointsBefore)
{
    const TestWorkDir dir;
    UnusedModeHost host;
    CreateDynamicDefectFile mode(host, dir.Path() + "/");
    EXPECT_EQ(mode.Plan(2, 3), 0);
    EXPECT_EQ(mode.FirstPosition(), 4);
    EXPECT_EQ(mode.Plan(4, 3), 0);
    EXPECT_EQ(mode.FirstPosition(), 16);
    EXPECT_EQ(mode.Plan(40, 3), 0);
    EXPECT_EQ(mode.FirstPosition(), 16);
    EXPECT_EQ(mode.Plan(-1, 3), 0);
    EXPECT_EQ(mode.FirstPosition(), 0);
}

// --- The modes on frames ----------------------------------------------------

TEST_F(Q2DynamicTest, WithoutAFrameCountTheOffsetSequenceAsksFor32Frames)
{
    CDetectorQ2& d = Make();
    d.WriteAttrInt(ids::Attr_OffsetTotalFrames, 0);
    ASSERT_EQ(d.Flows().Templates().StartDynamicOffset(), 1);
    EXPECT_EQ(d.Shared().requestedFrames.load(), 32);
    auto* mode = dynamic_cast<CreateDynamicOffsetFile*>(d.Modes().Current().get());
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->Target(), 32);
    EXPECT_EQ(d.Flows().Templates().StartDynamicSequence(), 1);
    // The single entry also shows that StartDynamicOffset() sent nothing: the panel is asked only
    // by StartDynamicSequence(). The payload's 0x20 is the 32 frames.
    EXPECT_EQ(m_sent, (std::vector<uint8_t>{0x03}));
    EXPECT_EQ(m_payloads.back(), (std::vector<uint8_t>{0x00, 0x20}));
}

TEST_F(Q2DynamicTest, OffsetModeDropsTwoWarmUpsThenStopsAndGeneratesWithItsLastFrame)
{
    CDetectorQ2& d = Make();
    // Set before the start, so that the run has an option to give back: the same 0x20000 must
    // return in the data of the restore event at the end.
    d.WriteAttrInt(ids::Attr_CurrentCorrectOption, 0x20000);
    d.Shared().currentCommand.store(0);
    Message(d, kMsgDynamicOffset, false);
    d.WriteAttrInt(ids::Attr_OffsetTotalFrames, 3);
    ASSERT_EQ(d.Flows().Templates().StartDynamicOffset(), 1);
    ASSERT_EQ(d.Modes().CurrentId(), kModeDynamicOffset);
    EXPECT_EQ(d.Shared().requestedFrames.load(), 3);
    const std::vector<FsmMessage> begun = Posted(d);
    ASSERT_EQ(begun.size(), 1u);
    // The start does not apply the option itself. It posts the option event, here with option 0,
    // and leaves the work to the action of that event.
    EXPECT_EQ(begun[0].message, kMsgDynamicOption);
    EXPECT_EQ(begun[0].Data(), 0u);

    // Frames 1 and 2 are the warm-ups and 3 and 4 are corrected, so two of the three wanted frames
    // are in and no stop may have been sent yet.
    Frames(d, 4);
    EXPECT_EQ(Calibration().FrameCount(), 2);
    EXPECT_TRUE(m_sent.empty());
    EXPECT_EQ(d.ReadAttrInt(ids::Attr_OffsetValidFrames), 2);
    // The fifth frame is the third corrected one and ends the run: stop request, cleared frame
    // count, one generation and the change to mode 1 all follow from it.
    Frames(d, 1);
    EXPECT_EQ(Calibration().FrameCount(), 3);
    EXPECT_EQ(m_sent, (std::vector<uint8_t>{0x04}));
    EXPECT_EQ(d.Shared().requestedFrames.load(), 0);
    EXPECT_EQ(CallsNamed("OffsetGeneration").size(), 1u);
    EXPECT_EQ(d.Modes().CurrentId(), 1);
    const std::vector<FsmMessage> ended = Posted(d);
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[0].message, kMsgDynamicOffsetDone);
    EXPECT_EQ(ended[1].message, kMsgRestoreDynamicOption);
    EXPECT_EQ(ended[1].Data(), 0x20000u);
}

TEST_F(Q2DynamicTest, OffsetGenerationFailurePostsItsCode)
{
    CDetectorQ2& d = Make();
    Calibration().FailOperation("OffsetGeneration", 3004);
    // One template frame after two warm-ups makes three frames in all.
    d.WriteAttrInt(ids::Attr_OffsetTotalFrames, 1);
    ASSERT_EQ(d.Flows().Templates().StartDynamicOffset(), 1);
    Frames(d, 3);
    const std::vector<FsmMessage> posted = Posted(d);
    ASSERT_GE(posted.size(), 2u);
    // Index 0 is the option event posted by the start, which was not drained here, so the failure
    // comes second.
    EXPECT_EQ(posted[1].message, kMsgDynamicOffsetFailed);
    EXPECT_EQ(posted[1].Data(), 3004u);
}

TEST_F(Q2DynamicTest, GainModeSelectsThePlannedImagesAfterItsWarmUpsAndStops)
{
    CDetectorQ2& d = Make();
    // The event's data picks the mode: 2 makes the gain mode, 4 the defect mode.
    Message(d, kMsgDynamicInit, true, 2);
    ASSERT_EQ(d.Flows().Templates().StartDynamicGainDefect(), 1);
    ASSERT_EQ(d.Modes().CurrentId(), kModeDynamicGain);
    EXPECT_EQ(d.ReadAttrInt(ids::Attr_CurrentTransaction), 1);
    Posted(d);
    auto* mode = dynamic_cast<CreateDynamicGainFile*>(d.Modes().Current().get());
    ASSERT_NE(mode, nullptr);
    // Unplanned: every frame is corrected, nothing selected.
    Frames(d, 1);
    EXPECT_EQ(Calibration().FrameCount(), 1);
    EXPECT_TRUE(CallsNamed("GainSelectCurrent").empty());

    // Planning starts the warm-up count, so the frame corrected before it does not shorten it. The
    // next two frames are dropped and the two after them selected.
    ASSERT_EQ(mode->Plan(1, 2), 0);
    Frames(d, 2); // warm-ups
    EXPECT_EQ(Calibration().FrameCount(), 1);
    Frames(d, 1);
    EXPECT_TRUE(m_sent.empty());
    Frames(d, 1);
    // The first argument counts the images from 0 within the point; it is not the point index,
    // which is 1 here.
    EXPECT_EQ(CallsNamed("GainSelectCurrent"), (std::vector<std::string>{"GainSelectCurrent(0,0)", "GainSelectCurrent(1,0)"}));
    EXPECT_EQ(m_sent, (std::vector<uint8_t>{0x04}));
    EXPECT_EQ(PostedEvents(d), (std::vector<uint32_t>{kMsgDynamicGainPointDone}));
    // The plan is used up with its last image, so the next point needs a new Plan().
    EXPECT_FALSE(mode->IsPlanned());
}

TEST_F(Q2DynamicTest, DefectModeSelectsLightsAtEvenAndDarksAtOddPositions)
{
    CDetectorQ2& d = Make();
    // This must come before the start, because the mode reads the file when it is made. The
    // temporary stream closes at the end of the statement, so the file is complete by then.
    std::ofstream(WorkDir() + "calib.ini") << "[defect]\nCfg_IgnoreLights=1\nCfg_IgnoreDarks=2\n";
    Message(d, kMsgDynamicInit, true, 4);
    ASSERT_EQ(d.Flows().Templates().StartDynamicGainDefect(), 1);
    Posted(d);
    auto* mode = dynamic_cast<CreateDynamicDefectFile*>(d.Modes().Current().get());
    ASSERT_NE(mode, nullptr);
    ASSERT_EQ(mode->Plan(1, 2), 0); // first position 2
    Frames(d, 1);                   // the light warm-up
    EXPECT_EQ(Calibration().FrameCount(), 0);
    Frames(d, 2);
    EXPECT_EQ(PostedEvents(d), (std::vector<uint32_t>{kMsgDynamicDefectLightsDone}));
    // The end of the lights loads the dark warm-up count. The point is still pending, because its
    // darks are owed.
    EXPECT_EQ(mode->WarmUpLeft(), 2);
    EXPECT_TRUE(mode->IsPending());
    Frames(d, 2); // the dark warm-ups
    Frames(d, 2);
    // Lights take first + 2 * i and darks the position after each: from 2, the lights go to 2 and
    // 4 and the darks to 3 and 5.
    EXPECT_EQ(CallsNamed("DefectSelectCurrent"),
              (std::vector<std::string>{"DefectSelectCurrent(2,0)", "DefectSelectCurrent(4,0)",
                                        "DefectSelectCurrent(3,0)", "DefectSelectCurrent(5,0)"}));
    // One stop for each half of the point, after the lights and again after the darks.
    EXPECT_EQ(m_sent, (std::vector<uint8_t>{0x04, 0x04}));
    EXPECT_EQ(PostedEvents(d), (std::vector<uint32_t>{kMsgDynamicDefectPointDone}));
    EXPECT_FALSE(mode->IsPlanned());
    EXPECT_FALSE(mode->IsPending());
    EXPECT_EQ(mode->PointIndex(), 2);
    // The mode moves on by the slots really used, 2 + 2 * 2 = 6, and not by the 2 slots point 1
    // has in the settings, which would give 4.
    EXPECT_EQ(mode->FirstPosition(), 6);
    EXPECT_EQ(mode->WarmUpLeft(), 1);
}

// --- The start by the event's data and the option ---------------------------

struct StartCase {
    const char* name;
    bool withData;
    uint32_t data;
};

// WithParamInterface adds only the parameter, since Q2DynamicTest already brings the gtest base
// class; TestWithParam would bring it a second time.
class Q2DynamicStartTest : public Q2DynamicTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(Q2DynamicStartTest, AnInitEventWithoutAKnownKindFailsTheTaskWith20AndInstallsNoMode)
{
    const StartCase& c = GetParam();
    CDetectorQ2& d = Make();
    ASSERT_EQ(d.TaskTracker()->StartTask(ids::Cmd_GainInit, false), 1);
    d.MarkBusy(); // as the gate leaves it
    Message(d, kMsgDynamicInit, c.withData, c.data);
    EXPECT_EQ(d.Flows().Templates().StartDynamicGainDefect(), 0);
    EXPECT_EQ(d.Modes().CurrentId(), 1);
    EXPECT_EQ(d.ReadAttrInt(ids::Attr_State), d.ResumeState()) << "the detector stays busy";
    // Needed beside the check above, which would also pass if ResumeState() itself were busy.
    EXPECT_NE(d.ReadAttrInt(ids::Attr_State), ids::Enm_State_Busy);
    const std::vector<FsmMessage> posted = Posted(d);
    ASSERT_EQ(posted.size(), 1u);
    // Event 3 reports the failed task: its data is the command and its extended data the result
    // code.
    EXPECT_EQ(posted[0].message, 3u);
    EXPECT_EQ(posted[0].Data(), static_cast<uint32_t>(ids::Cmd_GainInit));
    EXPECT_EQ(posted[0].DataEx(), static_cast<uint32_t>(fpd::kInvalidParamValue));
}

INSTANTIATE_TEST_SUITE_P(Q2, Q2DynamicStartTest,
                         ::testing::Values(StartCase{"Data3", true, 3}, StartCase{"NoData", false, 0}),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST_F(Q2DynamicTest, ARefusedOptionFailsTheTaskAndEndsTheRun)
{
    CDetectorQ2& d = Make();
    ASSERT_EQ(d.TaskTracker()->StartTask(ids::Cmd_GainInit, false), 1);
    Message(d, kMsgDynamicInit, true, 2);
    ASSERT_EQ(d.Flows().Templates().StartDynamicGainDefect(), 1);
    Posted(d);
    // Scripted only after the start, so that the refusal meets BeginDynamicCorrection() and not
    // the making of the mode.
    Calibration().FailOperation("GainInit", 3003);
    Message(d, kMsgDynamicOption, true, 0x10000);
    EXPECT_EQ(d.Flows().Templates().BeginDynamicCorrection(), 0);
    // The attribute keeps the new option although the plug-in refused it. The refused event comes
    // ahead of the task's failure in the queue.
    EXPECT_EQ(d.ReadAttrInt(ids::Attr_CurrentCorrectOption), 0x10000);
    const std::vector<FsmMessage> posted = Posted(d);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].message, kMsgDynamicRefused);
    EXPECT_EQ(posted[1].message, 3u);
    EXPECT_EQ(posted[1].DataEx(), 3003u);
}

TEST_F(Q2DynamicTest, AnAbortPendingAtTheEndCancelsForTheInitCommandAndRestoresTheOption)
{
    CDetectorQ2& d = Make();
    d.WriteAttrInt(ids::Attr_CurrentCorrectOption, 0x20000);
    Message(d, kMsgDynamicInit, true, 2);
    ASSERT_EQ(d.Flows().Templates().StartDynamicGainDefect(), 1);
    Message(d, kMsgDynamicOption, true, 0x10000);
    ASSERT_EQ(d.Flows().Templates().BeginDynamicCorrection(), 1);
    Posted(d);
    d.Shared().calibAbortPending.store(true);
    Message(d, kMsgStopDynamic, false);
    EXPECT_EQ(d.Flows().Templates().EndDynamicCalibration(), 1);
    EXPECT_FALSE(d.Shared().calibAbortPending.load());
    EXPECT_EQ(d.Modes().CurrentId(), 1);
    EXPECT_EQ(d.ReadAttrInt(ids::Attr_CurrentTransaction), 0);
    const std::vector<FsmMessage> posted = Posted(d);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].message, static_cast<uint32_t>(kTaskCanceled));
    // No task was started on the tracker and the current message is the stop event, yet the cancel
    // names the init command of the run.
    EXPECT_EQ(posted[0].Data(), static_cast<uint32_t>(ids::Cmd_GainInit));
    EXPECT_EQ(posted[1].message, kMsgRestoreDynamicOption);
    // The parked machine does not dispatch the posted restore event, so the test hands its data to
    // the action itself.
    Message(d, kMsgRestoreDynamicOption, true, posted[1].Data());
    EXPECT_EQ(d.Flows().Templates().RestoreDynamicOption(), 1);
    EXPECT_EQ(d.ReadAttrInt(ids::Attr_CurrentCorrectOption), 0x20000);
    EXPECT_EQ(CallsNamed("SetCorrectOption").back(), "SetCorrectOption(131072)");
}

// --- The client's selection -------------------------------------------------

FpdParam IntArg(int32_t value)
{
    FpdParam param{};
    param.kind = FpdParamKind_Value;
    param.value = MakeIntValue(value);
    return param;
}

TEST_F(Q2DynamicTest, GainSelectAllPlansTheDynamicModeOnlyWhileTheSequenceRuns)
{
    CDetectorQ2& d = Make();
    d.WriteAttrInt(ids::Attr_UROM_ProductNo, 61);
    d.WriteAttrInt(ids::Attr_UROM_ExpMode, ids::Enm_ExpMode_Continous);
    Message(d, kMsgDynamicInit, true, 2);
    ASSERT_EQ(d.Flows().Templates().StartDynamicGainDefect(), 1);
    auto* mode = dynamic_cast<CreateDynamicGainFile*>(d.Modes().Current().get());
    ASSERT_NE(mode, nullptr);
    FpdParam params[2] = {IntArg(3), IntArg(-2)};

    // While the machine waits for the next step, the direct call and the command are both refused
    // and the plan stays untouched.
    Access::SetMainState(d, q2state::kDynamicNextStepWait);
    EXPECT_EQ(d.Flows().Templates().SelectImageForCreate(3), fpd::kStateError);
    EXPECT_EQ(d.DoInvoke(ids::Cmd_GainSelectAll, params, 2), fpd::kStateError);
    EXPECT_FALSE(mode->IsPlanned());

    Access::SetMainState(d, q2state::kSequenceRunning);
    // A value other than 0, so that the reset by the accepted selection can be seen.
    d.WriteAttrInt(ids::Attr_DefectValidFrames, 7);
    EXPECT_EQ(d.DoInvoke(ids::Cmd_GainSelectAll, params, 2), fpd::kOk);
    EXPECT_TRUE(mode->IsPlanned());
    EXPECT_EQ(mode->PointIndex(), 3);
    EXPECT_EQ(mode->ImagesPerPoint(), 0); // a negative count plans 0 images
    EXPECT_EQ(d.ReadAttrInt(ids::Attr_DefectValidFrames), 0);
    // A single call: the two refused attempts did not reach the plug-in.
    EXPECT_EQ(CallsNamed("SelectDynamicImage"), (std::vector<std::string>{"SelectDynamicImage(3)"}));

    // The state still allows a selection, but an offset mode cannot be planned, so the answer
    // changes from a state error to a failed precondition. The pointer in mode belongs to the
    // replaced mode and is not used from here on.
    d.Modes().Install(d.MakeMode<CreateDynamicOffsetFile>());
    EXPECT_EQ(d.Flows().Templates().SelectImageForCreate(3), fpd::kPreconditionFailed);
}

} // namespace

} // namespace q2
