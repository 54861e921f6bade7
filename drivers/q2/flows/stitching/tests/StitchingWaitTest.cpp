// The stitching flow's actions on the fake tick, with a test link in place
// of the command link and both machines parked: what each start sends, how
// each wait ends (the task result, the events it posts with their data, the
// detector state and Attr_CurrentTransaction), and the fresh-image query's
// decisions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/flows/machine/Q2MachineFlow.h"
#include "drivers/q2/flows/stitching/Q2StitchingFlow.h"
#include "drivers/q2/proto/Q2Request.h"
#include "drivers/q2/tests/Q2DetectorFixture.h"
#include "platform/clock/TickClock.h"
#include "testing/TickPump.h"

namespace q2 {

namespace q2test {
namespace {

// Data-ex of message 193, with all bits set. The message's data is the first image id when images
// are to be fetched (1000 in the fetch test), and 0 when nothing is fetched.
constexpr uint32_t kFromIdOn = 0xFFFFFFFF;

/// A message a parked machine got: (event, data, data-ex).
struct Posted {
    uint32_t event;
    uint32_t data;
    uint32_t dataEx;
    // Lets a test compare whole vectors, so the order and number of the messages count too: one
    // extra post makes the comparison fail.
    bool operator==(const Posted&) const = default;
};

// GoogleTest finds this through the argument's namespace and prints the three numbers when a
// comparison fails; without it the output would be raw bytes.
std::ostream& operator<<(std::ostream& out, const Posted& p)
{
    return out << "{" << p.event << ", " << p.data << ", " << p.dataEx << "}";
}

// Keeps the order of posting and only the three compared fields; whatever else a message holds
// does not take part in the comparisons.
std::vector<Posted> Of(const std::vector<FsmMessage>& messages)
{
    std::vector<Posted> out;
    for (const FsmMessage& m : messages) out.push_back({m.message, m.Data(), m.DataEx()});
    return out;
}

// The link's lambdas and the test bodies work on the same four members at the end of the class. A
// send records the request and clears `answered`, AnswerWith sets the answer and runs the wait,
// and the wait reads it through the ack lambda. One answer is held at a time, so a test answers
// one request before the next.
class StitchingWaitTest : public Q2DetectorTest {
protected:
    /// The detector with both machines parked (Q2_FSM in `state`), connected
    /// and Ready, the test link in place and the task of `task` running.
    CDetectorQ2& CreateRunning(int32_t task, uint32_t state)
    {
        CDetectorQ2& detector = Create();
        platform::FakeClock::Enable(100000);
        Access::ParkMainMachine(detector, state);
        Access::ParkImageMachine(detector, q2state::kImageIdle);
        detector.WriteAttrInt(ids::Attr_ConnState, 4);
        // Ready is the starting point, so a Busy read later was set by the action or by the test's
        // own MarkBusy.
        detector.WriteAttrInt(ids::Attr_State, ids::Enm_State_Ready);
        // The lambdas capture the fixture, not the locals of this method, because they are called
        // long after it has returned. A refused send returns before anything is recorded, so
        // `sent` stays empty.
        detector.Link().Seam().send = [this](CQ2Request& request) {
            if (!sendResult) return false;
            sent.push_back(request);
            m_detector->Link().SaveLastRequest(request);
            // A new request starts unanswered; otherwise the answer to the one before it would end
            // the new wait at once.
            answered = false;
            return true;
        };
        // The command byte is ignored: whichever wait asks gets the single answer held here. Until
        // there is one, the return value is false and the result is 2, never a leftover `answer`.
        detector.Link().Seam().ack = [this](uint8_t, uint32_t& result) {
            result = answered ? answer : 2;
            return answered;
        };
        // Uses the answer up. The prep wait needs this between its two answers: if the first
        // stayed, the next tick would count it as the second, and the SecondMissing case would
        // succeed instead of timing out.
        detector.Link().Seam().drop = [this](uint8_t) { answered = false; };
        // The task must be running before the action starts, because its id comes back as the data
        // of message 2 (success) or 3 (failure).
        EXPECT_EQ(Tracker().StartTask(task, false), 1);
        return detector;
    }

