// A stop or an abort of Q1.so's acquisition while frames of it are still in
// the calibration plug-in (SimCalibration keeping its answers), on the
// simulated Q1 panel: the end gives those frames up, each logged by its
// number and none reported lost; nothing reaches the client after the
// task's end; a frame the plug-in gives back later is dropped with its line,
// before the next acquisition or in its course, and the next acquisition
// gets exactly its own image.
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1TemplateEndToEnd.h"
#include "testing/TextChecks.h"

namespace q1 {

namespace {

using namespace simq1;
using namespace q1test;

/// How the acquisition is ended while the plug-in keeps its frames.
enum class EndBy { kStopCommand, kAbort };

struct StopCase {
    const char* name;
    uint8_t trigger;
    /// The acquisition: Cmd_ForceContinuousAcq (until stopped) or
    /// Cmd_StartAcq (one inner-trigger shot, or a gain template image once
    /// `inGainFlow` has started the gain flow).
    int32_t cmd;
    bool inGainFlow;
    /// The acquisition's frame (from 1) from which on the plug-in keeps its
    /// answers, and how many of them it holds when the acquisition ends.
    int32_t keptFrom;
    int32_t keptAtEnd;
    EndBy end;
    /// The kept answers come while the next acquisition's frame waits behind
    /// them, else before that acquisition starts.
    bool backInTheNext;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class Q1StopSettlesCorrectionsTest : public Q1TemplateEndToEndTest, public ::testing::WithParamInterface<StopCase> {
protected:
    int32_t Start(const StopCase& c)
    {
        if (c.cmd != ids::Cmd_ForceContinuousAcq) return m_detector->Invoke(c.cmd, nullptr, 0);
        FpdParam count{};
        count.kind = FpdParamKind_Value;
        count.value = MakeIntValue(0);
        return m_detector->Invoke(c.cmd, &count, 1);
    }

    void End(const StopCase& c)
    {
        if (c.end == EndBy::kAbort)
            MoveTickDuring([&] { EXPECT_EQ(m_detector->Abort(), 1); });
        else
            MoveTickDuring([&] { EXPECT_EQ(m_detector->Invoke(ids::Cmd_StopAcq, nullptr, 0), 0); });
    }

    bool Ended(size_t endsBefore) { return TaskEnds().size() > endsBefore && Attr(ids::Attr_CurrentTask) == 0; }

    static std::string GivenUpLine(uint32_t frame)
    {
        return "CDetectorQ1::Frame of an earlier acquisition still in the calibration plug-in given up, FrameNo:" +
               std::to_string(frame) + "\n";
    }
    static std::string DroppedLine(uint32_t frame)
    {
        return "CDetectorQ1::Frame back from the calibration plug-in after its acquisition gave it up, FrameNo:" +
               std::to_string(frame) + ", dropped\n";
    }
};

TEST_P(Q1StopSettlesCorrectionsTest, GivesUpTheFramesInThePlugInAndHandsNothingOnAfterTheEnd)
{
    const StopCase& c = GetParam();
    ConnectWithPlugin(c.trigger);
    struct LetGo {
        ISimCalibrationControl* calibration;
        ~LetGo() { calibration->HoldCorrections(false); }
    } letGo{m_cali};
    if (c.inGainFlow) {
        ASSERT_EQ(RunTask(ids::Cmd_GainInit), 4) << "code " << LastCode() << "; " << Describe();
        ASSERT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kGainFlow));
    }
    const int32_t first = m_cali->FrameCount();
    m_cali->HoldAnswersFrom(first + c.keptFrom - 1);
    const size_t endsBefore = TaskEnds().size();
    ASSERT_EQ(Start(c), 1);
    const int32_t handedAtEnd = first + c.keptFrom - 1 + c.keptAtEnd;
    ASSERT_TRUE(RunUntil([&] { return m_cali->FrameCount() >= handedAtEnd; }, 30000)) << Describe();
    End(c);
    ASSERT_TRUE(RunUntilInParts([&] { return Ended(endsBefore); }, 30000)) << Describe();
    ASSERT_TRUE(Run(100));
    EXPECT_EQ(TaskEnds().back().eventId, 6) << "code " << LastCode();
    EXPECT_EQ(TaskEnds().back().param1, c.cmd);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);

