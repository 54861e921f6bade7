// The receive path for command answers, through OnPacket of a detector
// whose machine is parked (its posts recorded): the acknowledgement table,
// the exposure pushes and their muting, an acquisition the panel started
// by itself, the delay word, parking in the ring (a full ring drops the
// newest copy but its message is posted; an out-of-sequence answer is never
// parked), the busy number and the resend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/proto/Q1Frame.h"
#include "drivers/q1/tests/Q1AnswerFrames.h"
#include "drivers/q1/tests/Q1DetectorFixture.h"
#include "drivers/q1/tests/Q1TestAccess.h"
#include "platform/clock/TickClock.h"
#include "testing/FakeConnection.h"

namespace q1 {

namespace {

using namespace q1test;

/// The fake tick at `start` for a scope.
struct FakeTickAt {
    // Enable and Disable act on the clock class rather than on an object, so the destructor must
    // run even when an ASSERT leaves the test early; otherwise the frozen tick would stay in force
    // for the tests that follow.
    explicit FakeTickAt(uint32_t start) { platform::FakeClock::Enable(start); }
    ~FakeTickAt() { platform::FakeClock::Disable(); }
};

// Holds the machine parked in Ready, so that what OnPacket posts is recorded for comparison, and
// puts a fake connection under the link, so that what the driver sends can be read back byte by
// byte.
class Q1AnswerHandlingTest : public Q1DetectorTest {
protected:
    void SetUp() override
    {
        Create();
        Park(ids::Enm_State_Ready, q1state::kReady);
        CDetectorQ1TestAccess::LinkSeam(*m_detector).connection = &m_connection;
    }

    // Hands one whole frame straight to the receive entry point; the tests look at posts, log and
    // parked answers right after it, without waiting.
    void Deliver(const std::vector<uint8_t>& frame)
    {
        m_detector->OnPacket(frame.data(), static_cast<int32_t>(frame.size()), 0);
    }

    fpdtest::FakeConnection m_connection;
};

// One answer frame and the exact, ordered posts it must lead to; an empty list means the answer
// posts nothing. An acqType of 0 has no row in kKinds, so it counts as neither dark nor a
// template.
struct AnswerCase {
    const char* name;
    int32_t state;
    int32_t acqType;
    std::vector<uint8_t> frame;
    std::vector<Posted> posts;
};

class Q1AnswerTableTest : public Q1AnswerHandlingTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Q1AnswerTableTest, EachAnswerPostsItsMessages)
{
    const AnswerCase& c = GetParam();
    SetInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Inner); // no panel-started acquisition here
    SetMachineState(c.state);
    // Only the type varies, because muting depends on it: type 10 (kTypeOffsetDark) and type 9
    // (kTypeImageDark) are dark and silence the push, while type 2 (kTypeClearAcq) is not and lets
    // message 40 through.
    m_detector->SetAcquisition(1, c.acqType);
    Deliver(c.frame);
    EXPECT_EQ(Posts(), c.posts);
}

