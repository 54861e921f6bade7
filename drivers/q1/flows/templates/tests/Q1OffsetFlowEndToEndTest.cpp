// The offset template flow of Q1.so on the simulated Q1 panel, with
// SimCalibration counting the dark frames it is handed: dark acquisitions
// until the plug-in has enough, the template made or refused, a dark frame
// refused, never started or never answered by the panel (each failed step
// warning of the template with Evt_ImageAbandoned), the two-frame flow, the
// pause between dark frames on the fake tick, and an abort that leaves the
// correction option as it was. No dark frame reaches the client, during
// the run or answered after it.
#include <algorithm>
#include <ostream>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1TemplateEndToEnd.h"
#include "framework/events/EventCatalogue.h"
#include "testing/TextChecks.h"

namespace q1 {

namespace {

using namespace simq1;
using namespace q1test;


struct OffsetCase {
    const char* name;
    uint8_t trigger;
    std::vector<std::pair<size_t, uint8_t>> extra;
    int32_t totalFrames;
    /// A fault of the panel or the plug-in for the run.
    std::function<void(ISimQ1PanelControl&, ISimCalibrationControl&)> arrange;
    int32_t event;
    int32_t code;
    /// The acquisition command of the dark frames and how often it went out.
    int32_t acquireCmd;
    int32_t acquisitions;
    int32_t corrections;
    bool generated;
};

void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

class Q1OffsetFlowTest : public Q1TemplateEndToEndTest, public ::testing::WithParamInterface<OffsetCase> {
protected:
    void ScriptRun(int32_t totalFrames)
    {
        SimCaliOffsetRun run;
        run.totalFrames = totalFrames;
        run.requestsFrames = false;
        m_cali->ScriptOffsetRun(run);
    }
};

/// The catalogue's text of `eventId`, which an event fired without a text
/// of its own carries.
std::string CatalogueTextOf(int32_t eventId)
{
    const auto rows = EventRows();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const EventRow& r) { return r.id == eventId; });
    return row != rows.end() ? row->text : "<no such event>";
}

TEST_P(Q1OffsetFlowTest, TakesDarkFramesUntilThePluginHasEnough)
{
    const OffsetCase& c = GetParam();
    ConnectWithPlugin(c.trigger, "", c.extra);
    ScriptRun(c.totalFrames);
    if (c.arrange) c.arrange(*m_panel, *m_cali);
    ASSERT_EQ(RunTask(ids::Cmd_OffsetGeneration, 60000), c.event) << "code " << LastCode() << "; " << Describe();
    // One end only: the plug-in's answer to a dark frame does not end the flow.
    ASSERT_TRUE(m_cali->WaitDelivered(20000));
    Run(500);
    ASSERT_EQ(TaskEnds().size(), 1u) << Describe();
    EXPECT_EQ(TaskEnds()[0].param1, ids::Cmd_OffsetGeneration);
    if (c.event == 5) {
        EXPECT_EQ(LastCode(), c.code);
    }
    // Whichever step failed, the client is warned of the template the run
    // did not make: Evt_ImageAbandoned once, without a text of the driver's,
    // its parameters 0.
    const std::vector<RecordedEvent> warned = m_client.EventsOf(ids::Evt_ImageAbandoned);
    ASSERT_EQ(warned.size(), c.event == 5 ? 1u : 0u) << m_dir->Log();
    for (const RecordedEvent& e : warned) {
        EXPECT_EQ(e.param1, 0);
        EXPECT_EQ(e.param2, 0);
        EXPECT_TRUE(Contains(e.text, CatalogueTextOf(ids::Evt_ImageAbandoned))) << e.text;
        EXPECT_EQ(e.dataLength, 0);
    }
    // The dark frames are the plug-in's: none reaches the client, whether
    // the run made its template or not.
    for (const RecordedEvent& e : FrameEventsFrom(m_client.Events()))
        EXPECT_EQ(e.eventId, ids::Evt_ImageAbandoned) << "frame " << e.param1 << " handed to the client";
    EXPECT_EQ(CountTaken(c.acquireCmd), c.acquisitions) << Describe();
    EXPECT_EQ(CountCalls("CorrectImage("), c.corrections);
    EXPECT_EQ(CountCalls("OffsetGeneration("), c.generated ? 1 : 0);
    if (c.generated) {
        // Generated once every counted frame was handed over.
        const std::vector<std::string> calls = m_cali->Calls();
        EXPECT_EQ(calls.back(), "OffsetGeneration()");
    }
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
    EXPECT_TRUE(m_panel->Violations().empty()) << Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Q1OffsetFlowTest,
    ::testing::Values(
        OffsetCase{"OneFrame", kTriggerSoft, {}, 1, nullptr, 4, 0, 0x06, 1, 1, true},
        OffsetCase{"ThreeFrames", kTriggerSoft, {}, 3, nullptr, 4, 0, 0x06, 3, 3, true},
        OffsetCase{"GenerationRefused", kTriggerSoft, {}, 1,
                   [](ISimQ1PanelControl&, ISimCalibrationControl& cali) { cali.FailOperation("OffsetGeneration", 3005); },
                   5, 3005, 0x06, 1, 1, true},
        OffsetCase{"DarkFrameUnanswered", kTriggerSoft, {}, 2,
                   [](ISimQ1PanelControl& panel, ISimCalibrationControl&) { panel.AddFault(SimQ1Fault::Silent(0x06)); },
                   5, 24, 0x06, 1, 0, false},
        // The panel answers the dark frame's start with a failed exposure.
        OffsetCase{"DarkFrameExposureFailed", kTriggerSoft, {}, 2,
                   [](ISimQ1PanelControl& panel, ISimCalibrationControl&) {
                       SimQ1ImagePlan plan;
                       plan.delayAnswerAck = 0x87;
                       panel.SetImagePlan(plan);
                   },
                   5, 1011, 0x06, 1, 0, false},
        // The dark frame's data never begins.
        OffsetCase{"DarkFrameNeverComes", kTriggerSoft, {}, 2,
                   [](ISimQ1PanelControl& panel, ISimCalibrationControl&) {
                       SimQ1ImagePlan plan;
                       plan.imageAfterMs = 200000;
                       panel.SetImagePlan(plan);
                   },
                   5, 24, 0x06, 1, 0, false},
        // The two sub-frames of one acquisition, each handed to the plug-in.
        OffsetCase{"TwoFrameFlow", kTriggerPrep, kAcq2Bytes, 1, nullptr, 4, 0, 0x26, 1, 2, true},
        OffsetCase{"TwoFrameFlowGenerationRefused", kTriggerPrep, kAcq2Bytes, 1,
                   [](ISimQ1PanelControl&, ISimCalibrationControl& cali) { cali.FailOperation("OffsetGeneration", 3005); },
                   5, 3005, 0x26, 1, 2, true}),
    [](const ::testing::TestParamInfo<OffsetCase>& info) { return std::string(info.param.name); });

