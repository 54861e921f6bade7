// An acquisition of Q1.so that ends without waiting for its frames in the
// calibration plug-in (SimCalibration keeping their answers), on the
// simulated Q1 panel: stopped, aborted, or failed (its next frame never
// begins, on the wire or behind a frame grabber; the second sub-frame of a
// two-frame gain image keeps lost packets; the link breaks). The end gives
// those frames up, each logged by its number and none reported lost;
// nothing reaches the client after the task's end; a frame the plug-in
// gives back later is dropped with its line, before the next acquisition or
// in its course, and the next acquisition gets exactly its own images.
#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1TemplateEndToEnd.h"
#include "fpd/FpdResult.h"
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

/// What the stops and the failures share: the start of a stream until
/// stopped, the end of a task, and the two lines of a frame given up.
class Q1EndWithoutWaitTest : public Q1TemplateEndToEndTest {
protected:
    int32_t StartStream()
    {
        FpdParam count{};
        count.kind = FpdParamKind_Value;
        count.value = MakeIntValue(0);
        return m_detector->Invoke(ids::Cmd_ForceContinuousAcq, &count, 1);
    }

    bool Ended(size_t endsBefore) { return TaskEnds().size() > endsBefore && Attr(ids::Attr_CurrentTask) == 0; }

    /// The frame numbers of the plug-in's CorrectImage calls from `from` up
    /// to `to` (not included).
    std::vector<uint32_t> FramesHanded(int32_t from, int32_t to)
    {
        std::vector<uint32_t> numbers;
        const std::vector<SimCaliFrame> frames = m_cali->Frames();
        for (int32_t call = from; call < to; ++call)
            numbers.push_back(frames.at(static_cast<size_t>(call)).info.frameNumber);
        return numbers;
    }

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

class Q1StopSettlesCorrectionsTest : public Q1EndWithoutWaitTest, public ::testing::WithParamInterface<StopCase> {
protected:
    int32_t Start(const StopCase& c)
    {
        if (c.cmd != ids::Cmd_ForceContinuousAcq) return m_detector->Invoke(c.cmd, nullptr, 0);
        return StartStream();
    }