// The data word 0xA500 gives message 40 and 0x5A00 gives 41, but not in an answer to 0x75, which
// posts nothing for the same word. A refusal posts message 5 with the command as data and the
// acknowledgement as data-ex; for the clear command 0x05, message 42 has to come first. A refused
// 0xE1 counts in state 17 and is ignored in state 23.
INSTANTIATE_TEST_SUITE_P(
    Cases, Q1AnswerTableTest,
    ::testing::Values(
        AnswerCase{"accepted", 2, 0, AnswerFrame(0x80, 0x75), {}},
        AnswerCase{"acceptedQuietly", 2, 0, AnswerFrame(0x88, 0x75), {}},
        AnswerCase{"refusedClear", 2, 0, AnswerFrame(0x87, 0x05), {{42, 0, 0}, {5, 0x05, 0x87}}},
        AnswerCase{"refusedOther", 2, 0, AnswerFrame(0x87, 0x75), {{5, 0x75, 0x87}}},
        AnswerCase{"error", 2, 0, AnswerFrame(0x90, 0x75), {{5, 0x75, 0x90}}},
        AnswerCase{"outOfSequence", 2, 0, AnswerFrame(0x85, 0x75), {{4, 0, 0}}},
        AnswerCase{"busy", 2, 0, AnswerFrame(0x86, 0x75), {}},
        AnswerCase{"windowOpenMuted", 23, 10, WordAnswer(0x80, 0x02, 0xA500), {}},
        AnswerCase{"windowOpen", 23, 2, WordAnswer(0x80, 0x02, 0xA500), {{40, 0, 0}}},
        AnswerCase{"windowClosed", 2, 0, WordAnswer(0x80, 0xFE, 0x5A00), {{41, 0, 0}}},
        AnswerCase{"windowClosedMuted", 23, 9, WordAnswer(0x80, 0x06, 0x5A00), {}},
        AnswerCase{"notAnAcquisitionCommand", 2, 0, WordAnswer(0x80, 0x75, 0xA500), {}},
        AnswerCase{"firmwareRefused", 17, 0, AnswerFrame(0x81, 0xE1), {{3, 5, 1003}, {25, 1003, 0}}},
        AnswerCase{"firmwareRefusedOutsideTheDownload", 23, 0, AnswerFrame(0x81, 0xE1), {}}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

// The first answer stores 0x0064, which is 100, so that the second can show that an answer with
// too little data sets the delay back to 0 instead of leaving the old value. Neither one is an
// exposure word, so nothing is posted.
TEST_F(Q1AnswerHandlingTest, TheDelayWordIsStoredAndAShortAnswerCountsAsZero)
{
    Deliver(WordAnswer(0x80, 0x26, 0x0064));
    EXPECT_EQ(m_detector->Flows().Acquisition().DelayTime(), 100);
    EXPECT_TRUE(Contains(Log(), "Detector return delay time 100 ms"));
    Deliver(AnswerFrame(0x80, 0x02, {0x01})); // one data byte: no word
    EXPECT_EQ(m_detector->Flows().Acquisition().DelayTime(), 0);
    EXPECT_TRUE(Posts().empty());
}

// The trigger, the prepCap setting, the machine state and the current task together decide whether
// the push starts an acquisition and of which type.
struct PanelStartCase {
    const char* name;
    int32_t state;
    int32_t trigger;
    int32_t prepCap;
    int32_t task;
    std::vector<Posted> posts;
};

class Q1PanelStartTest : public Q1AnswerHandlingTest, public ::testing::WithParamInterface<PanelStartCase> {};

// Every case delivers the same open-window push. Message 40 is expected each time; a second post,
// message 44, appears just when the panel's own trigger started an acquisition.
TEST_P(Q1PanelStartTest, AnOpenWindowOnAPanelTriggerStartsAnAcquisition)
{
    const PanelStartCase& c = GetParam();
    SetInt(ids::Attr_UROM_TriggerMode, c.trigger);
    SetInt(ids::Attr_UROM_PrepCapMode, c.prepCap);
    SetInt(ids::Attr_CurrentTask, c.task);
    SetMachineState(c.state);
    // A known starting value: when no acquisition starts, the type must still be 1 afterwards.
    m_detector->SetAcquisition(1, 1);
    Deliver(WordAnswer(0x80, 0xFE, 0xA500));
    EXPECT_EQ(Posts(), c.posts);
    // Two posts mean a start. Its data is mode 5 (kModePanelStarted), and its data-ex must agree
    // with the type the detector has stored.
    if (c.posts.size() == 2) {
        EXPECT_EQ(m_detector->AcquisitionMode(), 5);
        EXPECT_EQ(m_detector->AcquisitionType(), static_cast<int32_t>(c.posts[1].dataEx));
        EXPECT_TRUE(Contains(Log(), "PREP acquiring started"));
    } else {
        EXPECT_EQ(m_detector->AcquisitionType(), 1);
    }
}

// Trigger 3 with prepCap 1 selects the first sub-frame's type: 15 from state 2, 18 in state 27 and
// 20 in state 28. The other starting rows give 5, 11 and 13 for the same states. A running
// Cmd_Clear, the inner trigger (1) or state 20 leaves the push as message 40 alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, Q1PanelStartTest,
    ::testing::Values(PanelStartCase{"readyOuter", 2, 0, 0, 0, {{40, 0, 0}, {44, 5, 5}}},
                      PanelStartCase{"readyAcq2", 2, 3, 1, 0, {{40, 0, 0}, {44, 5, 15}}},
                      PanelStartCase{"readyPrepNoAcq2", 2, 3, 0, 0, {{40, 0, 0}, {44, 5, 5}}},
                      PanelStartCase{"gainFlow", 27, 0, 0, 0, {{40, 0, 0}, {44, 5, 11}}},
                      PanelStartCase{"gainFlowAcq2", 27, 3, 1, 0, {{40, 0, 0}, {44, 5, 18}}},
                      PanelStartCase{"defectFlow", 28, 0, 0, 0, {{40, 0, 0}, {44, 5, 13}}},
                      PanelStartCase{"defectFlowAcq2", 28, 3, 1, 0, {{40, 0, 0}, {44, 5, 20}}},
                      PanelStartCase{"duringClear", 2, 0, 0, ids::Cmd_Clear, {{40, 0, 0}}},
                      PanelStartCase{"innerTrigger", 2, 1, 0, 0, {{40, 0, 0}}},
                      PanelStartCase{"otherState", 20, 0, 0, 0, {{40, 0, 0}}}),
    [](const ::testing::TestParamInfo<PanelStartCase>& info) { return info.param.name; });

// One frame with 0x81 and nine with 0x80 make ten parked answers, which fill the ring. Since the
// first differs from the rest, reading 0x81 back proves that the search begins at the oldest.
TEST_F(Q1AnswerHandlingTest, GetAckFindsTheOldestMatchAndAFullRingDropsTheEleventhButPostsIt)
{
    Deliver(AnswerFrame(0x81, 0x75));
    for (int i = 0; i < 9; ++i) Deliver(AnswerFrame(0x80, 0x75));
    Deliver(AnswerFrame(0x90, 0x78)); // the eleventh
    uint8_t ack = 0;
    EXPECT_TRUE(m_detector->GetAck(0x75, ack));
    EXPECT_EQ(ack, 0x81);
    CDataBlock copy;
    // GetAck answers 0 when no parked copy matches the command.
    EXPECT_EQ(m_detector->GetAck(0x78, copy), 0) << "the eleventh frame was not parked";
    EXPECT_TRUE(Contains(Log(), "answer to CMD 0x78 dropped"));
    std::vector<Posted> posts = Posts();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back(), (Posted{5, 0x78, 0x90})) << "its message is posted all the same";
}