    // The detector goes down on the fake tick, which Destroy moves along.
    void TearDown() override { Destroy(); }

    /// Runs `wait` once per tick until it returns nonzero or `boundMs`
    /// passed: the ms passed.
    uint32_t TicksUntil(const std::function<int32_t()>& wait, uint32_t boundMs)
    {
        // A tick is 15 ms, so the result is a multiple of 15: a wait that never ends under a bound
        // of 10000 gives 10005, which is 667 ticks.
        return StepTickUntil(wait, boundMs, kTick);
    }

    /// Answers the request in flight with `result` and runs one tick of `wait`.
    int32_t AnswerWith(uint32_t result, const std::function<int32_t()>& wait)
    {
        // The answer is in place before the clock moves, so the wait sees it on this very tick.
        // The time is not reported, so a test that measures it adds kTick itself.
        answered = true;
        answer = result;
        platform::FakeClock::Advance(kTick);
        return wait();
    }

    // Reading takes the messages out: the fetch test reads message 193 once and then finds this
    // empty. A test that polls has to keep what it read.
    std::vector<Posted> Main() { return Of(Access::MessagesPostedToMain(*m_detector)); }
    std::vector<Posted> Image() { return Of(Access::MessagesPostedToImage(*m_detector)); }

    /// Starts the fresh-image query as kMsgRetrieveFreshImages with
    /// `onlyExamining` does.
    int32_t Query(CDetectorQ2& d, uint32_t onlyExamining)
    {
        // The query takes its flag from the data of the message being handled, not from an
        // argument, so the message has to be set before the call. 0 asks for a fetch, and a
        // positive value only examines.
        Access::MainMachine(d)->Block()->currentMessage = FsmMessage{16, 204, onlyExamining, 0};
        return d.Flows().Stitching().QueryStitchingImages();
    }

    std::vector<CQ2Request> sent;
    // Set to false to make the link refuse the next sends.
    bool sendResult = true;
    bool answered = false;
    // Has meaning only while `answered` is true.
    uint32_t answer = 0;
};

// --- Entering and leaving ---------------------------------------------------------

TEST_F(StitchingWaitTest, EnterSucceedsIntoTheFlowAndStaysBusy)
{
    CDetectorQ2& d = CreateRunning(ids::Cmd_EnterStitchingFlow, 2);
    ASSERT_EQ(d.Flows().Stitching().EnterStitching(), 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Cmd(), 0xC5);
    EXPECT_EQ(sent[0].PayloadLength(), 257u);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Busy);
    const auto wait = [&] { return d.Flows().Stitching().WaitEnterStitching(); };
    // With no answer yet, the wait returns 0 and leaves the task running.
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(AnswerWith(0, wait), 1);
    EXPECT_EQ(Read(ids::Attr_CurrentTransaction), ids::Enm_Transaction_Stitching);
    // An accepted enter keeps the detector Busy for as long as it is in the flow; a refused or
    // unanswered one puts it back to Ready.
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Busy);
    EXPECT_EQ(Main(), (std::vector<Posted>{{2, ids::Cmd_EnterStitchingFlow, 0}}));
}

TEST_F(StitchingWaitTest, AnEnterRefusedFailsWithItsCodeAndReturnsToReady)
{
    CDetectorQ2& d = CreateRunning(ids::Cmd_EnterStitchingFlow, 2);
    ASSERT_EQ(d.Flows().Stitching().EnterStitching(), 1);
    // The wait returns 0 although it has ended, the same value as when it is still waiting. Only
    // the posted messages show the end: 3 with the task and the code, then 94.
    EXPECT_EQ(AnswerWith(1040, [&] { return d.Flows().Stitching().WaitEnterStitching(); }), 0);
    EXPECT_EQ(Main(), (std::vector<Posted>{{3, ids::Cmd_EnterStitchingFlow, 1040}, {94, 0, 0}}));
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Read(ids::Attr_CurrentTransaction), ids::Enm_Transaction_Null);
}