TEST_F(Q1OffsetFlowTest, PausesBetweenDarkFrames)
{
    ConnectWithPlugin(kTriggerSoft, "Cfg_PostOffsetStart_DelayTime=900\r\n");
    ScriptRun(3);
    ASSERT_EQ(RunTask(ids::Cmd_OffsetGeneration, 60000), 4) << "code " << LastCode() << "; " << Describe();
    const std::vector<uint32_t> ticks = TicksTaken(0x06);
    ASSERT_EQ(ticks.size(), 3u);
    for (size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 900u) << i;
    // The dark frames' delay word is the panel's set delay time.
    const int32_t delay = Attr(ids::Attr_UROM_SetDelayTime);
    EXPECT_EQ(PayloadOfTaken(0x06),
              (std::vector<uint8_t>{static_cast<uint8_t>(delay >> 8), static_cast<uint8_t>(delay & 0xFF)}));
}

TEST_F(Q1OffsetFlowTest, AnAbortLeavesTheCorrectionOptionAsItWas)
{
    constexpr int32_t kOption = kPreOffset | kGain;
    ConnectWithPlugin(kTriggerSoft, WithCorrectOption(kOption));
    ASSERT_EQ(Attr(ids::Attr_CurrentCorrectOption), kOption);
    ScriptRun(3);
    SimQ1ImagePlan plan;
    plan.imageAfterMs = 100000;
    m_panel->SetImagePlan(plan);
    ASSERT_EQ(m_detector->Invoke(ids::Cmd_OffsetGeneration, nullptr, 0), 1);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == q1state::kAcquiring; }, 2000));
    EXPECT_EQ(m_detector->Abort(), 1);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == q1state::kReady; }, 2000));
    // The aborted generation ends as cancelled, never as a success.
    ASSERT_TRUE(RunUntil([&] { return !TaskEnds().empty(); }, 2000));
    EXPECT_EQ(TaskEnds().back().eventId, 6);
    EXPECT_EQ(TaskEnds().back().param1, ids::Cmd_OffsetGeneration);
    EXPECT_EQ(CountCalls("FinishGenerationProcess("), 1);
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), kOption);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
}

/// An offset run whose dark frame the plug-in answers only after the run
/// has ended.
struct LateDarkFrameCase {
    const char* name;
    /// The plug-in's refusal of the template; 0: it is made.
    int32_t refused;
    /// The answer comes while the next single shot's image waits behind it,
    /// else before that shot starts.
    bool backInTheNextShot;
};