// Follows one request through refusal, resend and final answer. Were the 0x85 answer parked, a
// step waiting for this command would take it for the result before the resend was answered.
TEST_F(Q1AnswerHandlingTest, AnOutOfSequenceAnswerIsNotParkedAndTheResendCarriesTwo)
{
    CQ1RequestT<kQ1CmdReadConfig> read;
    ASSERT_TRUE(m_detector->SendCmd(read));
    Deliver(AnswerFrame(0x85, kQ1CmdReadConfig));
    CDataBlock copy;
    EXPECT_EQ(m_detector->GetAck(kQ1CmdReadConfig, copy), 0);
    EXPECT_TRUE(Contains(Log(), "Received detector CMD out of sequence notify, re-send last request 0x75."));
    EXPECT_EQ(Posts(), (std::vector<Posted>{{4, 0, 0}}));

    FakeTickAt clock(0x30000);
    // The step's tick is set behind the fake clock, so that the refresh by the resend shows as a
    // change from 0x20000 to 0x30000.
    m_detector->Steps().stepTick = 0x20000;
    EXPECT_EQ(m_detector->Flows().Machine().ResendLastRequest(), 0);
    EXPECT_EQ(m_detector->Steps().stepTick.load(), 0x30000u) << "the running step waits afresh";
    const std::vector<std::vector<uint8_t>> frames = m_connection.Frames();
    ASSERT_EQ(frames.size(), 2u);
    // In a sent frame the command stands at byte 9, whereas an answer has it at byte 10; byte 7 is
    // the sequence number in both.
    EXPECT_EQ(frames[1][9], kQ1CmdReadConfig);
    EXPECT_EQ(frames[1][7], 2);
    Deliver(AnswerFrame(0x80, kQ1CmdReadConfig));
    EXPECT_EQ(m_detector->GetAck(kQ1CmdReadConfig, copy), 0x80) << "the resend's answer is found";
}

// The panel's number is taken as it is: the next frame carries 0x40 itself, not 0x41.
TEST_F(Q1AnswerHandlingTest, ABusyAnswersNumberBecomesTheNextFramesNumber)
{
    Deliver(AnswerFrame(0x86, 0x75, {}, 0x40));
    EXPECT_TRUE(Contains(Log(), "Received FPD_BUSY notify for CMD 0x75"));
    CQ1RequestT<kQ1CmdClear> clear;
    ASSERT_TRUE(m_detector->SendCmd(clear));
    const std::vector<std::vector<uint8_t>> frames = m_connection.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][7], 0x40);
}

TEST_F(Q1AnswerHandlingTest, AFrameOfAnUnknownPrefixIsLoggedAndDropped)
{
    std::vector<uint8_t> frame = AnswerFrame(0x80, 0x75);
    frame[0] = 0x12;
    frame[1] = 0x34;
    Deliver(frame);
    // The prefix is read with its low byte first: 0x12 and 0x34 make 0x3412, which is 13330.
    EXPECT_TRUE(Contains(Log(), "Received packet of not exist Prefix 13330"));
    EXPECT_EQ(m_detector->Responses().Count(), 0u);
    EXPECT_TRUE(Posts().empty());
}

} // namespace

} // namespace q1