TEST_F(StitchingWaitTest, AnEnterNotAnsweredFailsWith24AfterItsWait)
{
    CDetectorQ2& d = CreateRunning(ids::Cmd_EnterStitchingFlow, 2);
    d.WriteAttrInt(ids::Cfg_SubjoinDelayTime, 500);
    ASSERT_EQ(d.Flows().Stitching().EnterStitching(), 1);
    std::vector<Posted> posted;
    const uint32_t passed = TicksUntil(
        [&] {
            d.Flows().Stitching().WaitEnterStitching();
            posted = Main();
            return posted.empty() ? 0 : 1;
        },
        10000);
    // The limit is 6000 plus the 500 set above. After 433 ticks 6495 ms have passed, which is too
    // early, so the wait ends on tick 434, at 6510.
    EXPECT_EQ(passed, 6510u);
    EXPECT_EQ(posted, (std::vector<Posted>{{3, ids::Cmd_EnterStitchingFlow, 24}, {94, 0, 0}}));
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Read(ids::Attr_CurrentTransaction), ids::Enm_Transaction_Null);
}

TEST_F(StitchingWaitTest, AFailedQuitStaysInTheFlow)
{
    CDetectorQ2& d = CreateRunning(ids::Cmd_QuitStitchingFlow, 112);
    d.WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Stitching);
    // CreateRunning leaves the detector Ready, but inside the flow it is Busy. Setting that first
    // lets the last check show that a refused quit does not release it.
    d.MarkBusy();
    ASSERT_EQ(d.Flows().Stitching().QuitStitching(), 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Cmd(), 0xC6);
    EXPECT_EQ(AnswerWith(20, [&] { return d.Flows().Stitching().WaitQuitStitching(); }), 0);
    EXPECT_EQ(Main(), (std::vector<Posted>{{3, ids::Cmd_QuitStitchingFlow, 20}, {94, 0, 0}}));
    EXPECT_EQ(Read(ids::Attr_CurrentTransaction), ids::Enm_Transaction_Stitching);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Busy);
}

TEST_F(StitchingWaitTest, AQuitSucceedsIntoReady)
{
    CDetectorQ2& d = CreateRunning(ids::Cmd_QuitStitchingFlow, 112);
    d.WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Stitching);
    d.MarkBusy();
    ASSERT_EQ(d.Flows().Stitching().QuitStitching(), 1);
    // An accepted quit posts message 2 alone; the 94 belongs to the refused and unanswered
    // endings.
    EXPECT_EQ(AnswerWith(0, [&] { return d.Flows().Stitching().WaitQuitStitching(); }), 1);
    EXPECT_EQ(Main(), (std::vector<Posted>{{2, ids::Cmd_QuitStitchingFlow, 0}}));
    EXPECT_EQ(Read(ids::Attr_CurrentTransaction), ids::Enm_Transaction_Null);
}

TEST_F(StitchingWaitTest, TheQuitNotAnsweredFailsWith24AfterItsWait)
{
    CDetectorQ2& d = CreateRunning(ids::Cmd_QuitStitchingFlow, 112);
    d.WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Stitching);
    ASSERT_EQ(d.Flows().Stitching().QuitStitching(), 1);
    std::vector<Posted> posted;
    const uint32_t passed = TicksUntil(
        [&] {
            d.Flows().Stitching().WaitQuitStitching();
            posted = Main();
            return posted.empty() ? 0 : 1;
        },
        10000);
    // No delay is added here, so the wait ends exactly on tick 400 (400 * 15 = 6000): reaching the
    // limit is enough, it need not be passed.
    EXPECT_EQ(passed, 6000u);
    EXPECT_EQ(posted, (std::vector<Posted>{{3, ids::Cmd_QuitStitchingFlow, 24}, {94, 0, 0}}));
    EXPECT_EQ(Read(ids::Attr_CurrentTransaction), ids::Enm_Transaction_Stitching);
}