    void End(const StopCase& c)
    {
        if (c.end == EndBy::kAbort)
            MoveTickDuring([&] { EXPECT_EQ(m_detector->Abort(), 1); });
        else
            MoveTickDuring([&] { EXPECT_EQ(m_detector->Invoke(ids::Cmd_StopAcq, nullptr, 0), 0); });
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
    const std::vector<uint32_t> kept = FramesHanded(first + c.keptFrom - 1, handed);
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

/// How the acquisition fails while the plug-in keeps its frames.
enum class FailBy {
    /// A stream's next frame does not begin: its image wait runs out (24,
    /// with Evt_AcqTimeout).
    kImageDataStops,
    /// The same behind a frame grabber whose frames stop: its image wait of
    /// 5000 ms runs out (24, with Evt_AcqTimeout).
    kGrabberFramesStop,
    /// The sync box's two-frame gain image, its first sub-frame with the
    /// plug-in, its second keeping a lost packet through every retransfer:
    /// the image fails (31) and the gain flow goes on.
    kSecondSubFrameLost,
    /// The link breaks in a stream: the task is canceled, the detector
    /// Unknown until it is connected again.
    kLinkLost,
};

struct FailureCase {
    const char* name;
    FailBy failBy;
    /// The acquisition's frame (from 1) from which on the plug-in keeps its
    /// answers, and how many of them it holds at least when the failure is
    /// brought about (a stream hands on what comes meanwhile).
    int32_t keptFrom;
    int32_t keptAtLeast;
    /// The task's end: its event and, when it failed, its code.
    int32_t endEvent;
    int32_t endCode;
    /// The kept answers come while the next acquisition's first frame waits
    /// behind them, else before that acquisition starts.
    bool backInTheNext;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

/// The ticks between the two sub-frames of a two-frame image: time for the
/// test to take a packet of the second away once the first is sent.
constexpr uint32_t kSubFramesApartMs = 2000;
/// A stream's next frame that never comes.
constexpr uint32_t kNeverMs = 100000000;

class Q1FailureSettlesCorrectionsTest : public Q1EndWithoutWaitTest,
                                        public ::testing::WithParamInterface<FailureCase> {
protected:
    static bool TwoFrames(const FailureCase& c) { return c.failBy == FailBy::kSecondSubFrameLost; }

    /// How the panel sends its images for `c`.
    static SimQ1ImagePlan Plan(const FailureCase& c)
    {
        SimQ1ImagePlan plan;
        plan.frameGrabber = c.failBy == FailBy::kGrabberFramesStop;
        if (TwoFrames(c)) plan.imageAfterMs = kSubFramesApartMs;
        return plan;
    }

    /// Connected for `c`: the two-frame flow in its gain flow, or soft
    /// trigger (behind a frame grabber for its row).
    void ConnectFor(const FailureCase& c)
    {
        if (TwoFrames(c)) {
            ASSERT_NO_FATAL_FAILURE(ConnectWithPlugin(kTriggerPrep, "Cfg_ClearAcqParam_DelayTime=500\r\n", kAcq2Bytes));
            ASSERT_EQ(RunTask(ids::Cmd_GainInit), 4) << "code " << LastCode() << "; " << Describe();
        } else {
            ASSERT_NO_FATAL_FAILURE(ConnectWithPlugin(kTriggerSoft));
        }
        if (c.failBy == FailBy::kGrabberFramesStop) m_connection->SetAcquireControl(true);
        m_panel->SetImagePlan(Plan(c));
    }

    /// The acquisition of `c` started (a stream, or the sync box's gain
    /// image): its task's command, or -1.
    int32_t Start(const FailureCase& c)
    {
        if (!TwoFrames(c)) return StartStream() == 1 ? ids::Cmd_ForceContinuousAcq : -1;
        int32_t armed = -1;
        MoveTickDuring([&] { armed = m_detector->Invoke(ids::Cmd_SyncStart, nullptr, 0); });
        if (armed != 0 ||
            !RunUntil([&] { return Attr(ids::Attr_FsmState) == static_cast<int32_t>(q1state::kSyncStarted); }, 1000))
            return -1;
        return m_detector->Invoke(ids::Cmd_SyncAcq, nullptr, 0) == 1 ? ids::Cmd_SyncAcq : -1;
    }

    /// The next shot after the failed one: a single frame, or the next gain
    /// image; its task's command, or -1.
    int32_t StartNext(const FailureCase& c)
    {
        if (TwoFrames(c)) return Start(c);
        return m_detector->Invoke(ids::Cmd_ForceSingleAcq, nullptr, 0) == 1 ? ids::Cmd_ForceSingleAcq : -1;
    }

    /// The machine's state after the failure, and the detector's.
    static int32_t StateAfter(const FailureCase& c)
    {
        if (c.failBy == FailBy::kLinkLost) return static_cast<int32_t>(q1state::kNotConnected);
        return static_cast<int32_t>(TwoFrames(c) ? q1state::kGainFlow : q1state::kReady);
    }
    static int32_t DetectorStateAfter(const FailureCase& c)
    {
        return c.failBy == FailBy::kLinkLost ? ids::Enm_State_Unknown : ids::Enm_State_Ready;
    }
};

TEST_P(Q1FailureSettlesCorrectionsTest, GivesUpTheFramesInThePlugInAndHandsNothingOnAfterTheFailedEnd)
{
    const FailureCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(ConnectFor(c));
    struct LetGo {
        ISimCalibrationControl* calibration;
        ~LetGo() { calibration->HoldCorrections(false); }
    } letGo{m_cali};
    const int32_t first = m_cali->FrameCount();
    const int32_t sentBefore = m_panel->ImageCounts().frames;
    m_cali->HoldAnswersFrom(first + c.keptFrom - 1);
    const size_t endsBefore = TaskEnds().size();
    const int32_t cmd = Start(c);
    ASSERT_GT(cmd, 0) << Describe();

    // The failure, once the plug-in holds the answers.
    const int32_t heldFrom = first + c.keptFrom - 1 + c.keptAtLeast;
    if (TwoFrames(c)) {
        // The first sub-frame sent whole; the second, still to come, keeps
        // losing a packet.
        ASSERT_TRUE(RunUntil([&] { return m_panel->ImageCounts().frames > sentBefore; }, 30000)) << Describe();
        SimQ1ImagePlan plan = Plan(c);
        plan.dropAlways = {3};
        m_panel->SetImagePlan(plan);
        ASSERT_TRUE(RunUntil([&] { return m_cali->FrameCount() >= heldFrom; }, 30000)) << Describe();
    } else {
        ASSERT_TRUE(RunUntil([&] { return m_cali->FrameCount() >= heldFrom; }, 30000)) << Describe();
        // The stream sends no more frames; the link then breaks at once, or
        // the image wait runs out. (A panel streams on through a broken
        // link: its later frames would otherwise meet the next shot.)
        SimQ1ImagePlan plan = Plan(c);
        plan.sequenceIntervalMs = kNeverMs;
        m_panel->SetImagePlan(plan);
        if (c.failBy == FailBy::kLinkLost) m_panel->LoseLink();
    }
    ASSERT_TRUE(RunUntilInParts([&] { return Ended(endsBefore); }, 60000)) << Describe();
    ASSERT_TRUE(Run(100));
    EXPECT_EQ(TaskEnds().back().eventId, c.endEvent) << "code " << LastCode();
    EXPECT_EQ(TaskEnds().back().param1, cmd);
    if (c.endEvent == 5) {
        EXPECT_EQ(LastCode(), c.endCode);
    }
    EXPECT_EQ(Attr(ids::Attr_FsmState), StateAfter(c));
    // The gain flow's failed image leaves the detector as its flow has it.
    if (!TwoFrames(c)) {
        EXPECT_EQ(Attr(ids::Attr_State), DetectorStateAfter(c));
    }

    // Every frame still in the plug-in at the end was given up by it, once,
    // by number (a frame grabber's frames all carry number 0); none was
    // reported lost.
    const std::vector<uint32_t> kept = FramesHanded(first + c.keptFrom - 1, m_cali->FrameCount());
    ASSERT_GE(kept.size(), static_cast<size_t>(c.keptAtLeast));
    const auto times = [&](uint32_t frame) { return static_cast<size_t>(std::count(kept.begin(), kept.end(), frame)); };
    ASSERT_TRUE(WaitUntil([&] { return m_cali->HeldCorrections() == 1; }, 5000)) << "the plug-in keeps their answers";
    std::string log = m_dir->Log();
    for (const uint32_t frame : kept) {
        EXPECT_EQ(Occurrences(log, GivenUpLine(frame)), times(frame)) << frame << "\n" << log;
        for (const RecordedEvent& e : m_client.EventsOf(ids::Evt_ImageAbandoned))
            EXPECT_NE(e.param1, static_cast<int32_t>(frame)) << "a frame given up reported lost";
    }
    const size_t eventsAtEnd = m_client.Events().size();

    if (!c.backInTheNext) {
        m_cali->HoldCorrections(false);
        ASSERT_TRUE(m_cali->WaitDelivered(20000));
        ASSERT_TRUE(Run(500));
        EXPECT_TRUE(FrameEventsFrom(m_client.Events(), eventsAtEnd).empty()) << "a frame after the task's end";
    }

    // The next shot (on the link set up again) gets exactly its own images;
    // the frames given up come back and are dropped, never counted in it.
    if (c.failBy == FailBy::kLinkLost) {
        m_panel->RestoreLink();
        ASSERT_EQ(RunTask(ids::Cmd_Connect), 4) << "code " << LastCode() << "; " << Describe();
    }
    m_panel->SetImagePlan(Plan(c));
    const int32_t nextFirst = m_cali->FrameCount();
    const size_t nextEndsBefore = TaskEnds().size();
    const int32_t next = StartNext(c);
    ASSERT_GT(next, 0) << Describe();
    if (c.backInTheNext) {
        ASSERT_TRUE(RunUntilInParts([&] { return m_cali->FrameCount() > nextFirst; }, 30000)) << Describe();
        m_cali->HoldCorrections(false);
    }
    ASSERT_TRUE(RunUntilInParts([&] { return Ended(nextEndsBefore); }, 30000)) << Describe();
    EXPECT_EQ(TaskEnds().back().eventId, 4) << "code " << LastCode() << "; " << Describe();
    EXPECT_EQ(TaskEnds().back().param1, next);
    ASSERT_TRUE(m_cali->WaitDelivered(20000));
    ASSERT_TRUE(Run(500));
    ASSERT_EQ(m_cali->FrameCount(), nextFirst + (TwoFrames(c) ? 2 : 1));
    std::vector<int32_t> images;
    for (const RecordedEvent& e : FrameEventsFrom(m_client.Events(), eventsAtEnd)) {
        EXPECT_EQ(e.eventId, ids::Evt_Image) << e.param1;
        const FpdAttrEntry* number = e.Property(ids::Enm_ImageTag_FrameNo);
        images.push_back(number != nullptr ? number->value.intValue : -1);
    }
    std::vector<int32_t> own;
    for (const uint32_t frame : FramesHanded(nextFirst, m_cali->FrameCount())) own.push_back(static_cast<int32_t>(frame));
    EXPECT_EQ(images, own) << m_dir->Log();
    log = m_dir->Log();
    for (const uint32_t frame : kept) {
        EXPECT_EQ(Occurrences(log, DroppedLine(frame)), times(frame)) << frame << "\n" << log;
        EXPECT_EQ(Occurrences(log, GivenUpLine(frame)), times(frame)) << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Q1FailureSettlesCorrectionsTest,
    ::testing::Values(
        FailureCase{"StreamImageDataStopsBackBeforeTheNext", FailBy::kImageDataStops, 2, 2, 5, fpd::kResponseTimeout,
                    false},
        FailureCase{"StreamImageDataStopsBackInTheNext", FailBy::kImageDataStops, 2, 2, 5, fpd::kResponseTimeout,
                    true},
        FailureCase{"GrabberStreamFramesStopBackBeforeTheNext", FailBy::kGrabberFramesStop, 2, 2, 5,
                    fpd::kResponseTimeout, false},
        FailureCase{"TwoFrameGainImageSecondSubFrameLostBackBeforeTheNext", FailBy::kSecondSubFrameLost, 1, 1, 5,
                    fpd::kBadImageQuality, false},
        FailureCase{"TwoFrameGainImageSecondSubFrameLostBackInTheNext", FailBy::kSecondSubFrameLost, 1, 1, 5,
                    fpd::kBadImageQuality, true},
        FailureCase{"StreamLinkLostBackBeforeTheNext", FailBy::kLinkLost, 2, 2, 6, 0, false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

} // namespace

} // namespace q1
