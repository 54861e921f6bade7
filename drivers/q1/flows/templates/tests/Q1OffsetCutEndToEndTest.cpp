// An offset run of Q1.so cut short on the simulated Q1 panel, with
// SimCalibration driving its plain run (it asks for the first dark frame
// itself, right after the run is prepared) after a single shot: an abort
// before the first dark frame, in the pause between two dark frames, or while
// the last one is with the plug-in ends the run at once, cancelled, once;
// the plug-in's run is aborted, no template is written and the earlier one
// stays; nothing of the run comes after the end, and the next shot gets
// exactly its own frame. An abort while the plug-in makes the template is
// too late: it answers that nothing ran and the run ends with its template,
// never both. A disconnect at the same points is refused while the run is
// busy, and the run goes on to its template unharmed.
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1TemplateEndToEnd.h"
#include "testing/TextChecks.h"

namespace q1 {

namespace {

using namespace simq1;
using namespace q1test;

/// Where the run is when it is cut.
enum class CutAt {
    kStart,         ///< right after the invoke: no dark frame begun
    kBetweenFrames, ///< the first dark frame with the plug-in, in the pause before the next
    kLastStep,      ///< the last dark frame being handed to the plug-in
    kTemplate,      ///< the plug-in making the template
};

struct OffsetCutCase {
    const char* name;
    /// Cut by Abort(), else by Cmd_Disconnect.
    bool abort;
    CutAt at;
};

void PrintTo(const OffsetCutCase& c, std::ostream* os) { *os << c.name; }

/// The pause between two dark frames: the run waits there long enough to be
/// cut, and an end that waited it out would come far past the 1 s bound.
constexpr uint32_t kPauseMs = 5000;
constexpr const char* kEarlierTemplate = "the earlier offset template";

class Q1OffsetCutTest : public Q1TemplateEndToEndTest, public ::testing::WithParamInterface<OffsetCutCase> {
protected:
    std::string TemplatePath() { return m_cali->TemplateDir() + "offset.tpl"; }