TEST_F(StitchingWaitTest, ThePanelLeavingEndsTheTransaction)
{
    CDetectorQ2& d = CreateRunning(ids::Cmd_StitchingAcqOnce, 112);
    d.WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Stitching);
    d.MarkBusy();
    EXPECT_EQ(d.Flows().Stitching().LeaveStitching(), 1);
    EXPECT_EQ(Read(ids::Attr_CurrentTransaction), ids::Enm_Transaction_Null);
    // Ready once the machine is back in kReady (its row's next state).
    Access::SetMainState(d, q2state::kReady);
    // Called by hand because the machine is parked, and after the state has been set, which is the
    // order of a real transition.
    d.Flows().Machine().OnEnterReady();
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
}

// --- Prep and exposures -------------------------------------------------------------

struct WindowCase {
    const char* name;
    // Signed, so that a negative window can be tried as well.
    int32_t window;
    uint8_t high;
    uint8_t low;
    uint32_t delay;
};

class ExposureWindowTest : public StitchingWaitTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(ExposureWindowTest, TheWindowGoesOutAsTheExposureDelay)
{
    const WindowCase& c = GetParam();
    CDetectorQ2& d = CreateRunning(ids::Cmd_StitchingAcqOnce, 112);
    // The action takes the window from the shared data, so it has to be there before the call.
    d.Shared().stitchExpWindow = c.window;
    ASSERT_EQ(d.Flows().Stitching().SendStitchingExposure(), 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Cmd(), 0x06);
    ASSERT_EQ(sent[0].PayloadLength(), 2u);
    // The delay goes out high byte first: 500 is 0x01F4, sent as 0x01 and then 0xF4.
    EXPECT_EQ(sent[0].Packet()[CQ2Request::kPayloadOffset], c.high);
    EXPECT_EQ(sent[0].Packet()[CQ2Request::kPayloadOffset + 1], c.low);
    EXPECT_EQ(d.Shared().exposureDelayMs.load(), c.delay);
    // The step's wait grows with the exposure, so a window of 500 gives a limit of 3500 ms.
    EXPECT_EQ(d.StepWaits().WaitMs().load(), static_cast<int32_t>(c.delay) + 3000);
}