void PrintTo(const LateDarkFrameCase& c, std::ostream* os) { *os << c.name; }

class Q1LateDarkFrameTest : public Q1TemplateEndToEndTest, public ::testing::WithParamInterface<LateDarkFrameCase> {};

// The dark frame is the plug-in's alone once the run has ended: dropped with
// its number in the log, neither an image nor a lost frame, never held for
// a later delivery, and the next shot's image is exactly its own.
TEST_P(Q1LateDarkFrameTest, ReachesNoClient)
{
    const LateDarkFrameCase& c = GetParam();
    ConnectWithPlugin(kTriggerSoft);
    SimCaliOffsetRun run;
    run.totalFrames = 1;
    run.requestsFrames = false;
    m_cali->ScriptOffsetRun(run);
    if (c.refused != 0) m_cali->FailOperation("OffsetGeneration", c.refused);
    const int32_t dark = m_cali->FrameCount();
    m_cali->HoldAnswersFrom(dark);
    struct LetGo {
        ISimCalibrationControl* calibration;
        ~LetGo() { calibration->HoldCorrections(false); }
    } letGo{m_cali};
    const size_t eventsBefore = m_client.Events().size();
    ASSERT_EQ(RunTask(ids::Cmd_OffsetGeneration, 60000), c.refused != 0 ? 5 : 4)
        << "code " << LastCode() << "; " << Describe();
    ASSERT_EQ(m_cali->FrameCount(), dark + 1);
    ASSERT_EQ(m_cali->HeldCorrections(), 1) << "the dark frame's answer is still in the plug-in";
    const uint32_t darkNo = m_cali->Frames()[static_cast<size_t>(dark)].info.frameNumber;
    if (!c.backInTheNextShot) {
        m_cali->HoldCorrections(false);
        ASSERT_TRUE(m_cali->WaitDelivered(20000));
        ASSERT_TRUE(Run(500));
    }
    // Of the frame events only the refused run's warning (frame 0).
    const std::vector<RecordedEvent> runFrames = FrameEventsFrom(m_client.Events(), eventsBefore);
    ASSERT_EQ(runFrames.size(), c.refused != 0 ? 1u : 0u) << m_dir->Log();
    for (const RecordedEvent& e : runFrames) {
        EXPECT_EQ(e.eventId, ids::Evt_ImageAbandoned);
        EXPECT_EQ(e.param1, 0);
    }

    const size_t shotEventsBefore = m_client.Events().size();
    const size_t endsBefore = TaskEnds().size();
    ASSERT_EQ(m_detector->Invoke(ids::Cmd_ForceSingleAcq, nullptr, 0), 1);
    if (c.backInTheNextShot) {
        ASSERT_TRUE(RunUntilInParts([&] { return m_cali->FrameCount() == dark + 2; }, 30000)) << Describe();
        m_cali->HoldCorrections(false);
    }
    ASSERT_TRUE(RunUntilInParts([&] { return TaskEnds().size() > endsBefore && Attr(ids::Attr_CurrentTask) == 0; },
                                30000))
        << Describe();
    EXPECT_EQ(TaskEnds().back().eventId, 4) << "code " << LastCode() << "; " << Describe();
    ASSERT_TRUE(m_cali->WaitDelivered(20000));
    ASSERT_TRUE(Run(500));
    ASSERT_EQ(m_cali->FrameCount(), dark + 2);
    const std::vector<RecordedEvent> frames = FrameEventsFrom(m_client.Events(), shotEventsBefore);
    ASSERT_EQ(frames.size(), 1u) << m_dir->Log();
    EXPECT_EQ(frames[0].eventId, ids::Evt_Image);
    const FpdAttrEntry* number = frames[0].Property(ids::Enm_ImageTag_FrameNo);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->value.intValue,
              static_cast<int32_t>(m_cali->Frames()[static_cast<size_t>(dark + 1)].info.frameNumber));
    EXPECT_EQ(Occurrences(m_dir->Log(), "CDetectorQ1::Frame of an offset run back from the calibration plug-in after "
                                        "the run ended, FrameNo:" +
                                            std::to_string(darkNo) + ", dropped\n"),
              1u)
        << m_dir->Log();
}

INSTANTIATE_TEST_SUITE_P(
    Offset, Q1LateDarkFrameTest,
    ::testing::Values(LateDarkFrameCase{"RefusedBackBeforeTheNextShot", 3005, false},
                      LateDarkFrameCase{"MadeBackInTheNextShot", 0, true}),
    [](const ::testing::TestParamInfo<LateDarkFrameCase>& info) { return std::string(info.param.name); });

} // namespace

} // namespace q1