    std::string TemplateText()
    {
        std::ifstream in(TemplatePath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    /// The task ends since `from`, and those with command id `cmd`.
    std::vector<RecordedEvent> EndsSince(size_t from)
    {
        const std::vector<RecordedEvent> ends = TaskEnds();
        return std::vector<RecordedEvent>(ends.begin() + static_cast<std::ptrdiff_t>(from), ends.end());
    }

    /// The plug-in's calls since position `from` that start with `prefix`.
    int32_t CallsSince(size_t from, const std::string& prefix)
    {
        const std::vector<std::string> calls = m_cali->Calls();
        int32_t n = 0;
        for (size_t i = from; i < calls.size(); ++i) n += calls[i].rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
};

TEST_P(Q1OffsetCutTest, EndsOnceWithoutATemplateAndNothingAfter)
{
    const OffsetCutCase& c = GetParam();
    ConnectWithPlugin(kTriggerSoft, "Cfg_PostOffsetStart_DelayTime=" + std::to_string(kPauseMs) + "\r\n");
    struct LetGo {
        ISimCalibrationControl* calibration;
        ~LetGo() { calibration->HoldCorrections(false); }
    } letGo{m_cali};
    // A shot first: the plug-in's first request of the run then finds a
    // normal image's type.
    ASSERT_EQ(RunTask(ids::Cmd_ForceSingleAcq), 4) << "code " << LastCode() << "; " << Describe();
    {
        std::ofstream earlier(TemplatePath(), std::ios::binary | std::ios::trunc);
        earlier << kEarlierTemplate;
    }
    ASSERT_EQ(TemplateText(), kEarlierTemplate);

    struct LetTemplateGo {
        ISimCalibrationControl* calibration;
        ~LetTemplateGo() { calibration->HoldOffsetGeneration(false); }
    } letTemplateGo{m_cali};
    const int32_t firstDark = m_cali->FrameCount();
    // The plain run's two dark frames; the last one waits in the plug-in.
    if (c.at == CutAt::kLastStep) m_cali->HoldCorrectionsFrom(firstDark + kSimCaliPlainOffsetFrames - 1);
    if (c.at == CutAt::kTemplate) m_cali->HoldOffsetGeneration(true);
    const size_t callsBefore = m_cali->Calls().size();
    const size_t endsBefore = TaskEnds().size();
    const size_t eventsBefore = m_client.Events().size();
    ASSERT_EQ(m_detector->Invoke(ids::Cmd_OffsetGeneration, nullptr, 0), 1);
    if (c.at == CutAt::kBetweenFrames) {
        ASSERT_TRUE(RunUntil([&] { return m_cali->FrameCount() == firstDark + 1; }, 30000)) << Describe();
        ASSERT_TRUE(Run(500));
        ASSERT_EQ(m_cali->FrameCount(), firstDark + 1) << "in the pause";
    } else if (c.at == CutAt::kLastStep || c.at == CutAt::kTemplate) {
        ASSERT_TRUE(RunUntil([&] { return m_cali->HeldCorrections() == 1; }, 30000)) << Describe();
    }
    ASSERT_EQ(TaskEnds().size(), endsBefore) << "the run ended before the cut";

    if (!c.abort || c.at == CutAt::kTemplate) {
        if (c.abort) {
            // The run's last step has begun: nothing is aborted.
            EXPECT_EQ(m_detector->Abort(), 0);
        } else {
            // Busy from its acceptance on: the disconnect is refused, and
            // the run goes on to its template.
            EXPECT_EQ(m_detector->Invoke(ids::Cmd_Disconnect, nullptr, 0), 5) << "refused while busy";
        }
        m_cali->HoldCorrections(false);
        m_cali->HoldOffsetGeneration(false);
        ASSERT_TRUE(RunUntilInParts([&] { return TaskEnds().size() > endsBefore; }, 30000)) << Describe();
        ASSERT_TRUE(m_cali->WaitDelivered(20000));
        ASSERT_TRUE(Run(kPauseMs + 1000));
        const std::vector<RecordedEvent> ends = EndsSince(endsBefore);
        ASSERT_EQ(ends.size(), 1u) << Describe();
        EXPECT_EQ(ends[0].eventId, 4) << "code " << ends[0].param2;
        EXPECT_EQ(ends[0].param1, ids::Cmd_OffsetGeneration);
        EXPECT_EQ(CallsSince(callsBefore, "OffsetGeneration("), 1) << ::testing::PrintToString(m_cali->Calls());
        EXPECT_EQ(CallsSince(callsBefore, "AbortCalibration("), 0);
        EXPECT_EQ(CallsSince(callsBefore, "CorrectImage("), kSimCaliPlainOffsetFrames);
        EXPECT_NE(TemplateText(), kEarlierTemplate) << "the run made its template";
        EXPECT_EQ(Attr(ids::Attr_ConnState), ids::Enm_ConnState_OK);
    } else {
        EXPECT_EQ(m_detector->Abort(), 1);
        m_cali->HoldCorrections(false);
        // Promptly: within 1 s of the abort, not after the pause.
        ASSERT_TRUE(RunUntilInParts([&] { return TaskEnds().size() > endsBefore; }, 1000)) << Describe();
        ASSERT_TRUE(m_cali->WaitDelivered(20000));
        const size_t eventsAtEnd = m_client.Events().size();
        const size_t takenAtEnd = Taken().size();
        const int32_t handedAtEnd = m_cali->FrameCount();
        // Nothing of the run after its end: no dark frame, no end, no Busy.
        ASSERT_TRUE(Run(kPauseMs + 1000));
        ASSERT_TRUE(m_cali->WaitDelivered(20000));
        EXPECT_EQ(m_client.Events().size(), eventsAtEnd) << "an event after the run's end";
        EXPECT_EQ(Taken().size(), takenAtEnd) << Describe();
        EXPECT_EQ(m_cali->FrameCount(), handedAtEnd);
        EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
        EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
        EXPECT_EQ(Attr(ids::Attr_CurrentTask), 0);
        const std::vector<RecordedEvent> ends = EndsSince(endsBefore);
        ASSERT_EQ(ends.size(), 1u) << Describe();
        EXPECT_EQ(ends[0].eventId, 6) << "code " << ends[0].param2;
        EXPECT_EQ(ends[0].param1, ids::Cmd_OffsetGeneration);
        // The plug-in's run is aborted; no template is made, the earlier
        // one stays as it was.
        EXPECT_GE(CallsSince(callsBefore, "AbortCalibration("), 1);
        EXPECT_EQ(CallsSince(callsBefore, "OffsetGeneration("), 0);
        EXPECT_EQ(TemplateText(), kEarlierTemplate);
        // No dark frame reached the client.
        EXPECT_TRUE(FrameEventsFrom(m_client.Events(), eventsBefore).empty()) << m_dir->Log();
    }

    // The next shot gets exactly its own frame, and nothing follows its end.
    const int32_t shot = m_cali->FrameCount();
    const size_t shotEvents = m_client.Events().size();
    const size_t shotEnds = TaskEnds().size();
    ASSERT_EQ(RunTask(ids::Cmd_ForceSingleAcq), 4) << "code " << LastCode() << "; " << Describe();
    ASSERT_TRUE(m_cali->WaitDelivered(20000));
    ASSERT_TRUE(Run(kPauseMs + 1000));
    ASSERT_EQ(m_cali->FrameCount(), shot + 1);
    const std::vector<RecordedEvent> frames = FrameEventsFrom(m_client.Events(), shotEvents);
    ASSERT_EQ(frames.size(), 1u) << m_dir->Log();
    EXPECT_EQ(frames[0].eventId, ids::Evt_Image);
    const FpdAttrEntry* number = frames[0].Property(ids::Enm_ImageTag_FrameNo);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->value.intValue,
              static_cast<int32_t>(m_cali->Frames().at(static_cast<size_t>(shot)).info.frameNumber));
    const std::vector<RecordedEvent> ends = EndsSince(shotEnds);
    ASSERT_EQ(ends.size(), 1u) << Describe();
    EXPECT_EQ(ends[0].param1, ids::Cmd_ForceSingleAcq);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_TRUE(m_panel->Violations().empty()) << Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Q1OffsetCutTest,
    ::testing::Values(OffsetCutCase{"AbortAtTheStart", true, CutAt::kStart},
                      OffsetCutCase{"AbortBetweenFrames", true, CutAt::kBetweenFrames},
                      OffsetCutCase{"AbortAtTheLastStep", true, CutAt::kLastStep},
                      OffsetCutCase{"AbortWhileTheTemplateIsMadeTooLate", true, CutAt::kTemplate},
                      OffsetCutCase{"DisconnectAtTheStartRefused", false, CutAt::kStart},
                      OffsetCutCase{"DisconnectBetweenFramesRefused", false, CutAt::kBetweenFrames},
                      OffsetCutCase{"DisconnectAtTheLastStepRefused", false, CutAt::kLastStep}),
    [](const ::testing::TestParamInfo<OffsetCutCase>& info) { return std::string(info.param.name); });

} // namespace

} // namespace q1