    // Every frame still in the plug-in at the end was given up by it, once,
    // by number; none was reported lost.
    const int32_t handed = m_cali->FrameCount();
    ASSERT_GE(handed, handedAtEnd);
    std::vector<uint32_t> kept;
    const std::vector<SimCaliFrame> frames = m_cali->Frames();
    for (int32_t call = first + c.keptFrom - 1; call < handed; ++call)
        kept.push_back(frames.at(static_cast<size_t>(call)).info.frameNumber);
    ASSERT_TRUE(WaitUntil([&] { return m_cali->HeldCorrections() == 1; }, 5000)) << "the plug-in keeps their answers";
    std::string log = m_dir->Log();
    for (const uint32_t frame : kept) EXPECT_EQ(Occurrences(log, GivenUpLine(frame)), 1u) << frame << "\n" << log;
    EXPECT_TRUE(m_client.EventsOf(ids::Evt_ImageAbandoned).empty());
    const size_t eventsAtEnd = m_client.Events().size();

    if (!c.backInTheNext) {
        m_cali->HoldCorrections(false);
        ASSERT_TRUE(m_cali->WaitDelivered(20000));
        ASSERT_TRUE(Run(500));
        EXPECT_EQ(m_client.Events().size(), eventsAtEnd) << "an event after the task's end";
    }

    // The next acquisition gets exactly its own image; the frames given up
    // come back and are dropped, never counted in it.
    const int32_t nextFirst = m_cali->FrameCount();
    const size_t nextEndsBefore = TaskEnds().size();
    ASSERT_EQ(m_detector->Invoke(ids::Cmd_ForceSingleAcq, nullptr, 0), 1);
    if (c.backInTheNext) {
        ASSERT_TRUE(RunUntilInParts([&] { return m_cali->FrameCount() == nextFirst + 1; }, 30000)) << Describe();
        m_cali->HoldCorrections(false);
    }
    ASSERT_TRUE(RunUntilInParts([&] { return Ended(nextEndsBefore); }, 30000)) << Describe();
    EXPECT_EQ(TaskEnds().back().eventId, 4) << "code " << LastCode() << "; " << Describe();
    EXPECT_EQ(TaskEnds().back().param1, ids::Cmd_ForceSingleAcq);
    ASSERT_TRUE(m_cali->WaitDelivered(20000));
    ASSERT_TRUE(Run(500));
    ASSERT_EQ(m_cali->FrameCount(), nextFirst + 1);
    const std::vector<RecordedEvent> after = FrameEventsFrom(m_client.Events(), eventsAtEnd);
    ASSERT_EQ(after.size(), 1u) << m_dir->Log();
    EXPECT_EQ(after[0].eventId, ids::Evt_Image);
    const FpdAttrEntry* number = after[0].Property(ids::Enm_ImageTag_FrameNo);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->value.intValue,
              static_cast<int32_t>(m_cali->Frames().at(static_cast<size_t>(nextFirst)).info.frameNumber));
    log = m_dir->Log();
    for (const uint32_t frame : kept) {
        EXPECT_EQ(Occurrences(log, DroppedLine(frame)), 1u) << frame << "\n" << log;
        EXPECT_EQ(Occurrences(log, GivenUpLine(frame)), 1u) << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Q1StopSettlesCorrectionsTest,
    ::testing::Values(
        StopCase{"StreamStoppedBackBeforeTheNext", kTriggerSoft, ids::Cmd_ForceContinuousAcq, false, 3, 4,
                 EndBy::kStopCommand, false},
        StopCase{"StreamStoppedBackInTheNext", kTriggerSoft, ids::Cmd_ForceContinuousAcq, false, 3, 4,
                 EndBy::kStopCommand, true},
        StopCase{"StreamAbortedBackBeforeTheNext", kTriggerSoft, ids::Cmd_ForceContinuousAcq, false, 2, 3,
                 EndBy::kAbort, false},
        StopCase{"StreamAbortedBackInTheNext", kTriggerSoft, ids::Cmd_ForceContinuousAcq, false, 2, 3, EndBy::kAbort,
                 true},
        StopCase{"InnerTriggerShotAbortedBackBeforeTheNext", kTriggerInner, ids::Cmd_StartAcq, false, 1, 1,
                 EndBy::kAbort, false},
        StopCase{"GainImageAbortedBackBeforeTheNext", kTriggerSoft, ids::Cmd_StartAcq, true, 1, 1, EndBy::kAbort,
                 false}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

} // namespace

} // namespace q1