// 42240 goes out one lower, as 42239 (0xA4 * 256 + 0xFF), and 42239 itself is unchanged. A
// negative window becomes 1, and 70000 is held to the 0xFFFF that two bytes can carry.
INSTANTIATE_TEST_SUITE_P(Windows, ExposureWindowTest,
                         ::testing::Values(WindowCase{"Limit", 42240, 0xA4, 0xFF, 42239},
                                           WindowCase{"BelowLimit", 42239, 0xA4, 0xFF, 42239},
                                           WindowCase{"Plain", 500, 0x01, 0xF4, 500},
                                           WindowCase{"Negative", -3, 0x00, 0x01, 1},
                                           WindowCase{"AboveSixteenBits", 70000, 0xFF, 0xFF, 0xFFFF}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StitchingWaitTest, AnExposureNotSentFailsWith22)
{
    CDetectorQ2& d = CreateRunning(ids::Cmd_StitchingAcqOnce, 112);
    sendResult = false;
    // The task fails inside the start itself, before any wait runs, and message 3 comes without a
    // 94.
    EXPECT_EQ(d.Flows().Stitching().SendStitchingExposure(), 0);
    EXPECT_EQ(Main(), (std::vector<Posted>{{3, ids::Cmd_StitchingAcqOnce, 22}}));
}

struct PrepCase {
    const char* name;
    std::vector<uint32_t> answers; ///< results of the answers that come, in order
    uint32_t passedMs;             ///< until the wait ended
    std::vector<Posted> posted;
};

class StitchingPrepTest : public StitchingWaitTest, public ::testing::WithParamInterface<PrepCase> {};

TEST_P(StitchingPrepTest, TwoAnswersEndThePrep)
{
    const PrepCase& c = GetParam();
    CDetectorQ2& d = CreateRunning(ids::Cmd_Clear, 112);
    ASSERT_EQ(d.Flows().Stitching().SendStitchingPrep(), 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Cmd(), 0x05);
    const auto wait = [&] { return d.Flows().Stitching().WaitStitchingPrep(); };
    uint32_t passed = 0;
    int32_t ended = 0;
    for (uint32_t result : c.answers) {
        passed += kTick;
        ended = AnswerWith(result, wait);
        // A refusal ends the prep at once, so no second answer is offered.
        if (ended != 0) break;
    }
    // Runs only when the answers given did not end the wait, and then measures how long it goes on
    // in silence.
    if (ended == 0) passed += TicksUntil(wait, 10000);
    EXPECT_EQ(passed, c.passedMs);
    EXPECT_EQ(Main(), c.posted);
}

// The first answer starts the limit afresh: in SecondMissing it comes at 15 ms and the timeout
// 3000 ms after it, so 3015 in all. Counted from the send, it would end at 3000.
INSTANTIATE_TEST_SUITE_P(
    Answers, StitchingPrepTest,
    ::testing::Values(PrepCase{"BothAnswered", {0, 0}, 30, {{2, ids::Cmd_Clear, 0}}},
                      PrepCase{"FirstRefused", {1011}, 15, {{3, ids::Cmd_Clear, 1011}}},
                      PrepCase{"SecondRefused", {0, 1011}, 30, {{3, ids::Cmd_Clear, 1011}}},
                      PrepCase{"SecondMissing", {0}, 3015, {{3, ids::Cmd_Clear, 24}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The fresh images ---------------------------------------------------------------

TEST_F(StitchingWaitTest, FreshImagesAreAnnouncedAndFetchedFromTheFirstId)
{
    CDetectorQ2& d = CreateRunning(ids::Cmd_RetrieveFreshStitchingImages, 2);
    ASSERT_EQ(Query(d, 0), 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Cmd(), 0xC7);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Busy);
    // The first id and the count must be in place before the answer is seen, because the wait
    // decides from them on that tick.
    d.Flows().Stitching().TakeQueryAnswer(1000, 3);
    const auto wait = [&] { return d.Flows().Stitching().WaitStitchingImages(); };
    EXPECT_EQ(AnswerWith(0, wait), 0);
    EXPECT_EQ(Image(), (std::vector<Posted>{{225, 3, 0}}));
    EXPECT_EQ(Main(), (std::vector<Posted>{{193, 1000, kFromIdOn}}));
    // The reported three went to the image machine as the data of message 225; once a fetch
    // begins, this no longer holds that count. After an examination it still does.
    EXPECT_EQ(d.Flows().Stitching().ImagesLeft(), 1);
    // Later ticks leave it to the upload.
    EXPECT_EQ(TicksUntil(wait, 10000), 10005u);
    // The earlier read took message 193 out, so this shows that 667 more ticks posted nothing new.
    EXPECT_TRUE(Main().empty());
    EXPECT_NE(Log().find("CDetectorQ2::Begin upload Stitching Image ID: 1000..."), std::string::npos);
}

struct ExamineCase {
    const char* name;
    uint32_t onlyExamining;
    uint8_t count;
    int32_t retransfer;      ///< Cfg_RetransferImageEnable
    std::vector<Posted> posted;
    bool markerAfter;
};

class ExamineOnlyTest : public StitchingWaitTest, public ::testing::WithParamInterface<ExamineCase> {};

// Examining never starts an upload: with images the host does not fetch
// again (no retransfer) the panel's images are cleared (kMsgClearStitchingImages).
TEST_P(ExamineOnlyTest, NothingIsFetched)
{
    const ExamineCase& c = GetParam();
    CDetectorQ2& d = CreateRunning(ids::Cmd_RetrieveFreshStitchingImages, 2);
    d.WriteAttrInt(ids::Cfg_RetransferImageEnable, c.retransfer);
    // Set beforehand so that the test can tell a marker that was cleared from one left alone.
    d.Flows().ImageChannel().SetRetransferMarker(50);
    ASSERT_EQ(Query(d, c.onlyExamining), 1);
    d.Flows().Stitching().TakeQueryAnswer(1000, c.count);
    EXPECT_EQ(AnswerWith(0, [&] { return d.Flows().Stitching().WaitStitchingImages(); }), 0);
    EXPECT_EQ(Main(), c.posted);
    EXPECT_TRUE(Image().empty());
    EXPECT_EQ(d.Flows().Stitching().ImagesLeft(), c.count);
    EXPECT_EQ(d.Flows().ImageChannel().RetransferMarked(), c.markerAfter);
    EXPECT_NE(Log().find("CDetectorQ2::Query Fresh Stitching Image succeed..."), std::string::npos);
}

// Images are cleared with 205, and the marker dropped, only when the flag is positive, the count
// is above 0 and retransfer is off. The other cases post 193 with id 0 and keep the marker. With
// no images, a fetch request ends just like an examination. A flag of 7 acts like 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExamineOnlyTest,
    ::testing::Values(ExamineCase{"ImagesNoRetransferClears", 1, 3, 0, {{205, 0, 0}}, false},
                      ExamineCase{"ImagesWithRetransfer", 1, 3, 1, {{193, 0, kFromIdOn}}, true},
                      ExamineCase{"NoImages", 1, 0, 0, {{193, 0, kFromIdOn}}, true},
                      ExamineCase{"FetchButNoImages", 0, 0, 0, {{193, 0, kFromIdOn}}, true},
                      ExamineCase{"AnyPositiveFlagExamines", 7, 2, 0, {{205, 0, 0}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StitchingWaitTest, AQueryRefusedFailsWithItsCodeIntoReady)
{
    CDetectorQ2& d = CreateRunning(ids::Cmd_RetrieveFreshStitchingImages, 2);
    ASSERT_EQ(Query(d, 0), 1);
    // Unlike a refused enter, a refused query returns 1 and posts no 94.
    EXPECT_EQ(AnswerWith(1011, [&] { return d.Flows().Stitching().WaitStitchingImages(); }), 1);
    EXPECT_EQ(Main(), (std::vector<Posted>{{3, ids::Cmd_RetrieveFreshStitchingImages, 1011}}));
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
}

TEST_F(StitchingWaitTest, AQueryNotAnsweredFailsWith24)
{
    CDetectorQ2& d = CreateRunning(ids::Cmd_RetrieveFreshStitchingImages, 2);
    d.WriteAttrInt(ids::Cfg_SubjoinDelayTime, 500);
    ASSERT_EQ(Query(d, 0), 1);
    // This wait returns nonzero when it times out, so it can drive the loop directly and its
    // message is still queued for the next check. The time is 6000 + 500, taken up to the next
    // tick.
    EXPECT_EQ(TicksUntil([&] { return d.Flows().Stitching().WaitStitchingImages(); }, 10000), 6510u);
    EXPECT_EQ(Main(), (std::vector<Posted>{{3, ids::Cmd_RetrieveFreshStitchingImages, 24}}));
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
}

TEST_F(StitchingWaitTest, TheClearGoesToTheGenericWait)
{
    // The running task is still the image query's, so that task succeeds only once the clear has
    // been answered.
    CDetectorQ2& d = CreateRunning(ids::Cmd_RetrieveFreshStitchingImages, 114);
    ASSERT_EQ(d.Flows().Stitching().ClearStitchingImages(), 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Cmd(), 0xC8);
    EXPECT_EQ(sent[0].PayloadLength(), 2u);
    EXPECT_EQ(AnswerWith(0, [&] { return d.Flows().Machine().WaitAck(); }), 1);
    EXPECT_EQ(Main(), (std::vector<Posted>{{2, ids::Cmd_RetrieveFreshStitchingImages, 0}}));
}

TEST_F(StitchingWaitTest, EnteringTheFlowStateRecordsItsTick)
{
    CDetectorQ2& d = CreateRunning(ids::Cmd_EnterStitchingFlow, 111);
    // Moves the clock away from its starting value, so a tick recorded earlier would not match.
    platform::FakeClock::Advance(1234);
    EXPECT_EQ(d.Flows().Stitching().MarkStitchingEntry(), 1);
    EXPECT_EQ(d.Flows().Stitching().EntryTick(), platform::GetTickCount());
}

} // namespace
} // namespace q2test

} // namespace q2
